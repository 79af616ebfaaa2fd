// The directory of the sort's run files.
//
// It is chosen anew at the start of every sort: the first of the variables
// "TMP", "tmp", "TEMP", "temp" that is defined (even with an empty value),
// else "/tmp".  A path that cannot be examined, or that is too long for a
// run-file name of kRunFileNameSize bytes, is reported by four lines on
// standard error and the current directory is used instead.
//
// When the first run file is needed, the sort makes a private directory (mode
// 0700, a fresh unpredictable name), and all run files go there:
//
//     <tempDir>sortXXXXXX/S<run number in hex>.TMP
//
// The private directory is removed with whatever is left in it when the
// sort ends, and by its owner's destructor when a failure ends the run
// during the sort (a signal removes it through the clean-up list).
#pragma once

#include <cstddef>
#include <string>

constexpr const char* kDefaultTempDir = "/tmp";
// A run-file name, its terminating zero included, fits in this many bytes.
constexpr size_t kRunFileNameSize = 80;

// The run-file directory of one sort.
struct SortDirectory {
  SortDirectory() = default;
  SortDirectory(const SortDirectory&) = delete;
  SortDirectory& operator=(const SortDirectory&) = delete;
  ~SortDirectory();

  // "" for the current directory, else a usable directory path and "/".
  std::string tempDir;
  // The beginning of every run-file name: the private directory and "/S".
  std::string tempPrefix;
  // The private directory, empty until the first run file is named; run
  // file names given so far: 0 .. runFilesNamed - 1.
  std::string privateDir;
  int runFilesNamed = 0;
};

// The directory for run files, chosen from the environment: "" for the
// current directory, else a usable directory path and "/"; with report
// set, an unusable directory is reported.
std::string chooseTempDir(bool report);
// Chooses the directory (reporting), after removing the private directory
// of an earlier sort of it.  The private directory is made in it by the
// first runFileName, and tempPrefix set then; a private directory that
// cannot be made ends the run.
void sortTempPrefix(SortDirectory& directory);
// The name of run file number run: tempPrefix, run in lower-case hex
// without leading zeros, ".TMP" (run 10 is ".../Sa.TMP", run 16 ".../S10.TMP").
std::string runFileName(SortDirectory& directory, int run);
// Removes the private directory and any file left in it; nothing when the
// sort has none.
void removeSortDirectory(SortDirectory& directory);
