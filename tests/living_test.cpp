// Who is taken as living (--living=hide): the date rules in a table, then
// whole runs on tests/fixtures/living.ged, whose first chart has number 1
// Annie Young (born 2013, two NAME lines) and these ancestors:
//
//   2 Bob Young    no evidence: living, as his child      8 Ed Young   no evidence, continued on chart 2
//   3 Cara Old     born 1950: living                      9 Flo Young  no evidence
//   4 Dan Young    no evidence: living, as Bob           12 Hal Old    no evidence: dead, as Fred; continued on chart 3
//   5 Eve Smith    born 1895: dead                       13 Jo Old     no evidence: dead, as Fred
//   6 Fred Old     DEAT line without a date: dead
//   7 Gina Old     born 1880, but RESN privacy: hidden
//
// Chart 2 (Ed, living) shows his father Abe, no evidence: living.  Chart 3
// (Hal, dead) shows his mother Ivy, no evidence: dead.
#include <gtest/gtest.h>

#include <cstring>

#include "chart/living.h"
#include "support/test_support.h"

namespace {

TEST(Living, LatestDayOfADate) {
  const struct {
    const char* date;
    bool found;
    CalendarDate day;
  } cases[] = {
      {"3 MAR 1850", true, {3, 3, 1850}},
      {"mar 1850", true, {31, 3, 1850}},
      {"1850", true, {31, 12, 1850}},
      {"ABT 1850", true, {31, 12, 1850}},
      {"BET 1840 AND 1850", true, {31, 12, 1850}},
      {"BEF 2 JAN 1850", true, {2, 1, 1850}},
      {"@#DJULIAN@ 11 FEB 1731/32", true, {11, 2, 1731}},
      {"AFT 1850", true, kNoLatestDay},
      {"UNKNOWN", false, {}},
      {"", false, {}},
      {"12 MAR 85", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    CalendarDate day{0, 0, 0};
    ASSERT_EQ(latestDayOf(c.date, day), c.found);
    if (!c.found) continue;
    EXPECT_EQ(day.day, c.day.day);
    EXPECT_EQ(day.month, c.day.month);
    EXPECT_EQ(day.year, c.day.year);
  }
}

Person personWith(const char* birth, const char* christening, bool died) {
  Person p{};
  strcpy(p.birth.date, birth);
  strcpy(p.christening.date, christening);
  p.diedOnRecord = died;
  return p;
}

TEST(Living, StatusByRecord) {
  const CalendarDate today{15, 6, 2025};  // 110 years before: 15 June 1915
  const struct {
    const char* name;
    Person person;
    const char* marriage;
    Living expected;
  } cases[] = {
      {"no evidence", personWith("", "", false), "", Living::unknown},
      {"undated text only", personWith("UNKNOWN", "", false), "", Living::unknown},
      {"death line without a date", personWith("2010", "", true), "", Living::dead},
      {"born the day before the line", personWith("14 JUN 1915", "", false), "", Living::dead},
      {"born on the line", personWith("15 JUN 1915", "", false), "", Living::living},
      {"a year on the line counts to its end", personWith("1915", "", false), "", Living::living},
      {"a month before the line", personWith("MAY 1915", "", false), "", Living::dead},
      {"christened early", personWith("", "1800", false), "", Living::dead},
      {"married early", personWith("", "", false), "1900", Living::dead},
      {"married recently", personWith("", "", false), "2000", Living::living},
      {"one early date is enough", personWith("2000", "1890", false), "", Living::dead},
      {"after a date is never early", personWith("AFT 1800", "", false), "", Living::living},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(livingByRecord(c.person, c.marriage, today), c.expected);
  }
}

TEST(Living, HiddenPersonKeepsSurnameSexAndRin) {
  Person p = personWith("2000", "", false);
  strcpy(p.surname, "Young");
  strcpy(p.givenName, "Ann");
  strcpy(p.middleNames, "Mary");
  strcpy(p.birth.place, "Leeds");
  p.sex = 'F';
  p.rin = 7;
  p.spouseFamily = 3;
  Person shown = hiddenPerson(p);
  EXPECT_STREQ(shown.surname, "Young");
  EXPECT_STREQ(shown.givenName, "Living");
  EXPECT_STREQ(shown.middleNames, "");
  EXPECT_STREQ(shown.birth.date, "");
  EXPECT_STREQ(shown.birth.place, "");
  EXPECT_EQ(shown.sex, 'F');
  EXPECT_EQ(shown.rin, 7);
  EXPECT_EQ(shown.spouseFamily, 0);  // no marriage shown
}

std::string chartsText(const std::string& report) {
  std::string text;
  for (const Sheet& sheet : sheetsOf(report)) {
    for (const std::string& row : sheet.rows) text += row + "\n";
  }
  return text;
}

TEST(Living, HiddenOnChartsAndInTheNameIndex) {
  TempDir dir;
  writeFile(dir.file("living.ged"), readFile(sourcePath("tests/fixtures/living.ged")));
  RunResult run = runPedigree({"--living=hide", "living.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string charts = chartsText(readFile(dir.file("pedigree.rpt")));
  for (const char* shown : {"-Living Young-1-", "-Living Young-2-", "-Living Old-3-",
                            "-Living Young-4-", "-Eve Smith-5-", "BORN:  1895", "-Fred Old-6-",
                            "-Living Old-7-", "-Living Young-8-", "-Living Young-9-",
                            "-Hal Old-11-", "-Jo Old-12-", "-Living Young-10-", "-Ivy Old-13-",
                            "Spouse Living Young-9", "Spouse Jo Old-12"}) {
    EXPECT_NE(charts.find(shown), std::string::npos) << shown;
  }
  // Dates, places and marriages of the hidden (Gina's 1880 for RESN, her
  // marriage of 1900 with Fred, who is not hidden) are nowhere.
  for (const char* hidden : {"Annie", "Bob", "Cara", "2013", "Leeds", "1950", "2010", "1880",
                             "1900", "Gina"}) {
    EXPECT_EQ(charts.find(hidden), std::string::npos) << hidden;
  }
  // The same shape as without hiding: three charts, continued from 8 and 12.
  EXPECT_EQ(sheetsOf(readFile(dir.file("pedigree.rpt"))).size(), 3u);
  std::string index = readFile(dir.file("pedigree.ndx"));
  EXPECT_NE(index.find(crlf("Young Living                            1    1" +
                            std::string(30, ' ') + "\n")),
            std::string::npos);
  EXPECT_NE(index.find("Smith Eve                               5    1           1895"),
            std::string::npos);
  EXPECT_EQ(index.find("2013"), std::string::npos);

  RunResult full = runPedigree({"living.ged"}, dir.path);
  ASSERT_EQ(full.status, 0);
  std::string shown = chartsText(readFile(dir.file("pedigree.rpt")));
  EXPECT_NE(shown.find("-Annie Young-1-"), std::string::npos);
  EXPECT_NE(shown.find("BORN:  5 MAY 2013"), std::string::npos);
  EXPECT_NE(shown.find("-Gina Old-7-"), std::string::npos);
}

TEST(FirstName, TakesTheFirstNameLine) {
  TempDir dir;
  writeFile(dir.file("living.ged"), readFile(sourcePath("tests/fixtures/living.ged")));
  RunResult run = runPedigree({"--first-name", "-r", "1", "living.ged"}, dir.path);
  ASSERT_EQ(run.status, 0);
  std::string charts = chartsText(readFile(dir.file("pedigree.rpt")));
  EXPECT_NE(charts.find("-Ann Young-1-"), std::string::npos);
  EXPECT_EQ(charts.find("Annie"), std::string::npos);
}

}  // namespace
