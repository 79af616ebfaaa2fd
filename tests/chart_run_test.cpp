// Whole runs of the program on small GEDCOM files, checking the chart
// report "pedigree.rpt" byte for byte where the layout matters.
//
// The fixture cascade.ged holds 26 people over eight generations.  Its
// first chart (number 1 John Henry Root, spouse RIN 2 with -s2) continues
// three great-grandparents: Thomas (slot 8), Sarah (slot 9) and Margaret
// (slot 13, who has only a mother).  Thomas's chart continues two more;
// Sarah's chart meets Isaac again, placed on Thomas's chart before.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "support/test_support.h"

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string expectedToday() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return std::to_string(local.tm_mday) + " " + kMonths[local.tm_mon] + " " +
         std::to_string(local.tm_year + 1900);
}

// A report fixture as the program writes it: CR LF line ends, and today's
// date where the fixture has "@TODAY@" (the date field runs from column 59
// to the chart number at column 116).
std::string expectedReport(const std::string& fixture) {
  std::string text = readFile(sourcePath("tests/fixtures/" + fixture));
  const std::string placeholder = "@TODAY@" + std::string(50, ' ');
  std::string today = expectedToday();
  std::string field = today + std::string(placeholder.size() - today.size(), ' ');
  for (size_t at; (at = text.find(placeholder)) != std::string::npos;) {
    text.replace(at, placeholder.size(), field);
  }
  return crlf(text);
}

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

// The bare template of a chart with nobody found: only the date and the
// chart number on row 3.
std::vector<std::string> bareSheetRows(int chart) {
  std::vector<std::string> rows;
  std::string text = readFile(sourcePath("tests/fixtures/bare_sheet.txt"));
  for (size_t p = 0; p < text.size();) {
    size_t eol = text.find('\n', p);
    rows.push_back(text.substr(p, eol - p));
    p = eol + 1;
  }
  std::string today = expectedToday();
  rows[3] = std::string(59, ' ') + today + std::string(57 - today.size(), ' ') + "Chart no. " +
            std::to_string(chart);
  return rows;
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

TEST(ChartRun, NumberOneNotFound) {
  // RIN 15 has no SEX line; RIN 100 is above the count: the chart shows its
  // head only and still counts.
  for (const char* start : {"-r15", "-r100"}) {
    CascadeRun run({start});
    EXPECT_EQ(run.result.status, 0) << start;
    std::vector<Sheet> sheets = sheetsOf(run.report);
    ASSERT_EQ(sheets.size(), 1u) << start;
    EXPECT_EQ(sheets[0].rows, bareSheetRows(1)) << start;
    EXPECT_EQ(progressCharts(run.result.out), std::vector<int>{}) << start;
  }
}

TEST(ChartRun, StartRinZeroShowsOnlyItsRin) {
  CascadeRun run({"-r0"});
  EXPECT_EQ(run.result.status, 0);
  std::vector<Sheet> sheets = sheetsOf(run.report);
  ASSERT_EQ(sheets.size(), 1u);
  std::vector<std::string> expected = bareSheetRows(1);
  expected[31].replace(6, 2, "-0");
  EXPECT_EQ(sheets[0].rows, expected);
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

TEST(ChartRun, EveryRealFileGivesWholeSheets) {
  const std::string data = sourcePath("../shared/data");
  if (!std::filesystem::is_directory(data)) GTEST_SKIP() << "no " << data;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    std::string ext = entry.path().extension().string();
    if (ext != ".ged" && ext != ".GED") continue;
    TempDir dir(false);
    RunResult result = runPedigree({entry.path().string()}, dir.path);
    EXPECT_EQ(result.status, 0) << entry.path() << "\n" << result.err;
    std::vector<Sheet> sheets = sheetsOf(readFile(dir.file("pedigree.rpt")));
    EXPECT_FALSE(sheets.empty()) << entry.path();
    for (const Sheet& sheet : sheets) {
      EXPECT_EQ(sheet.rows.size(), 63u) << entry.path() << " chart " << chartNumberOf(sheet);
    }
  }
}

}  // namespace
