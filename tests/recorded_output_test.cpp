// Whole runs on generated family trees and on the sample family, checked
// against digests recorded from the straightforward program: every output
// a user can see (exit status, standard output and error, both reports and
// the three index files) must stay byte for byte what it was, whatever the
// program does inside to get there.
//
// The report carries today's date on every sheet; it is replaced by a fixed
// token before hashing.  Each file is run twice in the same directory: the
// second run finds the index current and must give the same outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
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

std::string withoutToday(std::string report) {
  const std::string today = todayDate();
  for (size_t at = report.find(today); at != std::string::npos;
       at = report.find(today, at)) {
    report.replace(at, today.size(), "<today>");
  }
  return report;
}

struct Expected {
  int status;
  uint64_t out, err, rpt, ndx, gdi, gdr, gdm;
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
                  fnv1a64(withoutToday(readFile(dir.file("pedigree.rpt")))),
                  fnv1a64(readFile(dir.file("pedigree.ndx"))),
                  fnv1a64(readFile(dir.file(base + ".gdi"))),
                  fnv1a64(readFile(dir.file(base + ".gdr"))),
                  fnv1a64(readFile(dir.file(base + ".gdm")))};
}

void expectDigests(const Expected& want, const Expected& got, const std::string& what) {
  const char* const names[] = {"stdout", "stderr", "pedigree.rpt", "pedigree.ndx",
                               ".gdi",   ".gdr",   ".gdm"};
  const uint64_t wants[] = {want.out, want.err, want.rpt, want.ndx, want.gdi, want.gdr, want.gdm};
  const uint64_t gots[] = {got.out, got.err, got.rpt, got.ndx, got.gdi, got.gdr, got.gdm};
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
    expectDigests(which == std::string("first run") ? c.expected : second,
                  digestsOf(run, dir, base), std::string(c.name) + ", " + which);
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
                             {0, 0x733c05e6cb2cdc4dull, 0xcbf29ce484222325ull, 0x2e832629db5ca6a3ull,
                              0xce78c748ad6d638eull, 0x8213eba55d5719fcull, 0xda739f8038dff068ull,
                              0xe7d8c5142220cfc9ull}});
}

TEST(RecordedOutput, FullAncestryTenGenerations) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(generate("gen_ancestry", {"10", "anc10.ged"}, dir));
  runTwiceAndCheck(dir, Case{"anc10.ged",
                             {0, 0x39b078ac13ebe45cull, 0xcbf29ce484222325ull, 0xba56f1ea9474a7e7ull,
                              0xd5fa8c8421c4439bull, 0x63703b8bffda9832ull, 0x8296c8b8e8ee4ef3ull,
                              0x1c2376e99cab4057ull}});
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
                             {0, 0x6b0b962d517025f3ull, 0xcbf29ce484222325ull, 0x391878d818c6b2dbull,
                              0x3fd53127476a1b30ull, 0xcc9d45e89480d233ull, 0x8ab656162eb514b7ull,
                              0xba12199ffc6b7c9bull},
                             0x0c6cf424e3379579ull});
}

TEST(RecordedOutput, SampleFamily) {
  TempDir dir;
  writeFile(dir.file("family.ged"), readFile(sourcePath("examples/family.ged")));
  runTwiceAndCheck(dir, Case{"family.ged",
                             {0, 0x7553780d4ffd7e2bull, 0xcbf29ce484222325ull, 0xcb70aa65d1c035c9ull,
                              0x34d67a4fa4c940d6ull, 0xef174cf502c52f81ull, 0x1a90734cfe5934f5ull,
                              0x5ce7621278a95597ull}});
}

}  // namespace
