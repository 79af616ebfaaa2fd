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
}  // namespace

ChartNotes::~ChartNotes() { streamClose(stream); }

Stream* beginChartNotes(ChartNotes& notes) {
  if (notes.stream && notes.empty) return notes.stream;
  closeChartNotes(notes);
  addCleanupFile(kNotesFileName, false);
  notes.stream = streamCreateWorkFile(kNotesFileName, "w", kWorkFilePermissions);
  if (!notes.stream) {
    fputs("Unable to open temporary note file. Aborting\n", stderr);
    endRun(255);
  }
  notes.empty = true;
  return notes.stream;
}

void endChartNotes(Stream* notes) {
  if (!streamFlush(notes)) writeFailure(streamName(notes));
}

void closeChartNotes(ChartNotes& notes) {
  Stream* s = notes.stream;
  notes.stream = nullptr;
  if (s) closeWritten(s);
}

// Gathers nothing (a note written here would have to clear
// ChartNotes::empty).
void addPersonNotes(int, int32_t, Stream*) {}

void printNotesPages(const ChartNotes& chartNotes, Stream* report, const RunContext& run,
                     int chartNumber) {
  if (run.settings.showNotes == 0) return;
  if (chartNotes.stream && chartNotes.empty) return;  // the chart's file is empty
  Stream* notes = streamOpenWorkFile(kNotesFileName, "r");
  if (!notes) return;
  int page = 1;
  int linesOnPage = 0;
  std::string line;
  while (readLine(line, kNoteLineLimit, notes)) {
    if (linesOnPage > run.settings.notesPageLines) {
      writeFormFeed(report);
      linesOnPage = 0;
      ++page;
    }
    if (linesOnPage == 0) {
      streamPrintf(report,
                   "                                  Page %d of notes for chart no. %d\n\n", page,
                   chartNumber);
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
