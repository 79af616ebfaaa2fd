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
// sort ends, also when it stops on a failure it reports.
#pragma once

#include <cstddef>
#include <string>

#include "sort/fsort.h"

constexpr const char* kDefaultTempDir = "/tmp";
// A run-file name, its terminating zero included, fits in this many bytes.
constexpr size_t kRunFileNameSize = 80;

// "" for the current directory, else a usable directory path and "/".
extern std::string tempDir;
// The beginning of every run-file name: the private directory and "/S".
extern std::string tempPrefix;

// Sets tempDir; with report set, an unusable directory is reported.
void chooseTempDir(bool report);
// Chooses the directory (reporting).  The private directory is made in it
// by the first runFileName, and tempPrefix set then; a private directory
// that cannot be made ends the run.
void sortTempPrefix(const SortSpec& spec);
// The name of run file number run: tempPrefix, run in lower-case hex
// without leading zeros, ".TMP" (run 10 is ".../Sa.TMP", run 16 ".../S10.TMP").
std::string runFileName(int run);
// Removes the private directory and any file left in it; nothing when the
// sort has none.
void removeSortDirectory();
