// Wildcard expansion of the argument vector, over a small directory tree:
// what each kind of argument becomes, the messages, and the failures that
// end the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "args/doswld.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/memblock.h"
#include "support/test_support.h"

namespace {

struct Expanded {
  std::vector<std::string> args;
  std::string err;
};

std::vector<std::string> expandArgs(std::vector<std::string> args,
                                    void (*betweenPasses)() = nullptr) {
  std::vector<char*> vector;
  for (std::string& a : args) vector.push_back(a.data());
  vector.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argv = vector.data();
  WildcardExpansion expansion;
  expansion.betweenPasses = betweenPasses;
  dosWld(expansion, argc, argv);
  return std::vector<std::string>(argv, argv + argc);
}

Expanded expand(const std::vector<std::string>& args) {
  testing::internal::CaptureStderr();
  Expanded result;
  result.args = expandArgs(args);
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

// A death test's pattern that takes exactly this standard error text.
std::string wholeText(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (strchr(".[]{}()\\*+?|^$", c)) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

std::string notFound(const std::string& shown) {
  std::string line = "Can't find a file or directory named \"" + shown + "\"\n";
  return line + line;  // once in each pass
}

// The current directory holds:
//   B.GED  A.GED  notes.txt  .hidden.GED
//   Data/        Y.GED c.ged X.GED, and the directory SUB.GED
//   OnlyDir.D/   (a directory and nothing else that ends in .D)
//   odd?/        F.GED (a directory whose name holds a wildcard)
void makeTree() {
  writeFile("B.GED", "");
  writeFile("A.GED", "");
  writeFile("notes.txt", "");
  writeFile(".hidden.GED", "");
  mkdir("Data", 0755);
  writeFile("Data/Y.GED", "");
  writeFile("Data/c.ged", "");
  writeFile("Data/X.GED", "");
  mkdir("Data/SUB.GED", 0755);
  mkdir("OnlyDir.D", 0755);
  mkdir("odd?", 0755);
  writeFile("odd?/F.GED", "");
}

TEST(DosWld, ArgumentsWithoutPatternStandUntouched) {
  std::string longName(100, 'n');
  std::vector<char*> vector = {const_cast<char*>("prog"), const_cast<char*>("-r5"),
                               longName.data(), nullptr};
  int argc = 3;
  char** argv = vector.data();
  WildcardExpansion expansion;
  dosWld(expansion, argc, argv);
  EXPECT_EQ(argc, 3);
  EXPECT_EQ(argv, vector.data());
  EXPECT_EQ(argv[2], longName.data());
  EXPECT_EQ(strlen(argv[2]), 100u);
}

TEST(DosWld, Expansions) {
  TempDir dir;
  makeTree();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expanded;
    std::string err;
  };
  const std::vector<std::string> dataNames = {"Data/SUB.GED", "Data/X.GED", "Data/Y.GED",
                                              "Data/c.ged"};
  auto with = [](std::vector<std::string> front, const std::vector<std::string>& names,
                 std::vector<std::string> back = {}) {
    front.insert(front.end(), names.begin(), names.end());
    front.insert(front.end(), back.begin(), back.end());
    return front;
  };
  const Case cases[] = {
      // Names sorted at the pattern's place; the other arguments stay where they are.
      {{"prog", "-r5", "*.GED"}, {"prog", "-r5", "A.GED", "B.GED"}, ""},
      {{"prog", "*.ged", "-r5", "Data/*.GED", "z.ged"},
       with({"prog", "A.GED", "B.GED", "-r5"}, dataNames, {"z.ged"}),
       ""},
      // The directory part keeps its spelling; either separator ends it.
      {{"prog", "Data/*.GED"}, with({"prog"}, dataNames), ""},
      {{"prog", "Data\\*.GED"}, with({"prog"}, dataNames), ""},
      {{"prog", "data/*.GED"}, {"prog"}, notFound("data/*.ged")},
      // Plain files and directories alike, never "." or ".." or a hidden name.
      {{"prog", "*"}, {"prog", "A.GED", "B.GED", "Data", "OnlyDir.D", "notes.txt", "odd?"}, ""},
      // A pattern that names no plain file is taken as a directory.
      {{"prog", "odd?"}, {"prog", "odd?/F.GED"}, ""},
      {{"prog", "odd?/"}, {"prog", "odd?/F.GED"}, ""},
      {{"prog", "odd?\\"}, {"prog", "odd?/F.GED"}, ""},
      {{"prog", "ODD?\\"}, {"prog"}, notFound("odd?")},
      {{"prog", "*.D", "a.ged"}, {"prog", "a.ged"}, notFound("*.d")},
      // Options are never patterns: their values stay as typed.
      {{"prog", "-?", "A.GED"}, {"prog", "-?", "A.GED"}, ""},
      {{"prog", "--list=Glob ?", "--start=Star*", "*.GED"},
       {"prog", "--list=Glob ?", "--start=Star*", "A.GED", "B.GED"},
       ""},
  };
  for (const Case& c : cases) {
    Expanded result = expand(c.args);
    EXPECT_EQ(result.args, c.expanded) << c.args[1];
    EXPECT_EQ(result.err, c.err) << c.args[1];
  }
}

TEST(DosWld, PatternCutsEveryArgumentTo80Characters) {
  TempDir dir;
  makeTree();
  std::string longPath = "/" + std::string(99, 'p');
  std::string longName(100, 'n');
  Expanded result = expand({longPath, "*.GED", longName});
  EXPECT_EQ(result.args, (std::vector<std::string>{longPath.substr(0, 80), "A.GED", "B.GED",
                                                   longName.substr(0, 80)}));
}

TEST(DosWld, DirectoryPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"*.GED", ""},
      {"c:*.GED", "c:"},
      {"C:\\DATA\\*.GED", "C:\\DATA\\"},
      {"a/b\\c/*.x", "a/b\\c/"},
      {"a\\b/*", "a\\b/"},
      {":*", ""},
  };
  for (const auto& [pattern, part] : cases) EXPECT_EQ(directoryPart(pattern), part) << pattern;
}

TEST(DosWld, SortNamesByBytes) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"only"},
      {"b", "a"},
      {"b.ged", "a.GED", "B.GED", "A.GED", "1.GED", "A.GE"},
      {"x", "a", "x", "a"},
      {"a", "b", "c", "d"},
  };
  for (std::vector<std::string> names : cases) {
    std::vector<char*> pointers;
    for (std::string& n : names) pointers.push_back(n.data());
    sortNames(pointers.data(), static_cast<int>(pointers.size()));
    std::vector<std::string> sorted(pointers.begin(), pointers.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
  }
}

// 1100 names of 56 characters count 60 bytes each: 66,000 in all, past
// the limit of the expansion.
void makeTooManyFiles() {
  for (int i = 0; i < 1100; ++i) {
    char name[64];
    snprintf(name, sizeof name, "%04d%048d.GED", i, 0);
    writeFile(name, "");
  }
}

TEST(DosWldDeathTest, TooManyFiles) {
  TempDir dir;
  makeTooManyFiles();
  EXPECT_RUN_EXIT(expandArgs({"prog", "*.GED"}), testing::ExitedWithCode(255),
              wholeText("Too many files, aborting\n"));
}

int openDescriptors() { return static_cast<int>(listDir("/proc/self/fd").size()); }

// The run that ends on too many files leaves no directory search open
// behind it (a harness that goes on after the end would leak it).
TEST(DosWld, TooManyFilesEndsWithItsSearchClosed) {
  TempDir dir;
  makeTooManyFiles();
  int before = openDescriptors();
  testing::internal::CaptureStderr();
  EXPECT_THROW(expandArgs({"prog", "*.GED"}), RunEnd);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many files, aborting\n");
  EXPECT_EQ(openDescriptors(), before);
}

TEST(DosWldDeathTest, AllocationFailures) {
  TempDir dir;
  makeTree();
  // "prog", A.GED and B.GED: 3 names counted at 8 + 9 + 9 bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"wildVector", "Unable to allocate wild card buf for 3 files"},
      {"wildText", "Unable to allocate wild card buf of 26 bytes"},
  };
  for (const auto& [tag, message] : cases) {
    EXPECT_RUN_EXIT(
        {
          failAllocations(tag);
          expandArgs({"prog", "*.GED"});
        },
        testing::ExitedWithCode(255), wholeText(message))
        << tag;
  }
}

std::function<void()> changeBetweenPasses;

// A directory that changes between the passes: the store pass must neither
// write past its blocks nor hand on a vector that disagrees with the count.
TEST(DosWldDeathTest, DirectoryChangedBetweenPasses) {
  // "prog", 20 times "x", A.GED and B.GED: 23 names, 126 bytes counted, 80 of
  // them stored, so the text area has 50 bytes over and the vector 6 entries.
  std::vector<std::string> args = {"prog"};
  args.insert(args.end(), 20, "x");
  args.push_back("*.GED");
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* message;
  };
  const Case cases[] = {
      {"one file more", [] { writeFile("C.GED", ""); }, "DosWld failed sanity check 3\n"},
      {"one file less", [] { remove("B.GED"); }, "DosWld failed sanity check 3\n"},
      {"a long name more", [] { writeFile(std::string(200, 'L') + ".GED", ""); },
       "dosWld failed sanity check 1\n"},
      {"six files more",
       [] {
         for (const char* n : {"C.GED", "D.GED", "E.GED", "F.GED", "G.GED", "H.GED"}) {
           writeFile(n, "");
         }
       },
       "dosWld failed sanity check 2\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;  // the change outlives the child that makes it
    makeTree();
    changeBetweenPasses = c.change;
    EXPECT_RUN_EXIT(expandArgs(args, [] { changeBetweenPasses(); }),
                    testing::ExitedWithCode(255), wholeText(c.message))
        << c.what;
  }
}

TEST(DosWldRun, QuotedPatternIndexesFilesInSortedOrder) {
  TempDir dir;
  const std::string gedcom = crlf(
      "0 HEAD\n1 CHAR ASCII\n0 @I1@ INDI\n1 NAME John /Smith/\n1 SEX M\n0 TRLR\n");
  writeFile("B.GED", gedcom);
  writeFile("A.GED", gedcom);
  RunResult run = runPedigree({"*.ged"}, dir.path);
  EXPECT_EQ(run.status, 0);
  size_t first = run.out.find("Indexing A.GED\n");
  size_t second = run.out.find("Indexing B.GED\n");
  ASSERT_NE(first, std::string::npos) << run.out;
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_LT(first, second);
  EXPECT_EQ(run.out.find("Indexing *"), std::string::npos);
}

// Option values holding wildcards reach the options as typed: a listing
// stays a listing (no report written), a start name a name.
TEST(DosWldRun, OptionValuesAreNotExpanded) {
  TempDir dir;
  writeFile("g.ged", crlf("0 HEAD\n1 CHAR ASCII\n0 @I1@ INDI\n1 NAME John /Smith/\n"
                          "0 @I2@ INDI\n1 NAME Star* /Glob ?/\n0 TRLR\n"));
  writeFile("Glob 1", "");
  writeFile("Star1", "");
  RunResult list = runPedigree({"--list=Glob ?", "g.ged"}, dir.path);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("@I2@"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("@I1@"), std::string::npos) << list.out;
  EXPECT_FALSE(fileExists("pedigree.rpt"));
  RunResult start = runPedigree({"--start=Star*", "g.ged"}, dir.path);
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_NE(readFile("pedigree.rpt").find("Star* Glob ?"), std::string::npos);
}

}  // namespace
