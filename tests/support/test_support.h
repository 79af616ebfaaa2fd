// Shared helpers of the test suite.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A fresh temporary directory, removed with everything in it at the end of
// its scope.  While `enter` is on, it is also the current directory.
struct TempDir {
  explicit TempDir(bool enter = true);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }

 private:
  std::string previous;
};

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or -1 when the program did not exit normally
};

// Runs the built program with args in directory dir, no standard input, and
// the environment changed by env entries "NAME=value" (or "NAME" to unset).
RunResult runPedigree(const std::vector<std::string>& args, const std::string& dir,
                      const std::vector<std::string>& env = {});
// Runs the program's run sequence in this process (for tests that set a
// seam first) and ends the process with its status; standard output goes
// to standard error.
[[noreturn]] void runInThisProcess(std::vector<std::string> args);
// Runs body as the top of a run does (runAtTop) and, when a failure ends it,
// ends the process with the run's status: for death tests of the modules.
void endsAsARun(const std::function<void()>& body);
#define EXPECT_RUN_EXIT(statement, predicate, regex) \
  EXPECT_EXIT(endsAsARun([&] { statement; }), predicate, regex)
// The outcome of a run on one GEDCOM file and the two reports it wrote.
struct ReportsOfRun {
  RunResult result;
  std::string report;  // pedigree.rpt
  std::string names;   // pedigree.ndx
};
// Runs the program with args on gedcomText, written as f.ged into a fresh
// directory.
ReportsOfRun runOnGedcom(const std::string& gedcomText, const std::vector<std::string>& args = {});
// Any program, the same way.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, const std::vector<std::string>& env = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Each line followed by "\n".
std::string joinLines(const std::vector<std::string>& lines);
// The four bytes of v, least significant first: a field of the index files.
std::string le32(int32_t v);
// Files of the process may not grow past size bytes; a write beyond fails
// as on a full disk.
void limitFileSize(rlim_t size);
// Turns "\n" into "\r\n": the on-disk form of a text file.
std::string crlf(const std::string& text);
// UTF-8 text in UTF-16 with its byte order mark, in either byte order.
std::string utf16Of(const std::string& utf8, bool bigEndian);
// Path of a file of the source tree, such as "examples/family.ged".
std::string sourcePath(const std::string& relative);
// The value of SOURCE_DATE_EPOCH that fixes the program's clock at noon
// (UTC) of that day.  The suite runs with the clock at 15 June 2026 unless
// SOURCE_DATE_EPOCH is set from outside.
long long epochOfDay(int day, int month, int year);
// A report fixture of tests/fixtures with today's date where it has
// "@TODAY@" (the date field runs from column 59 to the chart number at
// column 116); its line ends stay LF.
std::string reportFixture(const std::string& fixture);
// The folder of real exported GEDCOM files beside the project
// ("../shared/data", or "../../shared/data" from a work tree in a folder
// beside it), or "" when it is absent: tests that use it skip then.
std::string sharedDataDir();
// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& dir);

// While it lives, the pools of this process may run n threads at once,
// whatever CPUs the machine gives it (the budget of platform/workers.h): a
// test that asks a module for n workers gets them on one CPU too.
struct WorkerLimit {
  explicit WorkerLimit(unsigned n);
  ~WorkerLimit();
  WorkerLimit(const WorkerLimit&) = delete;
  WorkerLimit& operator=(const WorkerLimit&) = delete;
  unsigned before;
};

// One chart sheet of a report, its rows without their CR LF.
struct Sheet {
  std::vector<std::string> rows;
};
// Cuts a chart report into its sheets: printer set-up, rows ending in CR LF,
// printer reset, form feed.  Row 0 of every sheet is empty, so the first
// CR LF ends the printer set-up.  A report that does not end with a form
// feed, or a page without rows, is a test failure.
std::vector<Sheet> sheetsOf(const std::string& report);
