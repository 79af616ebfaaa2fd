// Whole runs that are interrupted, run twice at once, given their own
// files as input, fed stale indexes, or meet read errors, signals, size
// limits and memory that runs out.  Each case checks what the run says,
// how it ends, and what it leaves on disk: never a partial index, never a
// work file after a signal, never an input overwritten.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "driver/run.h"
#include "gedcom/gedhash.h"
#include "platform/cleanup.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/workers.h"
#include "sort/fsort.h"
#include "sort/tempdir.h"
#include "support/test_support.h"

namespace {

using Files = std::vector<std::string>;
namespace fs = std::filesystem;

const char* const kGedcom = "cascade.ged";
const Files kComplete = {"cascade.gdi", "cascade.gdm", "cascade.gdr",
                         "cascade.ged", "pedigree.ndx", "pedigree.rpt"};

std::string cascadeIn(const TempDir& dir) {
  fs::copy_file(sourcePath("tests/fixtures/cascade.ged"), dir.file(kGedcom));
  return dir.file(kGedcom);
}

int chartsIn(const std::string& report) { return static_cast<int>(sheetsOf(report).size()); }

// A tree of n people: person k's parents are 2k and 2k + 1.
std::string ancestry(int n) {
  std::string text = "0 HEAD\n";
  for (int k = 1; k <= n; ++k) {
    text += "0 @I" + std::to_string(k) + "@ INDI\n1 NAME P" + std::to_string(k) + " /S/\n";
    text += k % 2 ? "1 SEX F\n" : "1 SEX M\n";
    if (2 * k + 1 <= n) text += "1 FAMC @F" + std::to_string(k) + "@\n";
  }
  for (int k = 1; 2 * k + 1 <= n; ++k) {
    text += "0 @F" + std::to_string(k) + "@ FAM\n1 HUSB @I" + std::to_string(2 * k) +
            "@\n1 WIFE @I" + std::to_string(2 * k + 1) + "@\n1 CHIL @I" + std::to_string(k) +
            "@\n";
  }
  return text + "0 TRLR\n";
}

// One name many times: the build reports every repeat on standard output.
std::string repeatedName(int times) {
  std::string text = "0 HEAD\n";
  for (int i = 0; i < times; ++i) text += "0 @I1@ INDI\n1 NAME A /B/\n";
  return text + "0 TRLR\n";
}

// The program with standard output into a pipe that nobody reads: once the
// pipe is full the run waits in its write, in whatever stage it is.
struct StalledRun {
  pid_t pid = -1;
  int out = -1;  // the read end
  StalledRun(const std::string& dir, const std::vector<std::string>& args) {
    int ends[2];
    if (pipe(ends) != 0) abort();
    pid = fork();
    if (pid == 0) {
      int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 0);
      dup2(devNull, 2);
      dup2(ends[1], 1);
      close(ends[0]);
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TMP", dir.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(PEDIGREE_BIN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PEDIGREE_BIN, argv.data());
      _exit(127);
    }
    close(ends[1]);
    out = ends[0];
  }
  // Waits until path exists (the run has reached the stage that makes it).
  bool reached(const std::string& path) const {
    for (int i = 0; i < 20000; ++i) {
      if (fileExists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The signal that ended the run, or -1.
  int endSignal() {
    int status = 0;
    waitpid(pid, &status, 0);
    if (out >= 0) close(out);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
};

// A signal in the middle of the index build or of the charts: the work
// files and the partial index go, the process ends by that signal, and the
// next run is complete.  SIGPIPE comes from the reader of standard output
// going away; SIGKILL cannot be caught, and still leaves no index.
TEST(Reliability, SignalsCleanUp) {
  struct Case {
    bool duringBuild;
    int signal;
  };
  const Case cases[] = {{true, SIGINT},  {true, SIGTERM}, {true, SIGHUP},  {true, SIGPIPE},
                        {true, SIGKILL}, {false, SIGINT}, {false, SIGTERM}, {false, SIGPIPE}};
  for (const Case& c : cases) {
    TempDir dir(false);
    std::string what = std::string(c.duringBuild ? "build, " : "charts, ") + strsignal(c.signal);
    writeFile(dir.file("f.ged"), c.duringBuild ? repeatedName(4000) : ancestry(8191));
    Files before;
    if (!c.duringBuild) {
      ASSERT_EQ(runPedigree({"f.ged"}, dir.path).status, 0);
      fs::remove(dir.file("pedigree.ndx"));
      before = listDir(dir.path);
    }
    StalledRun run(dir.path, {"f.ged"});
    ASSERT_TRUE(run.reached(dir.file(c.duringBuild ? "f.gdi.$$$" : "rin_file.$$$"))) << what;
    if (c.signal == SIGPIPE) {
      close(run.out);
      run.out = -1;
    } else {
      kill(run.pid, c.signal);
    }
    EXPECT_EQ(run.endSignal(), c.signal) << what;
    Files left = listDir(dir.path);
    if (c.signal == SIGKILL) {
      // Nothing can remove the temporary files (those made before the kill:
      // the kill may come between two of them), but no index is there.
      for (const std::string& name : left) {
        EXPECT_TRUE(name == "f.ged" || name.ends_with(".$$$")) << what << ": " << name;
      }
    } else if (c.duringBuild) {
      EXPECT_EQ(left, Files{"f.ged"}) << what;
    } else {
      EXPECT_EQ(left, before) << what;  // the index and the report stay
    }
    RunResult next = runPedigree({"f.ged"}, dir.path, {"TMP=" + dir.path});
    EXPECT_EQ(next.status, 0) << what;
    EXPECT_EQ(listDir(dir.path),
              (Files{"f.gdi", "f.gdm", "f.gdr", "f.ged", "pedigree.ndx", "pedigree.rpt"}))
        << what;
  }
}

// A size limit on files is a failed write, not a kill: during the build
// (no index left), and while the report is written.
TEST(Reliability, FileSizeLimitIsAWriteFailure) {
  for (bool indexCurrent : {false, true}) {
    TempDir dir(false);
    cascadeIn(dir);
    if (indexCurrent) {
      ASSERT_EQ(runPedigree({"-s2", kGedcom}, dir.path).status, 0);
    }
    RunResult r = runProgram("/bin/sh", {"-c", "ulimit -f 16 && exec \"$0\" -s2 cascade.ged",
                                         PEDIGREE_BIN},
                             dir.path, {"TMP=" + dir.path});
    EXPECT_EQ(r.status, 255) << indexCurrent;
    if (indexCurrent) {
      EXPECT_EQ(r.err, "Unable to write to pedigree.rpt\n");
    } else {
      EXPECT_EQ(r.err, "Unable to write to cascade.gdi\n");
      EXPECT_EQ(listDir(dir.path), Files{kGedcom});
    }
  }
}

// Index files current by their dates, of other contents than the GEDCOM
// file now has: edited within the same clock tick, or put back with an
// older date.  They are rebuilt, and the charts are those of the file.
TEST(Reliability, StaleIndexCurrentByDateIsRebuilt) {
  const std::string small = ancestry(3);  // one chart
  const std::string large = ancestry(63);
  for (bool sameTick : {true, false}) {
    TempDir dir(false);
    writeFile(dir.file("f.ged"), small);
    ASSERT_EQ(runPedigree({"f.ged"}, dir.path).status, 0);
    FileStatus index;
    ASSERT_TRUE(fileStatus(dir.file("f.gdi"), index));
    writeFile(dir.file("f.ged"), large);
    // The oldest of the three files: each counts, and they may be written in
    // different clock ticks.
    auto indexTime = std::min({fs::last_write_time(dir.file("f.gdi")),
                               fs::last_write_time(dir.file("f.gdr")),
                               fs::last_write_time(dir.file("f.gdm"))});
    fs::last_write_time(dir.file("f.ged"), sameTick ? indexTime : indexTime - std::chrono::hours(48));
    RunResult r = runPedigree({"f.ged"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Indexing f.ged\nIndex files of f.ged do not match it: rebuilding\n"),
              std::string::npos)
        << r.out;
    TempDir fresh(false);
    writeFile(fresh.file("f.ged"), large);
    ASSERT_EQ(runPedigree({"f.ged"}, fresh.path).status, 0);
    EXPECT_TRUE(readFile(dir.file("pedigree.rpt")) == readFile(fresh.file("pedigree.rpt")));
    EXPECT_GT(chartsIn(readFile(dir.file("pedigree.rpt"))), 1);
    // Rebuilt now: the next run takes the index as it is.
    r = runPedigree({"f.ged"}, dir.path);
    EXPECT_EQ(r.out.find("do not match"), std::string::npos);
  }
}

// The GEDCOM file changes while it is scanned: it is scanned again, and a
// file that keeps changing ends the run with no index.
int changesLeft = 0;
void changeWhileScanned() {
  if (changesLeft-- <= 0) return;
  writeFile("f.ged", ancestry(9 + changesLeft));
}

TEST(ReliabilityDeathTest, GedcomFileChangingDuringTheBuild) {
  for (int changes : {2, 3}) {
    TempDir dir;
    writeFile("f.ged", ancestry(7));
    changesLeft = changes;
    auto build = [] {
      IndexOptions options;
      options.afterScan = changeWhileScanned;
      RecordIndex index(options);
      indexStartup(index);
      buildIndex(index, "f.ged");
      fprintf(stderr, "%d individuals\n", index.rinCount);
      exit(0);
    };
    if (changes < 3) {
      EXPECT_RUN_EXIT(build(), testing::ExitedWithCode(0), "^9 individuals\n$");
      EXPECT_EQ(listDir(dir.path), (Files{"f.gdi", "f.gdm", "f.gdr", "f.ged"}));
    } else {
      EXPECT_RUN_EXIT(build(), testing::ExitedWithCode(255),
                  "^f.ged changed while it was being indexed\n$");
      EXPECT_EQ(listDir(dir.path), Files{"f.ged"});
    }
  }
}

// A second run in a directory that a run is using ends at once and
// touches nothing.
TEST(Reliability, OneRunPerDirectory) {
  TempDir dir(false);
  cascadeIn(dir);
  ASSERT_EQ(runPedigree({"-s2", kGedcom}, dir.path).status, 0);
  std::string report = readFile(dir.file("pedigree.rpt"));
  fs::remove(dir.file("cascade.gdi"));
  int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult r = runPedigree({kGedcom}, dir.path, {"TMP=" + dir.path});
  close(held);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Another run is using this directory\n");
  EXPECT_EQ(listDir(dir.path), (Files{"cascade.gdm", "cascade.gdr", "cascade.ged", "pedigree.ndx",
                                      "pedigree.rpt"}));
  EXPECT_TRUE(readFile(dir.file("pedigree.rpt")) == report);
}

// A GEDCOM file that is one of the files the run writes or removes is
// refused before anything is written.
TEST(Reliability, InputIsNeverOverwritten) {
  struct Case {
    std::vector<std::string> args;
    const char* refused;
    std::function<void(const TempDir&)> prepare;
  };
  const Case cases[] = {
      {{"x.gdr"}, "x.gdr", [](const TempDir& d) { fs::copy_file(d.file(kGedcom), d.file("x.gdr")); }},
      {{"a.ged", "a.gdi"}, "a.gdi",
       [](const TempDir& d) {
         fs::copy_file(d.file(kGedcom), d.file("a.ged"));
         fs::copy_file(d.file(kGedcom), d.file("a.gdi"));
       }},
      // Earlier reports beside the GEDCOM file, and every name taken.
      {{"*.*"}, "cascade.gdi",
       [](const TempDir& d) { EXPECT_EQ(runPedigree({kGedcom}, d.path).status, 0); }},
      // The same file under another name.
      {{"index.$$$"}, "index.$$$",
       [](const TempDir& d) { fs::create_hard_link(d.file(kGedcom), d.file("index.$$$")); }},
      {{kGedcom}, kGedcom,
       [](const TempDir& d) { fs::create_symlink(d.file(kGedcom), d.file("pedigree.rpt")); }},
  };
  for (const Case& c : cases) {
    TempDir dir(false);
    cascadeIn(dir);
    c.prepare(dir);
    auto contents = [&dir] {
      std::vector<std::string> all;
      for (const std::string& name : listDir(dir.path)) all.push_back(name + ":" + readFile(dir.file(name)));
      return all;
    };
    std::vector<std::string> before = contents();
    RunResult r = runPedigree(c.args, dir.path, {"TMP=" + dir.path});
    EXPECT_EQ(r.status, 255) << c.refused;
    EXPECT_EQ(r.err, std::string(c.refused) + " would be overwritten by this run\n");
    EXPECT_TRUE(contents() == before) << c.refused;
  }
}

std::string escaped(const std::string& name) {
  std::string pattern;
  for (char ch : name) pattern += ch == '$' || ch == '.' ? std::string("\\") + ch : std::string(1, ch);
  return pattern;
}

// A read that fails is a failure, never the end of the data.
TEST(ReliabilityDeathTest, ReadErrorsEndTheRun) {
  struct Case {
    const char* file;
    bool indexCurrent;
    Files left;
  };
  const Case cases[] = {
      {"cascade.ged", false, {"cascade.ged"}},  // during the build: no index
      {"cascade.ged", true, {"cascade.gdi", "cascade.gdm", "cascade.gdr", "cascade.ged"}},
      {"cascade.gdi", true, {"cascade.gdi", "cascade.gdm", "cascade.gdr", "cascade.ged"}},
      {"index.$$$", false,
       {"cascade.gdi", "cascade.gdm", "cascade.gdr", "cascade.ged", "index.$$$", "pedigree.rpt"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    cascadeIn(dir);
    if (c.indexCurrent) {
      ASSERT_EQ(runPedigree({kGedcom}, dir.path).status, 0);
      fs::remove("pedigree.rpt");
      fs::remove("pedigree.ndx");
    }
    EXPECT_RUN_EXIT(
        {
          setenv("TMP", dir.path.c_str(), 1);
          injectFileFault(c.file, true, 100, EIO);
          runInThisProcess({"-s2", kGedcom});
        },
        testing::ExitedWithCode(255), "Error reading " + escaped(c.file) + "\n")
        << c.file;
    EXPECT_EQ(listDir(dir.path), c.left) << c.file;
  }
}

// Memory that cannot be had, in the record index's tables or anywhere
// else, ends the run with its message and leaves no partial index.
TEST(ReliabilityDeathTest, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves memory of its own";
#else
  TempDir dir;
  writeFile("f.ged", ancestry(400000));
  EXPECT_RUN_EXIT(
      {
        installRunGuards();
        ::operator delete(::operator new(size_t{1} << 62));
      },
      testing::ExitedWithCode(255), "^Out of memory\n$");
  EXPECT_RUN_EXIT(
      {
        installRunGuards();
        rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        std::string status = readFile("/proc/self/status");
        size_t at = status.find("VmSize:");
        limit.rlim_cur = (std::stoul(status.substr(at + 7)) + 8 * 1024) * 1024;
        setrlimit(RLIMIT_AS, &limit);
        runInThisProcess({"f.ged"});
      },
      testing::ExitedWithCode(255), "Out of memory");
  EXPECT_EQ(listDir(dir.path), Files{"f.ged"});
#endif
}

// Ctrl-C while the names are sorted: the private directory goes with its
// run files.  A directory that cannot be listed still empties, its run
// files being removed by their names.
const NameSort* sorting = nullptr;  // the sort the reads below watch

int interruptingRead(Stream* s, char* place, int room) {
  if (sorting->runsWritten == 2) raise(SIGINT);
  return readTextLine(s, place, room);
}

TEST(ReliabilityDeathTest, InterruptedSortLeavesNoRunFiles) {
  TempDir dir;
  TempDir tmp(false);
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i % 37) + "\n";
  writeFile("in.txt", lines);
  EXPECT_RUN_EXIT(
      {
        installRunGuards();
        setenv("TMP", tmp.path.c_str(), 1);
        SortSpec spec;
        sortInitSpec(spec);
        spec.pointerLimit = 10;
        strcpy(spec.inputName, "in.txt");
        strcpy(spec.outputName, "out.txt");
        spec.readRecord = interruptingRead;
        NameSort sort(spec);
        sorting = &sort;
        sortFile(sort);
        exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(listDir(tmp.path), Files{});
  EXPECT_EQ(listDir(dir.path), Files{"in.txt"});
}

int unlistingRead(Stream* s, char* place, int room) {
  const std::string& prefix = sorting->directory.tempPrefix;
  if (sorting->runsWritten == 2) chmod(prefix.substr(0, prefix.size() - 2).c_str(), 0300);
  return readTextLine(s, place, room);
}

TEST(ReliabilityDeathTest, UnlistableSortDirectoryEmpties) {
  TempDir tmp(false);
  chmod(tmp.path.c_str(), 0777);
  writeFile(tmp.file("in.txt"), std::string(300, 'x') + "\n" + "a\nb\nc\nd\ne\nf\ng\nh\n");
  chmod(tmp.file("in.txt").c_str(), 0644);
  EXPECT_RUN_EXIT(
      {
        // As another user, so that the directory cannot be listed even by
        // root's own rights.
        if (getuid() == 0 && setuid(65534) != 0) exit(99);
        setenv("TMP", tmp.path.c_str(), 1);
        SortSpec spec;
        sortInitSpec(spec);
        spec.pointerLimit = 3;
        snprintf(spec.inputName, sizeof spec.inputName, "%s/in.txt", tmp.path.c_str());
        strcpy(spec.outputName, "/nonexistent/out.txt");
        spec.readRecord = unlistingRead;
        NameSort sort(spec);
        sorting = &sort;
        sortFile(sort);
        exit(0);
      },
      testing::ExitedWithCode(255), "Unable to open /nonexistent/out.txt");
  EXPECT_EQ(listDir(tmp.path), Files{"in.txt"});
}

// A sort without records needs no directory of its own: an unusable TMP
// does not stop it.
TEST(Reliability, EmptySortNeedsNoDirectory) {
  TempDir dir;
  writeFile("plain", "x");
  writeFile("in.txt", "");
  setenv("TMP", dir.file("plain").c_str(), 1);
  SortSpec spec;
  sortInitSpec(spec);
  strcpy(spec.inputName, "in.txt");
  strcpy(spec.outputName, "out.txt");
  NameSort sort(spec);
  EXPECT_EQ(sortFile(sort), 0);
  unsetenv("TMP");
  EXPECT_EQ(readFile("out.txt"), "");
  EXPECT_EQ(listDir(dir.path), (Files{"in.txt", "out.txt", "plain"}));
}

// The runs below take the production paths: the report written behind by
// its thread, the records read ahead by workers (a tree of ancestors
// numbered generation by generation crowds its reads into few chunks), the
// index files read in place.

// Person 1 and a line of fathers above: chart 1 and the continuation of
// its last column.
std::string chainOfFathers(int fathers) {
  std::string text = "0 HEAD\n";
  for (int k = 1; k <= fathers + 1; ++k) {
    text += "0 @I" + std::to_string(k) + "@ INDI\n1 NAME P" + std::to_string(k) + " /Chain/\n1 SEX M\n";
    if (k <= fathers) text += "1 FAMC @F" + std::to_string(k) + "@\n";
  }
  for (int k = 1; k <= fathers; ++k) {
    text += "0 @F" + std::to_string(k) + "@ FAM\n1 HUSB @I" + std::to_string(k + 1) +
            "@\n1 CHIL @I" + std::to_string(k) + "@\n";
  }
  return text + "0 TRLR\n";
}

// A run that ends early, after chart 1, leaves chart 1 whole in the report
// that its thread was writing: the end waits for that thread.
TEST(Reliability, EarlyEndKeepsTheChartsWritten) {
  TempDir dir(false);
  writeFile(dir.file("f.ged"), chainOfFathers(8));
  for (int run = 0; run < 20; ++run) {
    RunResult r = runPedigree({"-C32767", "f.ged"}, dir.path, {"TMP=" + dir.path});
    EXPECT_EQ(r.status, 255) << run;
    EXPECT_EQ(r.err, "Too many charts: chart number would pass 32767. Aborting\n") << run;
    std::string report = readFile(dir.file("pedigree.rpt"));
    ASSERT_EQ(report.size(), 5692u) << run;
    std::vector<Sheet> sheets = sheetsOf(report);
    ASSERT_EQ(sheets.size(), 1u) << run;
    EXPECT_EQ(sheets[0].rows.size(), 63u) << run;
    EXPECT_TRUE(sheets[0].rows[3].ends_with("Chart no. 1")) << run;
  }
}

// The 16 generations of a tree of ancestors in dir, its index built and
// its complete report beside it (full.rpt), the reports of that run gone.
struct Ancestry16 {
  TempDir dir{false};
  std::string report;
  RunResult complete;
  Ancestry16() {
    writeFile(dir.file("anc.ged"), ancestry(65535));
    complete = runPedigree({"anc.ged"}, dir.path, {"TMP=" + dir.path});
    report = readFile(dir.file("pedigree.rpt"));
    fs::remove(dir.file("pedigree.rpt"));
    fs::remove(dir.file("pedigree.ndx"));
  }
};

// A file size limit met by the thread that writes the report behind,
// while the records are read ahead: the run ends with the write failure,
// never by a signal, and the report holds every byte up to the limit.
TEST(Reliability, FileSizeLimitUnderTheReportWrittenBehind) {
  Ancestry16 tree;
  ASSERT_EQ(tree.complete.status, 0);
  const size_t limit = 2000 * 512;
  ASSERT_GT(tree.report.size(), limit);
  for (int run = 0; run < 20; ++run) {
    RunResult r = runProgram("/bin/sh", {"-c", "ulimit -f 2000 && exec \"$0\" anc.ged", PEDIGREE_BIN},
                             tree.dir.path, {"TMP=" + tree.dir.path});
    EXPECT_EQ(r.status, 255) << run;
    EXPECT_EQ(r.err, "Unable to write to pedigree.rpt\n") << run;
    std::string report = readFile(tree.dir.file("pedigree.rpt"));
    EXPECT_EQ(report.size(), limit) << run;
    EXPECT_TRUE(report == tree.report.substr(0, report.size())) << run;
    EXPECT_FALSE(fileExists(tree.dir.file("pedigree.ndx"))) << run;
  }
}

// The program's run in this process, standard output into out.txt; ends
// the process with the run's status, or 99 when check() says the paths
// the test means to reach were not reached.
[[noreturn]] void runHereInto(const std::string& dir, std::vector<std::string> args,
                              const std::function<bool()>& check,
                              const IndexOptions& options = {}) {
  if (chdir(dir.c_str()) != 0) _exit(98);
  setenv("TMP", dir.c_str(), 1);
  fflush(stdout);
  int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  close(out);
  args.insert(args.begin(), "pedigree");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = ::runPedigree(static_cast<int>(args.size()), argv.data(), options);
  fflush(stdout);
  _exit(check() ? status : 99);
}

// The threads a run in this process starts whatever the CPUs: the
// build's scan and the read-ahead with workers of their own, besides the
// report's thread.
constexpr unsigned kThreadsOfARun = 4;
IndexOptions threadedRun() {
  IndexOptions options;
  options.scanThreads = kThreadsOfARun - 1;
  options.readAheadWorkers = kThreadsOfARun - 1;
  return options;
}

// A read that fails while the records are read ahead: "Error reading",
// 255, the charts written before it whole in the report.
TEST(ReliabilityDeathTest, ReadErrorWhileRecordsAreReadAhead) {
  Ancestry16 tree;
  ASSERT_EQ(tree.complete.status, 0);
  const int64_t size = static_cast<int64_t>(readFile(tree.dir.file("anc.ged")).size());
  EXPECT_EXIT(
      {
        WorkerLimit threads(kThreadsOfARun);
        injectFileFault("anc.ged", true, size / 2, EIO);
        // The report's thread and, once read-ahead has begun, its workers.
        runHereInto(
            tree.dir.path, {"anc.ged"}, [] { return workerSeam().started > 1; }, threadedRun());
      },
      testing::ExitedWithCode(255), "^Error reading anc\\.ged\n$");
  std::string report = readFile(tree.dir.file("pedigree.rpt"));
  EXPECT_GT(report.size(), 0u);
  EXPECT_LT(report.size(), tree.report.size());
  EXPECT_TRUE(report == tree.report.substr(0, report.size()));
  EXPECT_TRUE(fileExists(tree.dir.file("anc.gdi")));
  EXPECT_FALSE(fileExists(tree.dir.file("pedigree.ndx")));
}

// A full disk under a report, met by the thread that writes it behind:
// the write failure, 255, and the report's bytes up to the fault.
TEST(ReliabilityDeathTest, FullDiskUnderTheReportsWrittenBehind) {
  TempDir complete(false);
  cascadeIn(complete);
  ASSERT_EQ(runPedigree({"-s2", kGedcom}, complete.path, {"TMP=" + complete.path}).status, 0);
  for (const char* report : {"pedigree.rpt", "pedigree.ndx"}) {
    const std::string whole = readFile(complete.file(report));
    for (int64_t budget : {int64_t{0}, static_cast<int64_t>(whole.size() / 2)}) {
      TempDir dir(false);
      cascadeIn(dir);
      EXPECT_EXIT(
          {
            injectFileFault(report, false, budget, ENOSPC);
            runHereInto(dir.path, {"-s2", kGedcom}, [] { return true; });
          },
          testing::ExitedWithCode(255), std::string("^Unable to write to ") + report + "\n$")
          << report << " " << budget;
      EXPECT_TRUE(readFile(dir.file(report)) == whole.substr(0, static_cast<size_t>(budget)))
          << report << " " << budget;
    }
  }
}

// Threads that the system will not give: the callers do the work, and the
// run is the same, its messages and both reports, whether it builds the
// index or finds it current.
TEST(ReliabilityDeathTest, RefusedThreadsGiveTheSameRun) {
  TempDir alone(false);
  TempDir threaded(false);
  for (const TempDir* dir : {&alone, &threaded}) writeFile(dir->file("anc.ged"), ancestry(65535));
  for (const char* stage : {"building", "index current"}) {
    EXPECT_EXIT(
        {
          WorkerLimit threads(kThreadsOfARun);
          runHereInto(
              threaded.path, {"anc.ged"}, [] { return workerSeam().started > 1; }, threadedRun());
        },
        testing::ExitedWithCode(0), "")
        << stage;
    EXPECT_EXIT(
        {
          workerSeam().refuseThreads = true;
          runHereInto(alone.path, {"anc.ged"}, [] { return workerSeam().refused > 0; });
        },
        testing::ExitedWithCode(0), "")
        << stage;
    EXPECT_EQ(readFile(alone.file("out.txt")), readFile(threaded.file("out.txt"))) << stage;
    for (const char* report : {"pedigree.rpt", "pedigree.ndx"}) {
      EXPECT_TRUE(readFile(alone.file(report)) == readFile(threaded.file(report))) << stage << " " << report;
    }
    for (const TempDir* dir : {&alone, &threaded}) fs::remove(dir->file("out.txt"));
    EXPECT_EQ(listDir(alone.path), listDir(threaded.path)) << stage;
  }
}

}  // namespace
