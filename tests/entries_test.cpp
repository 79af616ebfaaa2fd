// A person's entry in a slot: what the chart model gets, the sheet's lines
// it gives, the repeat, the spouse line, the NameLine (and reading it
// back) and the progress line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "chart/entries.h"
#include "chart/workfiles.h"
#include "render/textsheet.h"
#include "run/namelines.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

Person person(const char* given, const char* middle, const char* surname, const char* born = "",
              const char* died = "") {
  Person p{};
  strcpy(p.givenName, given);
  strcpy(p.middleNames, middle);
  strcpy(p.surname, surname);
  strcpy(p.birth.date, born);
  strcpy(p.birth.place, "Salt Lake City, Salt Lake, Utah");
  strcpy(p.death.date, died);
  p.sex = 'M';
  return p;
}

// Runs enterPerson for chart 3 with a fresh position file for RINs up to
// 100 (the person's record set to `earlier`), lays the chart on a sheet,
// and keeps the NameLines and the progress line written.
struct Entry {
  TempDir dir;
  bool full = false;
  ChartModel chart;
  ChartSheet sheet;
  std::string nameLines;
  std::string progress;
  Entry(const Person& p, int slotIndex, int32_t rin, const Person& partner = Person{},
        int32_t partnerRin = 0, ChartPositionRecord earlier = {0, 0, 0}) {
    const RunContext run{};
    ChartNumbering numbering(run);
    ChartWalk walk(run, numbering);
    walk.currentChart = 3;
    rin_max = 100;
    createPositionFile(walk.files);
    writePosition(walk.files, earlier, rin);
    openNameLines(walk.nameLines);
    testing::internal::CaptureStdout();
    full = enterPerson(walk, p, partner, partnerRin, slotIndex, rin, chart);
    fflush(stdout);
    layChartSheet(sheet, chart);
    progress = testing::internal::GetCapturedStdout();
    closeNameLines(walk.nameLines);
    nameLines = readFile(kNameLinesFileName);
  }
  const std::string& row(int r) const { return sheet.rows[r]; }
};

TEST(EnterPerson, FullEntryInAMothersPlace) {
  // Slot 3: name line row 47 from column 6, values from column 13.
  Entry e(person("John", "Henry", "Smith", "3 MAR 1850", "1 JAN 1900"), 2, 25);
  EXPECT_TRUE(e.full);
  EXPECT_EQ(e.row(47).substr(0, 26), "   3 -John Henry Smith-25-");
  EXPECT_EQ(e.row(48).substr(0, 24), "      BORN:  3 MAR 1850 ");
  EXPECT_EQ(e.row(49).substr(0, 47), "      PLACE: Salt Lake City, Salt Lak, Utah   |");
  EXPECT_EQ(e.row(50).substr(0, 24), "      DIED:  1 JAN 1900 ");
  EXPECT_EQ(e.nameLines, crlf("Smith John Henry" + std::string(16, ' ') + "       25" + "    3" +
                               "     3 MAR 1850" + "     1 JAN 1900\n"));
  EXPECT_EQ(e.progress, "Chart 003 Position 03 " + std::string(13, ' ') + "John Henry Smith-25\r");
  const ChartPerson& slot = e.chart.slots[2];
  EXPECT_EQ(slot.name, "John Henry Smith");
  EXPECT_EQ(slot.birth.place, "Salt Lake City, Salt Lake, Utah") << "whole in the model";
  EXPECT_FALSE(slot.isRepeat);
}

TEST(EnterPerson, NameLineFieldsAndReadingThemBack) {
  struct Case {
    Person p;
    int32_t rin;
    std::string line;
    std::string name;  // as read back
  };
  const Case cases[] = {
      // A 19-character birth date widens its field and moves the death date right.
      {person("Ann", "", "Lee", "BET 1850 AND 1860 X", "1901"), 7,
       "Lee Ann" + std::string(25, ' ') + "        7    3 BET 1850 AND 1860 X           1901\n",
       "Lee Ann"},
      // No surname: the name field begins with a blank.
      {person("Ann", "", ""), 12345678,
       " Ann" + std::string(28, ' ') + " 12345678    3" + std::string(30, ' ') + "\n", "Ann"},
      // Both dates long, with blanks in them; a name cut to 32 characters.
      {person("Maximilian", "Alexander", "Wolfeschlegelstein", "FROM 1 JAN 1850 X",
              "ABT 12 MAR 1900 XY"),
       1234567890, "", "Wolfeschlegelstein Maximilian Al"},
  };
  for (const Case& c : cases) {
    Entry e(c.p, 2, c.rin);
    if (!c.line.empty()) {
      EXPECT_EQ(e.nameLines, crlf(c.line));
    }
    std::string line = e.nameLines.substr(0, e.nameLines.size() - 2);  // without CR LF
    NameIndexEntry entry = readNameLine(line);
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.rin, c.rin);
    EXPECT_EQ(entry.chart, 3);
    EXPECT_EQ(entry.born, c.p.birth.date) << line;
    EXPECT_EQ(entry.died, c.p.death.date) << line;
  }
  EXPECT_EQ(readNameLine("Lee Ann").chart, 0) << "a line cut short";
}

TEST(EnterPerson, LongNameWithRinIsCutToTheFieldButWholeInTheModel) {
  Entry e(person("Johann", "Maximilian Alexander", "Wolfeschlegelsteinhausen"), 2, 1234567);
  EXPECT_EQ(e.row(47).substr(6, 37), "Joh M Wolfeschlegelsteinhausen-12345-");
  EXPECT_EQ(e.progress, "Chart 003 Position 03 Joh M Wolfeschlegelsteinhausen-1\r");
  EXPECT_EQ(e.chart.slots[2].name, "Johann Maximilian Alexander Wolfeschlegelsteinhausen");
}

TEST(EnterPerson, RepeatShowsWhereThePersonStandsAlready) {
  // Slot 6 (row 40, column 45), placed before as number 5 on chart 2.
  Entry e(person("Ann", "", "Lee", "1850"), 5, 9, Person{}, 0, {2, 4, 1});
  EXPECT_FALSE(e.full);
  EXPECT_EQ(e.row(40).substr(45, 14), "6 -Ann Lee-9--");
  EXPECT_EQ(e.row(41), sheetTemplate()[41]);  // BORN stays empty
  EXPECT_EQ(e.row(42).substr(46, 43), "| PLACE: This person is the same person   |");
  EXPECT_EQ(e.row(43).substr(46, 33), "| MARR:  as no. 5 on chart no. 2 ");
  EXPECT_EQ(e.nameLines, "");
  EXPECT_TRUE(e.chart.slots[5].isRepeat);
  EXPECT_EQ(e.chart.slots[5].repeatChart, 2);
  EXPECT_EQ(e.chart.slots[5].repeatPosition, 5);
}

TEST(EnterPerson, NumberOneIsNeverARepeatAndShowsItsSpouse) {
  Person root = person("Ann", "", "Lee", "1850");
  root.spouseFamily = 0;
  Entry withSpouse(root, 0, 9, person("Tom", "", "Hart"), 4, {2, 4, 1});
  EXPECT_TRUE(withSpouse.full);
  EXPECT_EQ(withSpouse.row(32).substr(0, 17), "    | BORN:  1850");
  EXPECT_EQ(withSpouse.row(39).substr(0, 25), "    | Spouse Tom Hart-4  ");
  EXPECT_NE(withSpouse.nameLines, "");
  EXPECT_EQ(withSpouse.chart.spouse.name, "Tom Hart");

  Entry alone(root, 0, 9);
  EXPECT_EQ(alone.row(39), sheetTemplate()[39]);
}

}  // namespace
