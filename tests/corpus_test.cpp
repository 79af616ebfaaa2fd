// Every input of the fuzz corpora in fuzz/corpus/, run through the built
// program the way the fuzz targets run it.  An input that once made the
// program fail goes into the corpus with its fix, and stays a test here.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus(const std::string& target) {
  std::vector<std::string> inputs;
  for (const std::string& name : listDir(sourcePath("fuzz/corpus/" + target))) {
    inputs.push_back(sourcePath("fuzz/corpus/" + target + "/" + name));
  }
  return inputs;
}

// As a GEDCOM file: the run ends with 0 or 255 (never on a signal or a
// sanitizer's status), and a complete run leaves only the two reports.
TEST(FuzzCorpus, GedcomInputs) {
  for (const std::string& input : corpus("gedcom")) {
    TempDir dir(false);
    fs::copy_file(input, dir.file("f.ged"));
    RunResult run = runPedigree({"-d", "-s2", "f.ged"}, dir.path, {"TMP=" + dir.path});
    EXPECT_TRUE(run.status == 0 || run.status == 255) << input << ": " << run.status << "\n"
                                                      << run.err;
    if (run.status == 0) {
      EXPECT_EQ(listDir(dir.path),
                (std::vector<std::string>{"f.ged", "pedigree.ndx", "pedigree.rpt"}))
          << input;
    }
  }
}

// As a command line, split at NUL bytes and line feeds (the program path
// first), in a directory holding a few GEDCOM files.
TEST(FuzzCorpus, CommandLineInputs) {
  for (const std::string& input : corpus("cmdline")) {
    TempDir dir(false);
    fs::create_directories(dir.file("sub/deeper"));
    for (const char* name : {"A.GED", "b.ged", "Family.ged", "sub/C.GED"}) {
      writeFile(dir.file(name), "0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n1 SEX M\n0 TRLR\n");
    }
    std::vector<std::string> args(1);
    for (char c : readFile(input)) {
      if (c == '\0' || c == '\n') {
        args.emplace_back();
      } else {
        args.back() += c;
      }
    }
    args.erase(args.begin());  // the program path is the binary's own
    RunResult run = runPedigree(args, dir.path, {"TMP=" + dir.path});
    EXPECT_TRUE(run.status == 0 || run.status == 255) << input << ": " << run.status << "\n"
                                                      << run.err;
  }
}

}  // namespace
