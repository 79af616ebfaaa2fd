// External sort of a text file of lines in bounded memory: sorted runs in
// run files, merged into the output.
//
// Call order: sortInitSpec; set inputName, outputName, compare, unique and
// whatever else is needed; sortFile.  Every failure prints its message and
// the error line "Error = %d  %s\n" on standard error, removes the sort's
// run files and ends the run with status 255.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "sort/sortkeys.h"

// Reads the next record into place (room for maxRecordLength bytes);
// returns the number of characters read, 0 at the end of the input.
using ReadHook = int (*)(Stream* s, char* place, int maxRecordLength);
// Writes one record; returns nonzero.
using WriteHook = int (*)(Stream* s, const char* record);

struct SortSpec {
  char inputName[128];
  char outputName[128];  // empty: standard output
  CompareHook compare;   // null: compareExact
  ReadHook readRecord;   // null: readTextLine
  WriteHook writeRecord;  // null: writeTextLine
  CompareHook compareDuplicates;  // 0 = repeat; null: compareExact
  uint16_t maxRecordLength;  // room for one record as read; 0: 134
  uint16_t unique;           // nonzero: drop records repeating the one before
  // Nonzero: sorted runs are kept in memory instead of run files while they
  // take at most this many bytes and number at most kMaxMergeWays, and are
  // merged from there; past that, every run goes to its run file.  The
  // output is the same either way.  Taken only with the default read and
  // write hooks (a held run gives its records back as its file would).
  uint32_t memoryForRuns;
};

constexpr uint16_t kDefaultRecordLength = 134;
// The largest room for a record; a larger maxRecordLength is cut to it.
constexpr uint16_t kMaxRecordLength = 1024;

// Empty names, null hooks, maxRecordLength, unique and memoryForRuns 0.
void sortInitSpec(SortSpec& spec);
// Sorts inputName into outputName.  Returns 0; every failure ends the run.
int sortFile(SortSpec& spec);

// The steps of sortFile.
// Fills in the defaults and allocates the sort's memory.  Returns 0.
int sortAllocate(SortSpec& spec);
// Cuts the input into sorted run files 0 .. runsWritten - 1.
void sortPass(const SortSpec& spec);
// Merges the run files into the output in the order that merging them
// pairwise gives (sort/merge.cpp), removing every run file.  Returns 0.
int mergePasses(const SortSpec& spec);
// Deletes a run file; a failure is reported and its error number returned.
int removeRunFile(const std::string& name);
// Checks the guard bytes and frees the sort's memory.  Returns 0.
int sortRelease();

// Default hooks.
// compareExact (sort/sortkeys.h).
// Reads at most maxRecordLength - 1 characters, stopping after a line feed,
// which is replaced by the terminating zero.  Returns the characters read,
// the line feed included; a longer line arrives as several records.
int readTextLine(Stream* s, char* place, int maxRecordLength);
// Writes the record and a line feed; returns 1.
int writeTextLine(Stream* s, const char* record);

// Shared by the sort pass and the merge passes.
// Runs the last sort pass wrote; the last of them is runsWritten - 1.
extern int runsWritten;
// The most runs merged at once (sort/merge.cpp).
constexpr size_t kMaxMergeWays = 64;

// A run held in memory: its records in run order (repeats dropped as for
// its file), their texts in text.
struct HeldRun {
  std::unique_ptr<char[]> text;
  std::vector<RunRecord> records;
  size_t bytes;  // of text and records
};
// Runs 0 .. runsWritten - 1 when the last sort pass held them all in
// memory; empty when they are in run files.
extern std::vector<HeldRun>& heldRuns;
// Prints "Error = %d  %s\n" for the error number err.
void sortErrorLine(int err);
// Prints "Unable to open %s\n" and the error line for errno, then stops
// the sort: its run files are removed and the run ends with status 255.
[[noreturn]] void sortOpenFailure(const std::string& name);
// Closes a file the sort wrote; one that could not be written completely
// stops the sort with "Unable to write to %s\n".
void closeSortFile(Stream* s);

// Frees whatever memory a sort that ended early still holds, unchecked, and
// removes its private directory: the start state, for a harness that runs
// the program again in the same process.
void resetSortForNextRun();
// Waits for the threads sorting held runs (a run that ends early).
void finishSortingHeldRuns();

// Test seam: the search for the pointer buffer starts at capacity entries
// instead of 10000 and may end below the usual 201, so that a small input
// gives several runs (a run holds capacity - 1 records).  0 restores it.
void limitPointerCapacity(int capacity);
