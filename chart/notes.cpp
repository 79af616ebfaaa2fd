// Notes pages: the lines gathered in "notes.$$$" while a chart is made are
// printed after its sheet, in pages of a two-line header and up to
// notesPageLines - 1 note lines, each page ended by a form feed.  The notes
// step gathers nothing, so the file stays empty and no page is printed.
#include "chart/notes.h"

#include <string>

#include "chart/format.h"
#include "driver/report.h"
#include "driver/settings.h"
#include "printer/printer.h"

const char* const kNotesFileName = "notes.$$$";

namespace {
// Note lines are read in pieces of at most this many characters less one.
constexpr int kNoteLineLimit = 255;
}  // namespace

void addPersonNotes(int, int32_t, Stream*) {}

void printNotesPages(Stream* report) {
  if (runSettings.showNotes == 0) return;
  Stream* notes = streamOpenFile(kNotesFileName, "r");
  if (!notes) return;
  int page = 1;
  int linesOnPage = 0;
  std::string line;
  while (readLine(line, kNoteLineLimit, notes)) {
    if (linesOnPage > runSettings.notesPageLines) {
      writeFormFeed(report);
      linesOnPage = 0;
      ++page;
    }
    if (linesOnPage == 0) {
      streamPrintf(report, "                                  Page %d of notes for chart no. %d\n\n",
                   page, currentChart);
      linesOnPage += 2;
    }
    trimRight(line);
    streamPrintf(report, "%s\n", line.c_str());
    ++linesOnPage;
  }
  if (linesOnPage != 0) writeFormFeed(report);
  streamClose(notes);
  if (streamWriteFailed(report)) writeFailure(streamName(report));
}
