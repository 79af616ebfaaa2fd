// The PDF chart book of a GEDCOM file (--pdf): the same charts as the
// chart report, from the same walk, then the file's name index, with the
// file's texts decoded to UTF-8.
//
// The book is written under "NAME.pdf.$$$" (created anew, never through a
// link, removed at every early end) and renamed to its name only when it is
// complete: a run that fails leaves the earlier book or none, and whatever
// stood at the name, a link included, is replaced rather than written
// through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chart/model.h"
#include "gedcom/gedline.h"
#include "run/settings.h"

struct PdfModule;
struct PdfOutput;

// The book's renderer (render/pdfmodule.h) as the run loaded it: nothing
// without --pdf, or for a run that only lists persons.
struct PdfRenderer {
  const PdfModule* module = nullptr;
};

// The book being written.  An owner that goes before the book is closed
// (the run ends early while the book's threads draw) gives the book up:
// its threads stopped and joined, its file closed and removed.
struct PdfOutputEnd {
  void operator()(PdfOutput* pdf) const;
};
using PdfOutputOwner = std::unique_ptr<PdfOutput, PdfOutputEnd>;

// The outputs beside the reports (the PDF book, the web book, the wall
// chart) are each named by their option: its FILE value, else the GEDCOM
// file's base name with the output's ending, in the current directory.
// Each is written under its temporary name (NAME.$$$) and renamed into
// place when complete.
std::string outputFileName(const LongOptionValue& option, const std::string& gedcomPath,
                           const char* ending);
std::string outputTempName(const std::string& name);
// The file names an output option writes over these GEDCOM files, each
// followed by its temporary name; none when the option is not given.
std::vector<std::string> outputFiles(const LongOptionValue& option, int first, int argc,
                                     char** argv, const char* ending);
// Refuses a FILE value with more than one GEDCOM file: "Option
// --NAME=FILE names one WHAT: give one GEDCOM file, not N" on standard
// error, and the run ends with 255.
void checkOutputNamesOne(const LongOptionValue& option, const char* name, const char* what,
                         int gedcomFiles);

// The book's file name for gedcomPath: the --pdf value, else the base name
// with ".pdf", in the current directory.
std::string pdfBookName(const std::string& gedcomPath,
                        const ExtendedSettings& extendedSettings);
// The file names a run over these GEDCOM files writes for their books, the
// temporary names included; none without --pdf.
std::vector<std::string> pdfBookFiles(int first, int argc, char** argv,
                                      const ExtendedSettings& extendedSettings);
// With --pdf: refuses (255) --pdf=FILE with more than one GEDCOM file, and
// loads the book's renderer (render/pdfmodule.h) unless the run only lists
// persons; a renderer that cannot be loaded ends the run (255) before
// anything is written.
PdfRenderer checkPdfOptions(int gedcomFiles, const ExtendedSettings& extendedSettings);

// Shared with the wall chart (driver/walloutput.h).  Loads the renderer,
// or ends the run (255) with why it cannot be loaded.
const PdfModule* loadPdfModule();
// Flushes the file's data to the disk, so that a file renamed into place
// survives a power cut whole; false (errno set) when it cannot.
bool syncToDisk(const std::string& path);

// Sets an event's date and place (UTF-8) to what the book shows: the whole
// texts where the records keep them, the date readable, the empty levels
// of the place left out.
void showWholeEvent(ChartEvent& event);

// Begins the book of the GEDCOM file open in the record index (text: the
// form its reader has); nothing without --pdf.  "Unable to open NAME" and
// 255 when it cannot be created.
PdfOutputOwner pdfOutputOpen(const PdfRenderer& renderer, const std::string& gedcomPath,
                             const GedcomText& text, const ExtendedSettings& extendedSettings);
// What both books (the PDF and the web page) show of the walk's texts:
// the character set the records give them in (UTF-8 when the line reader
// decodes the file, UTF-16 or --plain, else the file's own), a chart
// decoded to UTF-8 with its whole dates made readable and its places'
// empty levels left out, and an index entry decoded the same way.
Charset recordCharset(const std::string& gedcomPath, const GedcomText& text);
ChartModel bookChartModel(const ChartModel& chart, Charset charset,
                          const std::string& gedcomPath);
void decodeBookIndexEntry(NameIndexEntry& entry, Charset charset);

// Adds a chart's page (nothing for nullptr).
void pdfOutputChart(PdfOutput* pdf, const ChartModel& chart);
// Adds the name index in the order of the sorted name lines ("temp2.$$$"),
// each line's entry taken from entries (the walk's, texts whole), finishes
// the book, flushes it to disk and renames it into place (nothing for
// nullptr).
void pdfOutputClose(PdfOutputOwner pdf, BookIndexEntries& entries);
