// The wall chart drawn into a PDF file: the boxes and elbow lines of the
// tree, or the rings and sectors of the fan, as the layout placed them
// (render/walllayout.h), on one page or on tiled sheets with a key page.
//
// A box shows what a box of the chart book shows: the Ahnentafel number in
// its tag, the whole name, the events with their places (the marriage on
// the father's box); a repeat (pedigree collapse) shows its number, its
// name and "see Ahnentafel N", a link to the box drawn in full.  The fonts
// are the book's (DejaVu Sans, condensed), embedded.
#pragma once

#include <string>
#include <vector>

#include "chart/wall.h"
#include "platform/stream.h"
#include "render/walllayout.h"

struct WallPdf;

// How the chart goes onto paper: one page (page, the chart scaled by
// page.scale and centred), or, when sheets is not empty, one page a sheet
// of page's size, the chart at its own size, each sheet showing its area
// inside a margin, then the key page.
struct WallPrint {
  WallPage page;
  std::vector<WallSheet> sheets;
  double margin = 0;  // of a sheet, where the crop marks stand
  double overlap = 0;  // what a sheet shows again of its right and lower neighbour
};

// Sets up the fonts for a wall chart written to out, a stream the caller
// opened for writing; path stands for it in messages, title is the
// document's title.  Fonts that cannot be read print "Unable to open the
// font FONT for %s\n" and end the run (255).
WallPdf* wallPdfOpenOn(Stream* out, const std::string& path, const std::string& title);
// The width in points of a UTF-8 text set at typeSize in the name's face
// (bold) or the other texts' face: the layout's measure, the same as the
// drawing sets it.
double wallPdfMeasure(WallPdf* wall, const std::string& utf8, double typeSize, bool bold);
// Draws tree (its texts UTF-8) as layout placed it, onto the paper of
// print, finishes the file, closes the stream and frees the wall, also
// when it fails: a failure to write prints "Unable to write to %s\n" and
// ends the run.
void wallPdfClose(WallPdf* wall, const WallTree& tree, const WallLayout& layout,
                  const WallPrint& print);
// Gives the wall up: its stream closed as it stands, the wall freed; the
// caller removes the file.
void wallPdfAbort(WallPdf* wall);
