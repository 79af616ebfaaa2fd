// The name index: its order, its pages, and the files it leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "driver/nameindex.h"
#include "support/test_support.h"

using ::testing::ExitedWithCode;

namespace {

const std::string kHeading =
    "                        INDEX OF NAMES ON PEDIGREE CHART\n"
    "================================================================================\n"
    "Name                                  RIN Chrt           Born           Died\n"
    "--------------------------------------------------------------------------------\n";

// A line as the chart code writes it into "index.$$$".
std::string nameLine(const char* name, long rin, int chart, const char* born = "",
                     const char* died = "") {
  char line[128];
  snprintf(line, sizeof line, "%-32.32s %8ld %4d %14s %14s", name, rin, chart, born, died);
  return line;
}

std::string fourLinesFor(const std::string& dir) {
  return "Can't access tmp directory \"" + dir + "\"\n" +
         "Tmp files normally go in /tmp\n"
         "or as specified by TMP or TEMP environmental variables\n"
         "Defaulting to current directory\n";
}

TEST(NameIndex, CompareNoCaseFoldsLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"A", "a", 0},
      {"b", "A", 1},
      {"Z", "a", 1},
      {"Zoe", "zOE", 0},
      {"@", "`", -1},  // the bytes next to the letters stay as they are
      {"[", "{", -1},
      {"Smith", "Smithson", -1},
      {"Smith Ann", "SMITH BOB", -1},
      {"SMITH BOB", "smith john", -1},
      {"_x", "a", -1},  // '_' lies between the upper- and lower-case letters
      {"_x", "A", -1},
      {"abc", "ABD", -1},
      {"\xe9", "z", 1},  // bytes above 127 are not folded and count as unsigned
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareNoCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareNoCase(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// writeNameIndex in a fresh directory that is also the sort's TMP, so that
// only "pedigree.ndx" may be left in it.
class NameIndexRun : public ::testing::Test {
 protected:
  NameIndexRun() {
    const char* old = getenv("TMP");
    if (old) savedTmp = old;
    setenv("TMP", dir.path.c_str(), 1);
  }
  ~NameIndexRun() override {
    if (savedTmp) {
      setenv("TMP", savedTmp->c_str(), 1);
    } else {
      unsetenv("TMP");
    }
  }

  // The report made from these name lines, as on disk.
  std::string indexOf(const std::vector<std::string>& lines) {
    writeFile("index.$$$", crlf(joinLines(lines)));
    EXPECT_EQ(writeNameIndex(RunContext{}), 0);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"pedigree.ndx"});
    return readFile("pedigree.ndx");
  }

  TempDir dir;
  std::optional<std::string> savedTmp;
};

TEST_F(NameIndexRun, SortsWithoutCaseAndDropsRepeats) {
  std::vector<std::string> lines = {
      nameLine("smith john", 3, 1, "1 JAN 1900"),
      nameLine("Smithson Carl", 7, 2),
      nameLine("Smith Ann", 2, 3, "ABT 1870", "12 DEC 1931"),
      nameLine("SMITH BOB", 5, 2),
      nameLine("Smith Ann", 2, 1, "ABT 1870", "12 DEC 1931"),
      nameLine("_Unknown", 9, 1),
      nameLine("smith john", 3, 1, "1 JAN 1900"),  // entered twice on chart 1
  };
  std::vector<std::string> sorted = {lines[5], lines[4], lines[2], lines[3], lines[0], lines[1]};
  EXPECT_EQ(indexOf(lines), crlf(kHeading + joinLines(sorted) + "\f"));
}

TEST_F(NameIndexRun, KeepsLinesDifferingInCaseSideBySide) {
  std::string upper = nameLine("SMITH ANN", 2, 1);
  std::string lower = nameLine("Smith Ann", 2, 1);
  std::string report = indexOf({lower, nameLine("Smith Zoe", 4, 1), upper, nameLine("Smit Al", 1, 1)});
  size_t first = report.find(upper);
  size_t second = report.find(lower);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(std::max(first, second) - std::min(first, second), upper.size() + 2);
}

// The first page takes 50 name lines, every later one 51, each under its
// own heading and followed by a page break.
TEST_F(NameIndexRun, PagesHoldFiftyThenFiftyOneLines) {
  struct Case {
    int lines;
    std::vector<int> pages;
  } cases[] = {{50, {50}}, {51, {50, 1}}, {101, {50, 51}}, {102, {50, 51, 1}}};
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (int i = 1; i <= c.lines; ++i) {
      lines.push_back(nameLine(("Person " + std::to_string(1000 + i)).c_str(), i, 1));
    }
    std::string expected;
    auto next = lines.begin();
    for (int pageLines : c.pages) {
      expected += kHeading + joinLines({next, next + pageLines}) + "\f";
      next += pageLines;
    }
    EXPECT_EQ(indexOf(lines), crlf(expected)) << c.lines << " lines";
  }
}

TEST_F(NameIndexRun, NoNameLinesGiveHeadingAndPageBreak) {
  EXPECT_EQ(indexOf({}), crlf(kHeading + "\f"));
}

using NameIndexRunDeathTest = NameIndexRun;

TEST_F(NameIndexRunDeathTest, ReportThatCannotBeWrittenEndsTheRun) {
  writeFile("index.$$$", crlf(joinLines({nameLine("Smith Ann", 2, 1)})));
  mkdir("pedigree.ndx", 0755);
  EXPECT_RUN_EXIT(writeNameIndex(RunContext{}), ExitedWithCode(255),
                  "^Unable to open pedigree.ndx\n$");
  rmdir("pedigree.ndx");

  // Files may grow to 2500 bytes: the sort's files (about 2340) fit, the
  // report with its heading does not.
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back(nameLine("Smith", i, 1));
  writeFile("index.$$$", crlf(joinLines(lines)));
  EXPECT_RUN_EXIT(
      {
        limitFileSize(2500);
        writeNameIndex(RunContext{});
      },
      ExitedWithCode(255), "^Unable to write to pedigree.ndx\n$");
}

// The whole program: an unusable TMP is reported and the run still ends
// well, leaving no work file, run file or private directory behind.
TEST(NameIndexProgram, RunEndsCleanWhateverTheTmpDirectory) {
  const char* gedcom =
      "0 HEAD\n1 CHAR ANSEL\n0 @I1@ INDI\n1 NAME Ann /Smith/\n1 SEX F\n1 BIRT\n2 DATE 1 JAN 1900\n"
      "0 TRLR\n";
  struct Case {
    const char* tmp;  // "@" is replaced by an empty directory of the test
    std::string messages;
  } cases[] = {
      {"@", ""},
      {"/nonexistent/tmp", fourLinesFor("/nonexistent/tmp")},
      {"", fourLinesFor("")},
  };
  for (const Case& c : cases) {
    TempDir work;
    TempDir tmp(false);
    writeFile("family.ged", crlf(gedcom));
    std::string tmpValue = std::string(c.tmp) == "@" ? tmp.path : c.tmp;
    RunResult run = runPedigree({"family.ged"}, work.path,
                                {"TMP=" + tmpValue, "tmp", "TEMP", "temp"});
    EXPECT_EQ(run.status, 0) << c.tmp;
    EXPECT_EQ(run.err, c.messages) << c.tmp;
    EXPECT_NE(run.out.find("Sorting index file\n"), std::string::npos);
    EXPECT_EQ(readFile("pedigree.ndx").rfind(crlf(kHeading), 0), 0u) << c.tmp;
    for (const std::string& name : listDir(work.path)) {
      EXPECT_EQ(name.find(".$$$"), std::string::npos) << name << " left behind";
      EXPECT_NE(name.rfind("sort", 0), 0u) << name << " left behind";
    }
    EXPECT_EQ(listDir(tmp.path), std::vector<std::string>{}) << c.tmp;
  }
}

}  // namespace
