// The wall chart of a GEDCOM file (--wall): number 1 of the file's first
// chart and his or her ancestors over --wall-generations, as a tree or a
// fan (--wall-style), on the paper of --wall-paper, drawn by the PDF
// module.
//
// As the chart book, the wall chart is written under "NAME.$$$" (created
// anew, never through a link, removed at every early end), flushed to the
// disk and renamed to its name only when it is complete.
#pragma once

#include <string>
#include <vector>

#include "driver/pdfoutput.h"
#include "gedcom/recordindex.h"
#include "run/settings.h"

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

// Writes the wall chart of the GEDCOM file open in the record index
// (nothing without --wall): prints "Writing wall chart NAME", gathers the
// ancestors of rin, lays them out, draws them on the paper asked for,
// flushes the file to disk and renames it into place.  A file that cannot
// be created is "Unable to open NAME", a paper on which the chart's
// smallest text would not be legible is refused with why; both 255, and
// an early end leaves no part of the file.
void writeWallChart(const PdfRenderer& renderer, const std::string& gedcomPath,
                    RecordIndex& index, const RunContext& run, int32_t rin);
