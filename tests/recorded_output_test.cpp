// Whole runs on generated family trees and on the sample family, checked
// against digests recorded from the straightforward program: every output
// a user can see (exit status, standard output and error, both reports and
// the three index files) must stay byte for byte what it was, whatever the
// program does inside to get there.
//
// The two reports are compared whole with the ones recorded in
// tests/recorded/ (gzip), and a difference shows its first lines; the other
// outputs by digest.  The report carries today's date on every sheet: it is
// replaced by a marker padded to the date's own length, so that the sheet's
// layout is compared too whatever the day.  Each file is run twice in the
// same directory: the second run finds the index current and must give the
// same outputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "chart/format.h"
#include "support/test_support.h"

namespace {

const std::string kTools = BENCH_TOOLS_DIR;

uint64_t fnv1a64(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Today's date (as the program shows it) becomes "<today>" followed by
// blanks up to the date's length and the blank the sheet leaves behind a
// date of 10 characters, so that every day gives the same text.
std::string withoutToday(std::string report) {
  const std::string today = todayDate();
  std::string marker = "<today>" + std::string(today.size() - 7, ' ');
  if (today.size() == 10) marker += ' ';
  const std::string from = today.size() == 10 ? today + ' ' : today;
  for (size_t at = report.find(from); at != std::string::npos; at = report.find(from, at)) {
    report.replace(at, from.size(), marker);
    at += marker.size();
  }
  return report;
}

std::string gunzipFile(const std::string& path) {
  std::string bytes;
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return bytes;
  char piece[65536];
  for (int got; (got = gzread(in, piece, sizeof piece)) > 0;) bytes.append(piece, got);
  gzclose(in);
  return bytes;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The first lines in which got differs from the recorded file, with their
// numbers; "" when the two are the same.
std::string firstDifferences(const std::string& want, const std::string& got) {
  if (want == got) return "";
  std::vector<std::string> a = linesOf(want), b = linesOf(got);
  std::string shown;
  int differences = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) && differences < 5; ++i) {
    const std::string* wa = i < a.size() ? &a[i] : nullptr;
    const std::string* gb = i < b.size() ? &b[i] : nullptr;
    if (wa && gb && *wa == *gb) continue;
    ++differences;
    shown += "line " + std::to_string(i + 1) + "\n  recorded: " + (wa ? *wa : "(none)") +
             "\n  now:      " + (gb ? *gb : "(none)") + "\n";
  }
  return shown + "(" + std::to_string(a.size()) + " lines recorded, " +
         std::to_string(b.size()) + " now)\n";
}

// Compares a report with tests/recorded/NAME.gz; on a difference the
// report is left in the build tree as recorded-now/NAME for a closer look.
void expectRecorded(const std::string& name, const std::string& got, const std::string& what) {
  std::string want = gunzipFile(sourcePath("tests/recorded/" + name + ".gz"));
  ASSERT_FALSE(want.empty()) << "tests/recorded/" << name << ".gz is missing";
  std::string differences = firstDifferences(want, got);
  if (differences.empty()) return;
  const std::string now = std::string(RECORDED_NOW_DIR) + "/" + name;
  std::filesystem::create_directories(RECORDED_NOW_DIR);
  writeFile(now, got);
  ADD_FAILURE() << what << ": " << name << " differs from the recorded one (now in " << now
                << ")\n" << differences;
}

struct Expected {
  int status;
  uint64_t out, err, gdi, gdr, gdm;
};

struct Case {
  const char* name;  // the GEDCOM file's name in the run directory
  Expected expected;
  // Standard output of the second run, which builds nothing and so reports
  // no build messages; 0 when it is the first run's.
  uint64_t secondOut = 0;
};

// What one run left, as digests in the order of Expected.
Expected digestsOf(const RunResult& run, const TempDir& dir, const std::string& base) {
  return Expected{run.status,
                  fnv1a64(run.out),
                  fnv1a64(run.err),
                  fnv1a64(readFile(dir.file(base + ".gdi"))),
                  fnv1a64(readFile(dir.file(base + ".gdr"))),
                  fnv1a64(readFile(dir.file(base + ".gdm")))};
}

void expectDigests(const Expected& want, const Expected& got, const std::string& what) {
  const char* const names[] = {"stdout", "stderr", ".gdi", ".gdr", ".gdm"};
  const uint64_t wants[] = {want.out, want.err, want.gdi, want.gdr, want.gdm};
  const uint64_t gots[] = {got.out, got.err, got.gdi, got.gdr, got.gdm};
  std::string now = std::to_string(got.status);
  for (uint64_t digest : gots) {
    char text[32];
    snprintf(text, sizeof text, ", 0x%016" PRIx64 "ull", digest);
    now += text;
  }
  EXPECT_EQ(want.status, got.status) << what << "; now {" << now << "}";
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(wants[i], gots[i]) << what << ": " << names[i] << "; now {" << now << "}";
  }
}

void runTwiceAndCheck(const TempDir& dir, const Case& c) {
  std::string base = c.name;
  base.erase(base.rfind('.'));
  Expected second = c.expected;
  if (c.secondOut != 0) second.out = c.secondOut;
  for (const char* which : {"first run", "second run"}) {
    RunResult run = runPedigree({c.name}, dir.path);
    std::string what = std::string(c.name) + ", " + which;
    expectDigests(which == std::string("first run") ? c.expected : second,
                  digestsOf(run, dir, base), what);
    expectRecorded(base + ".rpt", withoutToday(readFile(dir.file("pedigree.rpt"))), what);
    expectRecorded(base + ".ndx", readFile(dir.file("pedigree.ndx")), what);
    // Nothing but the reports and the index stays behind.
    std::vector<std::string> left{base + ".gdi", base + ".gdm", base + ".gdr", c.name,
                                  "pedigree.ndx", "pedigree.rpt"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, listDir(dir.path)) << which;
  }
}

void generate(const std::string& tool, const std::vector<std::string>& args, const TempDir& dir) {
  RunResult made = runProgram(kTools + "/" + tool, args, dir.path);
  ASSERT_EQ(0, made.status) << made.err;
}

TEST(RecordedOutput, Population10000) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(generate("gen_population", {"10000", "1", "pop10k.ged"}, dir));
  runTwiceAndCheck(dir, Case{"pop10k.ged",
                             {0, 0x733c05e6cb2cdc4dull, 0xcbf29ce484222325ull, 0x8213eba55d5719fcull, 0xda739f8038dff068ull, 0xe7d8c5142220cfc9ull}});
}

TEST(RecordedOutput, FullAncestryTenGenerations) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(generate("gen_ancestry", {"10", "anc10.ged"}, dir));
  runTwiceAndCheck(dir, Case{"anc10.ged",
                             {0, 0x39b078ac13ebe45cull, 0xcbf29ce484222325ull, 0x63703b8bffda9832ull, 0x8296c8b8e8ee4ef3ull, 0x1c2376e99cab4057ull}});
}

// The line rules on a small file: bare LF and CR LF lines, a lone CR that
// ends a line in the middle of a PLAC value (the "ford" behind it has no
// level and ends Ann's record before her FAMC), an overlong NOTE and NAME,
// blanks before a level, a link to nothing, a cross-reference indexed
// twice, two names in one bucket ("I1" and "I\xb1" differ only in the bit
// the hash drops), a short line that is not the trailer, and a Ctrl-Z that
// ends the data before the last records.
std::string quirksFile() {
  std::string longText(300, 'x');
  return crlf("0 HEAD\n1 CHAR ANSEL\n") +
         "0 @I1@ INDI\n1 NAME Ann /Reed/\n1 SEX F\n1 BIRT\n2 DATE 1 JAN 1900\r\n"
         "2 PLAC Mill\rford\r\n1 FAMC @F1@\n1 NOTE " + longText + "\n"
         "0 @F1@ FAM\r\n1 HUSB @I2@\r\n1 WIFE @I\xb1@\r\n1 CHIL @I1@\r\n1 MARR\r\n"
         "2 PLAC " + longText + "\r\n"
         "  0 @I2@ INDI\r\n1 NAME " + longText + " /Stone/\r\n1 SEX M\r\n1 FAMS @F1@\r\n"
         "1 FAMC @F9@\r\n"
         "0 @I\xb1@ INDI\n1 NAME Bea /Oak/\n1 SEX F\n1 DEAT\n2 DATE 1950\n 0 TRLR\n"
         "0 @I1@ INDI\n1 NAME Dup /Twice/\n"
         "0 @S1@ SOUR\n1 TITL Book\n\x1a" "0 @I3@ INDI\n1 NAME After /End/\n0 TRLR\n";
}

TEST(RecordedOutput, LineQuirks) {
  TempDir dir;
  writeFile(dir.file("quirks.ged"), quirksFile());
  runTwiceAndCheck(dir, Case{"quirks.ged",
                             {0, 0x6b0b962d517025f3ull, 0xcbf29ce484222325ull, 0xcc9d45e89480d233ull, 0x8ab656162eb514b7ull, 0xba12199ffc6b7c9bull},
                             0x0c6cf424e3379579ull});
}

TEST(RecordedOutput, SampleFamily) {
  TempDir dir;
  writeFile(dir.file("family.ged"), readFile(sourcePath("examples/family.ged")));
  runTwiceAndCheck(dir, Case{"family.ged",
                             {0, 0x7553780d4ffd7e2bull, 0xcbf29ce484222325ull, 0xef174cf502c52f81ull, 0x1a90734cfe5934f5ull, 0x5ce7621278a95597ull}});
}


// The date on the sheet is as long as the day needs: the recorded layout
// holds on every day of a month, short days and long months alike.
TEST(RecordedOutput, EveryDayOfTheMonthKeepsTheSheetLayout) {
  const std::string kept = getenv("SOURCE_DATE_EPOCH");
  const struct {
    int day, month, year;
    const char* shown;
  } days[] = {{1, 1, 2027, "1 Jan 2027"},  {5, 3, 2026, "5 Mar 2026"},
              {9, 9, 2026, "9 Sep 2026"},  {10, 10, 2026, "10 Oct 2026"},
              {25, 2, 2028, "25 Feb 2028"}, {31, 12, 2026, "31 Dec 2026"}};
  for (const auto& d : days) {
    setenv("SOURCE_DATE_EPOCH", std::to_string(epochOfDay(d.day, d.month, d.year)).c_str(), 1);
    EXPECT_EQ(d.shown, todayDate());
    TempDir dir;
    writeFile(dir.file("family.ged"), readFile(sourcePath("examples/family.ged")));
    RunResult run = runPedigree({"family.ged"}, dir.path);
    ASSERT_EQ(0, run.status) << run.err;
    std::string report = readFile(dir.file("pedigree.rpt"));
    EXPECT_NE(std::string::npos, report.find(d.shown));
    expectRecorded("family.rpt", withoutToday(report), d.shown);
  }
  setenv("SOURCE_DATE_EPOCH", kept.c_str(), 1);
}

}  // namespace
