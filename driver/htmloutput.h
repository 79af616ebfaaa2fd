// The web chart book of a GEDCOM file (--html): the same charts as the
// chart report and the PDF book, from the same walk, and the file's name
// index, as one self-contained HTML page (render/htmlbook.h).
//
// The page is written under "NAME.html.$$$" (created anew, never through a
// link, removed at every early end) and renamed to its name only when it
// is complete, as the PDF book is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chart/model.h"
#include "gedcom/gedline.h"
#include "run/settings.h"

struct HtmlOutput;
struct RecordIndex;

// The page being written; an owner that goes before the page is complete
// closes its file and removes it.
struct HtmlOutputEnd {
  void operator()(HtmlOutput* html) const;
};
using HtmlOutputOwner = std::unique_ptr<HtmlOutput, HtmlOutputEnd>;

// The page's file name for gedcomPath: the --html value, else the base name
// with ".html", in the current directory.
std::string htmlBookName(const std::string& gedcomPath,
                         const ExtendedSettings& extendedSettings);
// The file names a run over these GEDCOM files writes for their pages, the
// temporary names included; none without --html.
std::vector<std::string> htmlBookFiles(int first, int argc, char** argv,
                                       const ExtendedSettings& extendedSettings);
// With --html: refuses (255) --html=FILE with more than one GEDCOM file.
void checkHtmlOptions(int gedcomFiles, const ExtendedSettings& extendedSettings);

// Begins the page of the GEDCOM file open in the record index (text: the
// form its reader has); nothing without --html.  "Unable to open NAME" and
// 255 when it cannot be created.
HtmlOutputOwner htmlOutputOpen(const std::string& gedcomPath, const GedcomText& text,
                               const ExtendedSettings& extendedSettings);
// Adds a chart (nothing for nullptr).
void htmlOutputChart(HtmlOutput* html, const ChartModel& chart);
// Adds the name index in the order of the sorted name lines ("temp2.$$$"),
// each line's entry taken from entries (left there for the PDF book) and
// its person's cross-reference from the index, ends the page, flushes it to
// disk and renames it into place (nothing for nullptr).  A page that
// cannot be written completely ends the run: "Unable to write to NAME", 255.
void htmlOutputClose(HtmlOutputOwner html, const BookIndexEntries& entries, RecordIndex& index);
