// The wall chart of a GEDCOM file (--wall): number 1 of the file's first
// chart and his or her ancestors over --wall-generations, as a tree or a
// fan (--wall-style), on the paper of --wall-paper, drawn by the PDF
// module.
//
// As the chart book, the wall chart is written under "NAME.$$$" (created
// anew, never through a link, removed at every early end), flushed to the
// disk and renamed to its name only when it is complete.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/pdfoutput.h"
#include "gedcom/gedline.h"
#include "gedcom/recordindex.h"
#include "run/settings.h"

struct WallOutput;

// The wall chart being written; an owner that goes before it is complete
// gives it up: its file closed and removed.
struct WallOutputEnd {
  void operator()(WallOutput* wall) const;
};
using WallOutputOwner = std::unique_ptr<WallOutput, WallOutputEnd>;

// The wall chart's file name for gedcomPath: the --wall value, else the
// base name with "-wall.pdf", in the current directory.
std::string wallChartName(const std::string& gedcomPath, const ExtendedSettings& extendedSettings);
// The file names a run over these GEDCOM files writes for its wall charts,
// the temporary names included; none without --wall.
std::vector<std::string> wallChartFiles(int first, int argc, char** argv,
                                        const ExtendedSettings& extendedSettings);
// Refuses (255) a --wall-generations, --wall-style and --wall-paper that
// do not go together (render/walllayout.h: wallRefusal), with or without
// --wall; with --wall, refuses --wall=FILE with more than one GEDCOM file
// and loads the renderer into renderer unless the book loaded it or the
// run only lists persons.
void checkWallOptions(int gedcomFiles, const ExtendedSettings& extendedSettings,
                      PdfRenderer& renderer);

// Begins the wall chart of the GEDCOM file open in the record index (text:
// the form its reader has) and prints "Writing wall chart NAME"; nothing
// without --wall.  "Unable to open NAME" and 255 when it cannot be created.
WallOutputOwner wallOutputOpen(const PdfRenderer& renderer, const std::string& gedcomPath,
                               const GedcomText& text, const ExtendedSettings& extendedSettings);
// Gathers the ancestors of rin from the record index open for the charts,
// lays them out, draws them on the paper asked for, flushes the file to
// disk and renames it into place (nothing for nullptr).  A paper on which
// the chart's smallest text would not be legible is refused: why, and 255.
void wallOutputClose(WallOutputOwner wall, RecordIndex& index, const RunContext& run,
                     int32_t rin);
