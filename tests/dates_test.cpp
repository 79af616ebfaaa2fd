// Dates as the chart book shows them: the file's text in one readable
// English form, or as the file has it with its blanks closed up.
#include "text/dates.h"

#include <gtest/gtest.h>

#include <string>

#include "support/pdf_support.h"
#include "support/test_support.h"

namespace {

struct Case {
  const char* gedcom;
  const char* shown;
};

void expectShown(const Case* cases, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    EXPECT_EQ(readableDate(cases[k].gedcom), cases[k].shown) << '"' << cases[k].gedcom << '"';
  }
}

TEST(ReadableDate, DatesMonthsAndBlanks) {
  const Case cases[] = {
      {"12 JAN 1900", "12 Jan 1900"},
      {"JAN 1900", "Jan 1900"},
      {"1900", "1900"},
      {"01 feb 1900", "1 Feb 1900"},
      {"31 Dec 1997", "31 Dec 1997"},
      {"  3   SEP\t1752  ", "3 Sep 1752"},
      {"10 MAR 1699/00", "10 Mar 1699/00"},
      {"1699/00", "1699/00"},
      {"44 B.C.", "44 BC"},
      {"MAR 10 BCE", "Mar 10 BC"},
      {"", ""},
      {"   ", ""},
  };
  expectShown(cases, std::size(cases));
}

TEST(ReadableDate, QualifiersRangesAndPeriods) {
  const Case cases[] = {
      {"ABT    1430", "about 1430"},
      {"abt 1 jan 1900", "about 1 Jan 1900"},
      {"CAL 1850", "calculated 1850"},
      {"EST JUN 1850", "estimated Jun 1850"},
      {"BEF 1 JAN 1700", "before 1 Jan 1700"},
      {"AFT 1700", "after 1700"},
      {"BET 31 DEC 1997 AND 1 JAN 1998", "between 31 Dec 1997 and 1 Jan 1998"},
      {"bet 1811 and 1812", "between 1811 and 1812"},
      {"FROM 1900 TO 1910", "from 1900 to 1910"},
      {"FROM 1900", "from 1900"},
      {"TO 12 MAY 1910", "to 12 May 1910"},
      {"INT 1 JAN 1900 (New  Year's  Day)", "interpreted 1 Jan 1900 (New Year's Day)"},
      {"INT 1900", "interpreted 1900"},
  };
  expectShown(cases, std::size(cases));
}

TEST(ReadableDate, CalendarsAsWords) {
  const Case cases[] = {
      {"@#DFRENCH R@ 2 PLUV 10", "2 PLUV 10 (French Republican)"},
      {"@#DFRENCH  R@   2 pluv 10", "2 PLUV 10 (French Republican)"},
      {"@#DJULIAN@ 1 JAN 1700", "1 Jan 1700 (Julian)"},
      {"@#DGREGORIAN@ 1 JAN 1700", "1 Jan 1700"},
      {"@#DHEBREW@ 1 TSH 5760", "1 TSH 5760 (Hebrew)"},
      {"ABT @#DJULIAN@ 1700", "about 1700 (Julian)"},
      {"BET @#DJULIAN@ 1700 AND @#DGREGORIAN@ 1711", "between 1700 (Julian) and 1711"},
      {"JULIAN 1 JAN 1700", "1 Jan 1700 (Julian)"},
      {"FRENCH_R 2 PLUV 10", "2 PLUV 10 (French Republican)"},
  };
  expectShown(cases, std::size(cases));
}

TEST(ReadableDate, AnythingElseAsTheFileHasItWithItsBlanksClosedUp) {
  const Case cases[] = {
      {"(about   the time of the flood)", "(about the time of the flood)"},
      {"Sometime in spring", "Sometime in spring"},
      {"ABT", "ABT"},
      {"BET 1700 AND", "BET 1700 AND"},
      {"BET 1700", "BET 1700"},
      {"FROM 1700 AND 1710", "FROM 1700 AND 1710"},
      {"32 JAN 1900", "32 JAN 1900"},
      {"0 JAN 1900", "0 JAN 1900"},
      {"31 PLUV 10", "31 PLUV 10"},
      {"@#DFRENCH R@ 31 PLUV 10", "@#DFRENCH R@ 31 PLUV 10"},
      {"@#DJULIAN@ 2 PLUV 10", "@#DJULIAN@ 2 PLUV 10"},
      {"@#DJULIAN@ 1699/00", "@#DJULIAN@ 1699/00"},
      {"@#DROMAN@ 1 JAN 5", "@#DROMAN@ 1 JAN 5"},
      {"1 JAN  1900 extra", "1 JAN 1900 extra"},
      {"1699/1700", "1699/1700"},
      {"INT 1900 New Year", "INT 1900 New Year"},
      {"12 JANUARY 1900", "12 JANUARY 1900"},
  };
  expectShown(cases, std::size(cases));
}

TEST(ReadableDate, ALongTextIsNeverCut) {
  const std::string phrase(400, 'x');
  EXPECT_EQ(readableDate("INT 1900 (" + phrase + ")"), "interpreted 1900 (" + phrase + ")");
  EXPECT_EQ(readableDate(phrase + "   " + phrase), phrase + " " + phrase);
}

// The book shows its dates so, on the charts and in the index; the text
// reports keep them as the file has them.
TEST(ReadableDate, TheBookShowsThemAndTheReportsKeepTheFilesText) {
  TempDir dir(false);
  writeFile(dir.file("dates.ged"),
            crlf(joinLines({"0 HEAD", "1 CHAR ASCII", "0 @I1@ INDI", "1 NAME John /Smith/",
                            "1 BIRT", "2 DATE abt 1430", "1 DEAT", "2 DATE @#DJULIAN@ 1470",
                            "1 FAMC @F1@", "0 @I2@ INDI", "1 NAME Richard /Smith/", "1 BIRT",
                            "2 DATE EST    1401", "1 FAMS @F1@", "0 @F1@ FAM", "1 HUSB @I2@",
                            "1 CHIL @I1@", "0 TRLR"})));
  RunResult run = runPedigree({"--pdf", "dates.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  RunResult text = runProgram(tool("pdftotext"), {"-enc", "UTF-8", "dates.pdf", "-"}, dir.path);
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string shown = withoutBlanks(text.out);
  for (const std::string date : {"about1430", "1470(Julian)", "estimated1401"}) {
    EXPECT_NE(shown.find(date), std::string::npos) << date << " in " << shown;
  }
  for (const std::string raw : {"abt", "@#D", "EST"}) {
    EXPECT_EQ(shown.find(raw), std::string::npos) << raw << " in " << shown;
  }

  const std::string report = readFile(dir.file("pedigree.rpt"));
  EXPECT_NE(report.find("EST    1401"), std::string::npos) << report;
  EXPECT_NE(report.find("@#DJULIAN@ 1470"), std::string::npos) << report;
  EXPECT_EQ(report.find("estimated"), std::string::npos) << report;
}

}  // namespace
