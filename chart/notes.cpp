// Notes pages: the lines gathered in "notes.$$$" while a chart is made are
// printed after its sheet, in pages of a two-line header and up to
// notesPageLines - 1 note lines, each page ended by a form feed.  The notes
// step gathers nothing, so the file stays empty and no page is printed.
#include "chart/notes.h"

#include <cstdio>
#include <string>

#include "chart/format.h"
#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "printer/printer.h"
#include "run/settings.h"

const char* const kNotesFileName = "notes.$$$";

namespace {
// Note lines are read in pieces of at most this many characters less one.
constexpr int kNoteLineLimit = 255;

// The notes step writes nothing, so the file of the chart before is still
// empty: it is then kept open for the next chart rather than created
// again (closeChartNotes closes it before the file is removed at the end
// of a GEDCOM file's charts).  chartNotesEmpty stays true while nothing
// has been written to chartNotes.
Stream* chartNotes = nullptr;
bool chartNotesEmpty = false;

}  // namespace

Stream* beginChartNotes() {
  if (chartNotes && chartNotesEmpty) return chartNotes;
  closeChartNotes();
  addCleanupFile(kNotesFileName, false);
  chartNotes = streamCreateWorkFile(kNotesFileName, "w", kWorkFilePermissions);
  if (!chartNotes) {
    fputs("Unable to open temporary note file. Aborting\n", stderr);
    endRun(255);
  }
  chartNotesEmpty = true;
  return chartNotes;
}

void endChartNotes(Stream* notes) {
  if (!streamFlush(notes)) writeFailure(streamName(notes));
}

void forgetChartNotes() {
  chartNotes = nullptr;
  chartNotesEmpty = false;
}

void closeChartNotes() {
  Stream* s = chartNotes;
  chartNotes = nullptr;
  if (s) closeWritten(s);
}

// Gathers nothing (a note written here would have to clear
// chartNotesEmpty).
void addPersonNotes(int, int32_t, Stream*) {}

void printNotesPages(Stream* report) {
  if (runSettings.showNotes == 0) return;
  if (chartNotes && chartNotesEmpty) return;  // the chart's file is empty
  Stream* notes = streamOpenWorkFile(kNotesFileName, "r");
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
    streamPutLine(report, line.c_str());
    ++linesOnPage;
  }
  if (linesOnPage != 0) writeFormFeed(report);
  streamClose(notes);
  if (streamWriteFailed(report)) writeFailure(streamName(report));
}
