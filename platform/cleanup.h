// Files a run removes when it ends early: the list is fixed before the
// files are made, so that a signal handler can remove them with system
// calls alone (no allocation, no stdio).
//
// An entry is removed
//   - always (atEveryEnd): at every early end through endRun and at a
//     signal.  For files that must never outlive the run that makes them:
//     a partial index, the sort's private directory.
//   - at a signal only: the work files.  A run that stops on a failure it
//     reports leaves them on disk, as the failure left them.
//
// Paths are relative to the current directory, which a run never changes.
// A directory entry names a directory made by the run, which holds
// numbered files "<prefix><n in lower-case hex><suffix>": at clean-up the
// numbered files below the count given are removed by their names first
// (so that a directory that cannot be listed still empties), then anything
// else a listing finds, then the directory.
#pragma once

#include <string>

constexpr int kMaxCleanupEntries = 16;

// Adds path to the list; a path already listed is not listed twice.  A
// path too long for the list's fixed room is not listed (false).
bool addCleanupFile(const std::string& path, bool atEveryEnd);
bool addCleanupDirectory(const std::string& path, const std::string& filePrefix,
                         const std::string& fileSuffix);
// The numbered run files of a listed directory: 0 .. count - 1.
void setCleanupFileCount(const std::string& directory, int count);
// The path no longer needs removing (it was removed or renamed).
void dropCleanup(const std::string& path);
// Removes the file (removeFile's result) and drops it from the list: a
// work file the run is done with.
int removeListedFile(const std::string& path);
// Removes a listed path now, as a clean-up would, and drops it.
void removeNow(const std::string& path);
// Empties the list (a harness running the program again).
void clearCleanupList();

// Removes the entries marked atEveryEnd; endRun calls it.
void cleanUpAtEnd();

// For the program itself, once at start: SIGINT, SIGTERM, SIGHUP and
// SIGPIPE remove every entry and then end the process by that signal;
// SIGXFSZ is ignored, so that a file size limit is a failed write.  (Memory
// that cannot be had throws std::bad_alloc, which the top of the run turns
// into "Out of memory\n" on standard error and status 255.)
void installRunGuards();
