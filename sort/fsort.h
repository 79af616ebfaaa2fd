// External sort of a text file of lines in bounded memory: sorted runs in
// run files, merged into the output.
//
// Call order: sortInitSpec; set inputName, outputName, compare, unique and
// whatever else is needed; make a NameSort of that SortSpec; sortFile.  Every
// failure prints its message and the error line "Error = %d  %s\n" on
// standard error and ends the run with status 255.  The NameSort owns all
// the sort holds (its memory, the threads sorting held runs, its private
// directory with the run files) and lets it go when it is destroyed, also
// when a failure unwinds past it: its threads are stopped and joined, then
// the directory is removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "platform/workers.h"
#include "sort/sortkeys.h"
#include "sort/tempdir.h"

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
  // merged from there; past that, every run goes to its run file.  An
  // input it holds whole, whose records compare equal only where they are
  // the same bytes, is sorted at once without runs.  The output is the
  // same either way.  Taken only with the default read and
  // write hooks (a held run gives its records back as its file would).
  uint32_t memoryForRuns;
  // Test seam: the search for the pointer buffer starts at this many
  // entries instead of 10000 and may end below the usual 201, so that a
  // small input gives several runs (a run holds pointerLimit - 1 records,
  // pointerLimit at least 2).  0: the usual.
  int pointerLimit;
  // The most held runs sorted on threads at once; 0: one per CPU besides
  // the run's own, at most 8; 1: every run is sorted on the run's thread.
  // The output is the same for every count.
  unsigned sortThreads;
};

constexpr uint16_t kDefaultRecordLength = 134;
// The largest room for a record; a larger maxRecordLength is cut to it.
constexpr uint16_t kMaxRecordLength = 1024;

// Empty names, null hooks, every number 0.
void sortInitSpec(SortSpec& spec);

// The most runs merged at once (sort/merge.cpp).
constexpr size_t kMaxMergeWays = 64;
constexpr int kMaxStringBuffers = 10;

// A run held in memory: its records in run order (repeats dropped as for
// its file), their texts in text.
struct HeldRun {
  std::unique_ptr<char[]> text;
  std::vector<RunRecord> records;
  size_t bytes;  // of text and records
};

struct StringBuffer {
  char* block;
  uint16_t usable;  // d: records lie in block[0 .. d), block[d] is the guard
};

// One sort: its spec, its memory (sort/fsort.cpp tells the layout), the
// state of its sort pass, its held runs and the threads sorting them, and
// the directory of its run files.
struct NameSort {
  explicit NameSort(const SortSpec& spec);
  ~NameSort();
  NameSort(const NameSort&) = delete;
  NameSort& operator=(const NameSort&) = delete;

  SortSpec spec;  // with its defaults filled in by sortAllocate
  SortDirectory directory;
  // Runs the sort pass wrote; the last of them is runsWritten - 1.
  int runsWritten = 0;
  // Runs 0 .. runsWritten - 1 when the sort pass held them all in memory;
  // empty when they are in run files.  Never reallocated while threads sort
  // its runs (reserved for kMaxMergeWays).
  std::vector<HeldRun> heldRuns;

  // Memory, held from sortAllocate to sortRelease (or the destructor).
  char* readBuf1 = nullptr;
  char* readBuf2 = nullptr;
  char** strPtrs = nullptr;
  char** strPtrsCopy = nullptr;  // checked against strPtrs
  int pointerCapacity = 0;
  StringBuffer stringBuffers[kMaxStringBuffers] = {};
  int stringBufferCount = 0;

  // The sort pass.
  int recordCount = 0;
  int bufferIndex = 0;  // string buffer being filled
  int fillOffset = 0;   // where the next record goes in it
  // The records of the current run, reused from run to run.
  std::vector<RunRecord> currentRun;
  // While runs are held, each is read into a block of its own that the
  // held run then keeps: the string buffers one after the other, so that
  // the runs are cut where they would be in the string buffers themselves.
  std::unique_ptr<char[]> runBlock;
  size_t runBlockBytes = 0;
  size_t runBlockOffsets[kMaxStringBuffers] = {};
  // Whether the runs of this sort pass are kept in memory (heldRuns), and
  // the bytes they take.
  bool holdingRuns = false;
  size_t heldBytes = 0;

  // Set when the sort is let go: a thread that has not begun its run
  // leaves it.
  std::atomic<bool> stopping{false};
  // A thread that could not get the memory to pack its run: the run's
  // thread turns it into std::bad_alloc once it has joined them.
  std::atomic<bool> threadFailed{false};
  // Threads sorting held runs, the oldest first; the last member, so that
  // it is joined before anything they use goes.
  WorkerGroup sortThreads;
};

// Sorts sort.spec's inputName into its outputName.  Returns 0; every
// failure ends the run.
int sortFile(NameSort& sort);

// The steps of sortFile.
// Fills in the defaults and allocates the sort's memory.  Returns 0.
int sortAllocate(NameSort& sort);
// Cuts the input into sorted runs 0 .. runsWritten - 1: run files, or runs
// held in memory.
void sortPass(NameSort& sort);
// Merges the runs into the output in the order that merging them pairwise
// gives (sort/merge.cpp), removing every run file.  Returns 0.
int mergePasses(NameSort& sort);
// Deletes a run file; a failure is reported and its error number returned.
int removeRunFile(const std::string& name);
// Checks the guard bytes and frees the sort's memory.  Returns 0.
int sortRelease(NameSort& sort);

// Default hooks.
// compareExact (sort/sortkeys.h).
// Reads at most maxRecordLength - 1 characters, stopping after a line feed,
// which is replaced by the terminating zero.  Returns the characters read,
// the line feed included; a longer line arrives as several records.
int readTextLine(Stream* s, char* place, int maxRecordLength);
// Writes the record and a line feed; returns 1.
int writeTextLine(Stream* s, const char* record);

// Shared by the sort pass and the merge passes.
// Prints "Error = %d  %s\n" for the error number err.
void sortErrorLine(int err);
// Prints "Unable to open %s\n" and the error line for errno, then ends the
// run with status 255 (the sort's owner removes its run files).
[[noreturn]] void sortOpenFailure(const std::string& name);
// Opens the output anew, as a work file: whatever stood at its name is
// removed first, and it is removed at a signal until its owner drops it.
// An empty outputName is standard output.
Stream* openSortOutput(const SortSpec& spec);
// Closes a file the sort wrote; one that could not be written completely
// ends the run with "Unable to write to %s\n".
void closeSortFile(Stream* s);
