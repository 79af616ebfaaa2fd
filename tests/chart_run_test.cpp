// Whole runs of the program on small GEDCOM files, checking the chart
// report "pedigree.rpt" byte for byte where the layout matters.
//
// The fixture cascade.ged holds 26 people over eight generations.  Its
// first chart (number 1 John Henry Root, spouse RIN 2 with -s2) continues
// three great-grandparents: Thomas (slot 8), Sarah (slot 9) and Margaret
// (slot 13, who has only a mother).  Thomas's chart continues two more;
// Sarah's chart meets Isaac again, placed on Thomas's chart before.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

// A report fixture as the program writes it: CR LF line ends.
std::string expectedReport(const std::string& fixture) { return crlf(reportFixture(fixture)); }

std::string chartNumberOf(const Sheet& sheet) {
  size_t at = sheet.rows.size() > 3 ? sheet.rows[3].find("Chart no. ") : std::string::npos;
  return at == std::string::npos ? "" : sheet.rows[3].substr(at + 10);
}

std::vector<std::string> chartNumbers(const std::vector<Sheet>& sheets) {
  std::vector<std::string> numbers;
  for (const Sheet& s : sheets) numbers.push_back(chartNumberOf(s));
  return numbers;
}

// The chart numbers of the progress lines, in the order charts were made.
std::vector<int> progressCharts(const std::string& out) {
  std::vector<int> charts;
  for (size_t at = 0; (at = out.find("Chart ", at)) != std::string::npos; at += 6) {
    if (out.compare(at + 9, 10, " Position ") != 0) continue;
    int chart = std::stoi(out.substr(at + 6, 3));
    if (charts.empty() || charts.back() != chart) charts.push_back(chart);
  }
  return charts;
}

struct CascadeRun {
  TempDir dir;
  RunResult result;
  std::string report;
  explicit CascadeRun(std::vector<std::string> args,
                      const std::vector<std::string>& files = {"cascade.ged"}) {
    for (const std::string& f : files) {
      std::filesystem::copy_file(sourcePath("tests/fixtures/cascade.ged"), dir.file(f));
      args.push_back(f);
    }
    result = runPedigree(args, dir.path);
    report = readFile(dir.file("pedigree.rpt"));
  }
};

TEST(ChartRun, CascadeOfSixChartsFirstInFirstOut) {
  CascadeRun run({"-s2"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.report, expectedReport("cascade.rpt"));
  EXPECT_EQ(progressCharts(run.result.out), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  for (const std::string& name : listDir(run.dir.path)) {
    EXPECT_EQ(name.find(".$$$"), std::string::npos) << name << " left behind";
  }
}

TEST(ChartRun, LegendWithoutRinsOnHpPrinter) {
  CascadeRun run({"-s2", "-m5", "-L1", "-R0", "-p1"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.report, expectedReport("cascade_legend.rpt"));
}

TEST(ChartRun, GenerationLimit) {
  // -m6: the first chart's continuations have generation 5 and are made;
  // theirs (9) are not, though chart 2 still shows their numbers 5 and 6.
  CascadeRun six({"-m6"});
  std::vector<Sheet> sheets = sheetsOf(six.report);
  ASSERT_EQ(chartNumbers(sheets), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(sheets[1].rows[9].substr(88), "| BORN:                                    5");
  EXPECT_EQ(sheets[1].rows[17].substr(90), "BORN:                                    6");

  CascadeRun five({"-m5"});
  EXPECT_EQ(chartNumbers(sheetsOf(five.report)), (std::vector<std::string>{"1"}));
}

TEST(ChartRun, NumberOneWithoutSexIsChartedLikeAnyone) {
  // A child of unknown sex: parents and grandparents are found behind it.
  TempDir dir(false);
  writeFile(dir.file("kid.ged"),
            "0 HEAD\n0 @I1@ INDI\n1 NAME Kim /Doe/\n1 FAMC @F1@\n"
            "0 @I2@ INDI\n1 NAME Sam /Doe/\n1 SEX M\n1 FAMS @F1@\n1 FAMC @F2@\n"
            "0 @I3@ INDI\n1 NAME Ann /Roe/\n1 SEX F\n1 FAMS @F1@\n"
            "0 @I4@ INDI\n1 NAME Old /Doe/\n1 SEX M\n1 FAMS @F2@\n"
            "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 CHIL @I1@\n"
            "0 @F2@ FAM\n1 HUSB @I4@\n1 CHIL @I2@\n0 TRLR\n");
  RunResult result = runPedigree({"kid.ged"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<Sheet> sheets = sheetsOf(readFile(dir.file("pedigree.rpt")));
  ASSERT_EQ(sheets.size(), 1u);
  const struct {
    int row;
    std::string text;  // from the column of the slot's name on
  } names[] = {{31, "Kim Doe-1"}, {19, "Sam Doe-2"}, {47, "Ann Roe-3"}, {12, "Old Doe-4"}};
  for (const auto& n : names) {
    size_t column = n.row == 12 ? 48 : 6;
    EXPECT_EQ(sheets[0].rows[n.row].compare(column, n.text.size(), n.text), 0)
        << sheets[0].rows[n.row];
  }
  EXPECT_NE(readFile(dir.file("pedigree.ndx")).find("Doe Kim"), std::string::npos);

  // RIN 15 of the cascade has no SEX line and no parents: slot 1 alone.
  CascadeRun run({"-r15"});
  EXPECT_EQ(run.result.status, 0);
  std::vector<Sheet> one = sheetsOf(run.report);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].rows[31].substr(0, 40), "   1 -Fri W Wolfeschlegelsteinhausen-15-");
  EXPECT_EQ(progressCharts(run.result.out), std::vector<int>{1});
}

TEST(ChartRun, StartRinOfNobodyEndsTheRunBeforeTheReport) {
  for (const char* start : {"-r0", "-r27", "-s100"}) {
    CascadeRun run({start});
    EXPECT_EQ(run.result.status, 255) << start;
    std::string rin = std::string(start).substr(2);
    EXPECT_EQ(run.result.err, "No individual with RIN " + rin + " in cascade.ged (it has 26)\n");
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("pedigree.rpt"))) << start;
  }
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

// A record's messages show at every request of it, and every walk of a
// chart through a person asks for the records on the way again: Robert
// (slot 2 of chart 1, a FAMS to no family) and his parents' family (a
// CHIL to nobody) show theirs for every walk through them, as many times
// as the charts walk there, whichever walks were made before.
TEST(ChartRun, MessagesOfARecordShowAtEveryWalkThroughIt) {
  std::string text = readFile(sourcePath("tests/fixtures/cascade.ged"));
  const std::string robert = "1 FAMS @F2@\r\n1 FAMC @F3@\r\n";
  const std::string family = "0 @F3@ FAM\r\n";
  ASSERT_EQ(occurrences(text, robert), 1u);
  ASSERT_EQ(occurrences(text, family), 1u);
  text.replace(text.find(robert), 0, "1 FAMS @NOPE@\r\n");
  text.replace(text.find(family) + family.size(), 0, "1 CHIL @NOBODY@\r\n");
  TempDir dir;
  writeFile(dir.file("broken.ged"), text);
  const RunResult result = runPedigree({"-s2", "broken.ged"}, dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(occurrences(result.err, "Unable to find family record 1 FAMS @NOPE@\n"), 20u);
  EXPECT_EQ(occurrences(result.err, "Unable to find child 1 CHIL @NOBODY@\n"), 19u);
  EXPECT_EQ(occurrences(result.err, "Unable to find"), 39u);
  // The charts are those of the file whole: the messages change no entry.
  EXPECT_EQ(readFile(dir.file("pedigree.rpt")), expectedReport("cascade.rpt"));
}

TEST(ChartRun, TwoFilesNumberContinuationsOn) {
  CascadeRun run({"-s2"}, {"first.ged", "second.ged"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(chartNumbers(sheetsOf(run.report)),
            (std::vector<std::string>{"1", "7", "8", "9", "10", "11"}));
  EXPECT_EQ(progressCharts(run.result.out),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 1, 7, 8, 9, 10, 11}));
}

TEST(ChartRun, FailuresEndWith255) {
  struct Case {
    std::vector<std::string> args;
    void (*prepare)(const TempDir&);
    std::string err;
  };
  const Case cases[] = {
      {{}, [](const TempDir& d) {
         std::filesystem::create_symlink("/dev/full", d.file("pedigree.rpt"));
       },
       "Unable to write to pedigree.rpt\n"},
      {{}, [](const TempDir& d) { std::filesystem::create_directory(d.file("notes.$$$")); },
       "Unable to open temporary note file. Aborting\n"},
      // Chart 1 gives 32766 and 32767; a third number would pass 32767.
      {{"-C32766"}, [](const TempDir&) {},
       "Too many charts: chart number would pass 32767. Aborting\n"},
  };
  for (const Case& c : cases) {
    TempDir dir(false);
    std::filesystem::copy_file(sourcePath("tests/fixtures/cascade.ged"), dir.file("cascade.ged"));
    c.prepare(dir);
    std::vector<std::string> args = c.args;
    args.push_back("cascade.ged");
    RunResult result = runPedigree(args, dir.path);
    EXPECT_EQ(result.status, 255) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
}

// Whether text is well-formed UTF-8 (ASCII included).
bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// A child with his birth family and, later in the record, an adoptive
// one: the birth mother stands on his chart, the adoptive mother nowhere;
// @VOID@ links say nothing.  The 5.5.5 sample gives the same shape.
TEST(ChartRun, BirthParentsBeforeAdoptiveOnes) {
  TempDir dir(false);
  writeFile(dir.file("a.ged"),
            "0 HEAD\n"
            "0 @I1@ INDI\n1 NAME Son /Child/\n1 SEX M\n1 FAMC @F1@\n1 FAMC @F2@\n2 PEDI adopted\n"
            "1 FAMS @VOID@\n"
            "0 @I2@ INDI\n1 NAME Father /Child/\n1 SEX M\n1 FAMS @F1@\n"
            "0 @I3@ INDI\n1 NAME Birthmother /Born/\n1 SEX F\n1 FAMS @F1@\n1 FAMC @VOID@\n"
            "0 @I4@ INDI\n1 NAME Adoptivemother /Other/\n1 SEX F\n1 FAMS @F2@\n"
            "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 CHIL @I1@\n"
            "0 @F2@ FAM\n1 HUSB @VOID@\n1 WIFE @I4@\n1 CHIL @I1@\n"
            "0 TRLR\n");
  RunResult r = runPedigree({"a.ged"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string report = readFile(dir.file("pedigree.rpt"));
  EXPECT_NE(report.find("Birthmother Born"), std::string::npos);
  EXPECT_EQ(report.find("Adoptivemother"), std::string::npos);

  const std::string data = sharedDataDir();
  if (data.empty()) GTEST_SKIP() << "no ../shared/data";
  TempDir sample(false);
  r = runPedigree({"-r3", data + "/555SAMPLE.GED"}, sample.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(sample.file("pedigree.rpt")).find("3 -Mary Ann Wilson-2"), std::string::npos);
}

// The real exported files beside the project: each gives whole sheets (a
// file without individuals has nobody to chart, and says so), and their
// reports, of ASCII and UTF-8 text, never hold half a character.
TEST(ChartRun, RealFilesGiveWholeSheetsAndWholeCharacters) {
  const std::string data = sharedDataDir();
  if (data.empty()) GTEST_SKIP() << "no ../shared/data";
  for (const std::string& name : listDir(data)) {
    std::string ext = std::filesystem::path(name).extension().string();
    if (ext != ".ged" && ext != ".GED") continue;
    TempDir dir(false);
    RunResult result = runPedigree({data + "/" + name}, dir.path);
    if (result.err.find("(it has 0)\n") != std::string::npos) {
      EXPECT_EQ(result.status, 255) << name;
      continue;
    }
    EXPECT_EQ(result.status, 0) << name << "\n" << result.err;
    std::string report = readFile(dir.file("pedigree.rpt"));
    std::vector<Sheet> sheets = sheetsOf(report);
    EXPECT_FALSE(sheets.empty()) << name;
    for (const Sheet& sheet : sheets) {
      EXPECT_EQ(sheet.rows.size(), 63u) << name << " chart " << chartNumberOf(sheet);
    }
    EXPECT_TRUE(isUtf8(report)) << name;
    EXPECT_TRUE(isUtf8(readFile(dir.file("pedigree.ndx")))) << name;
  }
  // The torture test's three children have no SEX line: each is charted
  // with the ancestors found behind it.  Joseph's parents are his birth
  // family (his father alone), not the adoptive mother of his later FAMC.
  std::string torture = data + "/TGC55CLF.ged";
  if (!std::filesystem::exists(torture)) return;
  for (const char* start : {"-r11", "-r13", "-r14"}) {
    TempDir dir(false);
    RunResult result = runPedigree({start, torture}, dir.path);
    EXPECT_EQ(result.status, 0) << start;
    std::string ndx = readFile(dir.file("pedigree.ndx"));
    EXPECT_NE(ndx.find("Torture William Joseph"), std::string::npos) << start;
    EXPECT_EQ(ndx.find("Caregiver Teresa Mary"), std::string::npos) << start;
  }
}

}  // namespace
