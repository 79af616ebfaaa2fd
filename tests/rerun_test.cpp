// The program run again and again in one process, as the fuzz targets run
// it: every run starts from objects of its own, so that a run after runs
// that ended early, or asked for other settings, writes exactly what the
// program writes in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "driver/run.h"
#include "platform/memblock.h"
#include "support/test_support.h"

namespace {

// One run of the program in this process, in the current directory.
RunResult runHere(std::vector<std::string> args) {
  args.insert(args.begin(), "pedigree");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunResult r;
  r.status = runPedigree(static_cast<int>(args.size()), argv.data());
  fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The reports of a run, removed from the directory for the next one.
struct Reports {
  std::string report;
  std::string names;
};
Reports takeReports(const std::string& dir) {
  Reports r{readFile(dir + "/pedigree.rpt"), readFile(dir + "/pedigree.ndx")};
  std::filesystem::remove(dir + "/pedigree.rpt");
  std::filesystem::remove(dir + "/pedigree.ndx");
  return r;
}

TEST(RunAgain, EveryRunInOneProcessWritesWhatAFreshProcessWrites) {
  TempDir here;
  std::filesystem::copy_file(sourcePath("tests/fixtures/cascade.ged"), here.file("cascade.ged"));
  struct Step {
    std::vector<std::string> args;
    int status;
  };
  // The chart limit ends a run inside the walk, with the work files held
  // open; the runs after it start their numbering and their files anew.
  const Step steps[] = {
      {{"-C32766", "cascade.ged"}, 255},
      {{"cascade.ged"}, 0},
      {{"--living=hide", "-S5", "-C40", "-R0", "-L1", "-p1", "*.ged"}, 0},
      {{"-s2", "-m5", "cascade.ged"}, 0},
      {{"--start=99", "cascade.ged"}, 255},
      {{"cascade.ged"}, 0},
  };
  const size_t descriptors = openDescriptors();
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.args));
    RunResult inProcess = runHere(step.args);
    Reports mine = takeReports(here.path);
    // Whatever the run held is let go, also when it ended early.
    EXPECT_TRUE(heldBlocks().empty());
    EXPECT_EQ(openDescriptors(), descriptors);

    TempDir fresh(false);
    std::filesystem::copy_file(sourcePath("tests/fixtures/cascade.ged"),
                               fresh.file("cascade.ged"));
    RunResult alone = runPedigree(step.args, fresh.path);
    Reports theirs = takeReports(fresh.path);

    EXPECT_EQ(inProcess.status, step.status) << inProcess.err;
    EXPECT_EQ(inProcess.status, alone.status);
    EXPECT_EQ(inProcess.out, alone.out);
    EXPECT_EQ(inProcess.err, alone.err);
    EXPECT_EQ(mine.report, theirs.report);
    EXPECT_EQ(mine.names, theirs.names);
    // A run leaves its directory as the program does: the index files
    // (kept for the next run), no work file once it completed.
    std::vector<std::string> left, leftAlone;
    for (const auto& e : std::filesystem::directory_iterator(here.path)) {
      left.push_back(e.path().filename());
    }
    for (const auto& e : std::filesystem::directory_iterator(fresh.path)) {
      leftAlone.push_back(e.path().filename());
    }
    std::sort(left.begin(), left.end());
    std::sort(leftAlone.begin(), leftAlone.end());
    EXPECT_EQ(left, leftAlone);
  }
}

}  // namespace
