// Notes pages printed from "notes.$$$" after a chart.
#include <gtest/gtest.h>

#include <cstdio>

#include "chart/notes.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

std::string header(int page, int chart) {
  return std::string(34, ' ') + "Page " + std::to_string(page) + " of notes for chart no. " +
         std::to_string(chart) + "\n\n";
}

std::string numberedLines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "note " + std::to_string(i) + "\n";
  return text;
}

// Prints the notes pages of chart 7 from a notes file holding `notes`.
std::string notesPages(const std::string& notes, int16_t showNotes = 1) {
  RunContext run;
  run.settings.showNotes = showNotes;
  writeFile(kNotesFileName, crlf(notes));
  Stream* report = streamOpen("report.rpt", "w");
  printNotesPages(ChartNotes{}, report, run, 7);
  EXPECT_EQ(streamClose(report), 0);
  return readFile("report.rpt");
}

TEST(NotesPages, PagesOfFiftyFourLines) {
  TempDir dir;
  struct Case {
    std::string notes, expected;
  };
  const Case cases[] = {
      {"", ""},
      {numberedLines(1, 54), header(1, 7) + numberedLines(1, 54) + "\f"},
      {numberedLines(1, 55),
       header(1, 7) + numberedLines(1, 54) + "\f" + header(2, 7) + numberedLines(55, 55) + "\f"},
      // Trailing blanks go; a line too long for one read is printed in pieces.
      {"kept   \n" + std::string(300, 'x') + "\n",
       header(1, 7) + "kept\n" + std::string(254, 'x') + "\n" + std::string(46, 'x') + "\n\f"},
  };
  for (const Case& c : cases) EXPECT_EQ(notesPages(c.notes), crlf(c.expected));
}

TEST(NotesPages, NothingWithoutNotesOrFile) {
  TempDir dir;
  EXPECT_EQ(notesPages("a note\n", 0), "");
  std::remove(kNotesFileName);
  Stream* report = streamOpen("report.rpt", "w");
  printNotesPages(ChartNotes{}, report, RunContext{}, 7);  // no notes file at all
  streamClose(report);
  EXPECT_EQ(readFile("report.rpt"), "");
}

}  // namespace
