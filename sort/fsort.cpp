// The sort's memory, the sort pass that cuts the input into sorted runs,
// and the entry point.
//
// Memory, one set for the program (one sort at a time):
//   strPtrs      pointerCapacity record pointers and a 3-byte tail whose
//                second byte is the guard 'U'; a copy of its address is kept
//                to be checked after the sort pass and at release.
//   readBuf1/2   one record each (maxRecordLength + 1); the merge passes
//                keep a record per open run file of their own.
//   stringBuffers  1 to 10 blocks of d + 2 + maxRecordLength bytes; records
//                are packed into the first d bytes, each taking its length
//                as read plus 2, and the byte at offset d is the guard 'U'.
//   heldRuns     with SortSpec::memoryForRuns, the runs kept in memory instead
//                of run files: each run read into a block of its own laid
//                out like the string buffers, then sorted on a thread and
//                packed in sorted order.
// Only the pointers are sorted (with their keys, sort/sortkeys.h); records
// stay where they were read until a held run packs them.
#include "sort/fsort.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/checkedwrite.h"
#include "platform/endrun.h"
#include "platform/heapdump.h"
#include "platform/memblock.h"
#include "platform/workers.h"
#include "sort/sortkeys.h"
#include "sort/tempdir.h"

int runsWritten = 0;
std::vector<HeldRun>& heldRuns = *new std::vector<HeldRun>;

namespace {

// Held with the rest of the sort's memory, one record each.
char* readBuf1 = nullptr;
char* readBuf2 = nullptr;

constexpr int kMaxPointers = 10000;
constexpr int kMinPointers = 201;
constexpr size_t kPointerTail = 3;   // the guard is its second byte
constexpr int kNominalPointerSize = 4;  // bytes per pointer in the message
constexpr int kMaxStringBuffers = 10;
constexpr unsigned kLargestBlock = 65535;  // every block stays below 64 KB
constexpr unsigned kSmallestStringBuffer = 32000;  // the last size tried is at most this
constexpr unsigned char kGuard = 'U';
constexpr unsigned kMaxSortThreads = 8;  // held runs sorted at once, at most
// Where the heap report says the pointer buffer failed.
const char* const kHeapReportSource = "fsort";
constexpr int kHeapReportLine = 973;

struct StringBuffer {
  char* block;
  uint16_t usable;  // d: records lie in block[0 .. d), block[d] is the guard
};

char** strPtrs = nullptr;
char** strPtrsCopy = nullptr;
int pointerCapacity = 0;
int pointerLimit = kMaxPointers;
StringBuffer stringBuffers[kMaxStringBuffers];
int stringBufferCount = 0;

// Run state of the sort pass.
int recordCount = 0;
int bufferIndex = 0;  // string buffer being filled
int fillOffset = 0;   // where the next record goes in it

unsigned char& pointerGuard(char** pointers) {
  return reinterpret_cast<unsigned char*>(pointers)[pointerCapacity * sizeof(char*) + 1];
}

[[noreturn]] void stopSort() {
  removeSortDirectory();
  endRun(255);
}

void allocatePointers() {
  int floor = std::min(kMinPointers, pointerLimit);
  for (pointerCapacity = pointerLimit; pointerCapacity >= floor; --pointerCapacity) {
    void* block = blockAlloc(pointerCapacity * sizeof(char*) + kPointerTail, "strPtrs");
    if (block) {
      strPtrs = static_cast<char**>(block);
      return;
    }
  }
  int err = errno;
  int lastTried = floor;
  fprintf(stderr, "Unable to allocate pointer buf for %u bytes, %u lines\n",
          static_cast<unsigned>(kNominalPointerSize * lastTried + 2),
          static_cast<unsigned>(lastTried - 1));
  sortErrorLine(err);
  heapDump(kHeapReportSource, kHeapReportLine);
  stopSort();
}

// failure: the message, without a line feed, with the record length
char* allocateReadBuffer(const char* tag, const char* failure, uint16_t recordLength) {
  char* block = static_cast<char*>(blockAlloc(recordLength + 1, tag));
  if (!block) {
    int err = errno;
    fprintf(stderr, failure, recordLength);
    sortErrorLine(err);
    stopSort();
  }
  return block;
}

// Takes up to ten string buffers, each as large as can be had: the usable
// size starts at 65535 - 2 * recordLength and drops by recordLength per
// try, the last try being the first at or below 32000.
void allocateStringBuffers(uint16_t recordLength) {
  for (int i = 0; i < kMaxStringBuffers; ++i) {
    unsigned usable = kLargestBlock - 2u * recordLength;
    char* block;
    for (;;) {
      block = static_cast<char*>(blockAlloc(usable + 2 + recordLength, "stringBuf"));
      if (block || usable <= kSmallestStringBuffer) break;
      usable -= recordLength;
    }
    if (!block) {
      if (i > 0) return;
      int err = errno;
      fprintf(stderr, "Unable to allocate string buf of %u bytes", usable);
      sortErrorLine(err);
      stopSort();
    }
    block[usable] = kGuard;
    stringBuffers[i] = StringBuffer{block, static_cast<uint16_t>(usable)};
    stringBufferCount = i + 1;
  }
}

// The records of the current run, reused from run to run.
std::vector<RunRecord> currentRun;
// While runs are held, each is read into a block of its own that the held
// run then keeps: the string buffers one after the other, so that the runs
// are cut where they would be in the string buffers themselves.
std::unique_ptr<char[]> runBlock;
size_t runBlockBytes = 0;
size_t runBlockOffsets[kMaxStringBuffers];
// Whether the runs of this sort pass are kept in memory (heldRuns), and
// the bytes they take.
bool holdingRuns = false;
size_t heldBytes = 0;

// currentRun: the records of the current run in the order read.
void takeCurrentRun() {
  currentRun.resize(recordCount);
  for (int i = 0; i < recordCount; ++i) {
    currentRun[i] = RunRecord{{0, 0}, strPtrs[i], static_cast<uint32_t>(strlen(strPtrs[i]))};
  }
}

// Sorts the records of a run, comparing them through their keys
// (sort/sortkeys.h); with unique set, a record equal to the one before it
// is dropped.
void sortRun(const SortSpec& spec, std::vector<RunRecord>& records) {
  const KeyForm form = keyFormOf(spec.compare);
  for (RunRecord& r : records) r = keyedRecord(form, r.record, r.length);
  std::sort(records.begin(), records.end(), [&spec, form](const RunRecord& a, const RunRecord& b) {
    return compareRunRecords(form, spec.compare, a, b) < 0;
  });
  if (spec.unique && !records.empty()) {
    size_t kept = 1;
    for (size_t i = 1; i < records.size(); ++i) {
      if (!repeatsRecord(form, spec.compareDuplicates, records[i], records[i - 1])) {
        records[kept++] = records[i];
      }
    }
    records.resize(kept);
  }
}

// Copies the texts of run.records, in their order, into a block of their
// own that becomes run.text.
void packTexts(HeldRun& run) {
  size_t textBytes = 0;
  for (const RunRecord& r : run.records) textBytes += r.length + 1;
  auto text = std::make_unique_for_overwrite<char[]>(textBytes);
  char* place = text.get();
  for (RunRecord& r : run.records) {
    memcpy(place, r.record, r.length + 1);
    r.record = place;
    place += r.length + 1;
  }
  run.text = std::move(text);
  run.bytes = textBytes + run.records.size() * sizeof(RunRecord);
}

// Sorts a held run and packs its texts anew in their sorted order, so that
// the merge reads each run front to back.
void sortHeldRun(const SortSpec& spec, HeldRun& run) {
  sortRun(spec, run.records);
  packTexts(run);
}

// Threads sorting held runs, the oldest first.  Never destroyed: a run
// that ends while they work (a read error of the input) leaves them be, as
// it leaves the held runs they work on (heldRuns is never destroyed either).
WorkerGroup& sortThreads = *new WorkerGroup;

// Each held run is sorted as it would have been alone, so the order is the
// same whoever sorts it and when; several at once on threads while the
// input is read on, when the comparisons are the sort's own (hooks of the
// caller may not expect threads).
void sortHeldRunSoon(const SortSpec& spec, HeldRun* run) {
  const bool ownHooks = keyFormOf(spec.compare) != KeyForm::hook &&
                        (!spec.unique || spec.compareDuplicates == compareExact);
  static const unsigned threads = std::min(kMaxSortThreads, std::thread::hardware_concurrency());
  if (!ownHooks || threads < 2) {
    sortHeldRun(spec, *run);
    return;
  }
  if (sortThreads.size() >= threads) {
    sortThreads.threads.front().join();
    sortThreads.threads.erase(sortThreads.threads.begin());
  }
  const size_t before = sortThreads.size();
  startWorkers(sortThreads, 1, [&spec, run](unsigned) { sortHeldRun(spec, *run); });
  if (sortThreads.size() == before) sortHeldRun(spec, *run);  // no thread to be had
}


void writeRunFile(const SortSpec& spec, int number, const std::vector<RunRecord>& records) {
  std::string name = runFileName(number);
  Stream* run = streamOpen(name, "w");
  if (!run) sortOpenFailure(name);
  for (const RunRecord& r : records) spec.writeRecord(run, r.record);
  closeSortFile(run);
}

// The runs held so far go to their run files, and so will every later one.
void stopHoldingRuns(const SortSpec& spec) {
  finishSortingHeldRuns();
  for (size_t i = 0; i < heldRuns.size(); ++i) {
    writeRunFile(spec, static_cast<int>(i), heldRuns[i].records);
  }
  heldRuns.clear();
  heldBytes = 0;
  holdingRuns = false;
}

// The current run becomes the next run file, sorted, or is kept in memory
// while the runs fit there (sorted on a thread).
void writeRun(const SortSpec& spec) {
  takeCurrentRun();
  // While runs are held, the records lie in this block: kept until written.
  std::unique_ptr<char[]> block = std::move(runBlock);
  if (holdingRuns) {
    // Counted: the entries and the texts of its records.
    size_t bytes = currentRun.size() * sizeof(RunRecord);
    for (const RunRecord& r : currentRun) bytes += r.length + 2;
    if (heldRuns.size() < kMaxMergeWays && heldBytes + bytes <= spec.memoryForRuns) {
      heldBytes += bytes;
      heldRuns.push_back(HeldRun{std::move(block), currentRun, bytes});
      sortHeldRunSoon(spec, &heldRuns.back());
      ++runsWritten;
      return;
    }
    stopHoldingRuns(spec);
  }
  sortRun(spec, currentRun);
  writeRunFile(spec, runsWritten, currentRun);
  ++runsWritten;
}

// Where string buffer i begins for the current run.
char* bufferStart(int i) {
  return runBlock ? runBlock.get() + runBlockOffsets[i] : stringBuffers[i].block;
}

void startRun() {
  recordCount = 0;
  bufferIndex = 0;
  fillOffset = 0;
  if (holdingRuns) runBlock = std::make_unique_for_overwrite<char[]>(runBlockBytes);
  strPtrs[0] = bufferStart(0);
}

}  // namespace

void finishSortingHeldRuns() { sortThreads.join(); }

void sortInitSpec(SortSpec& spec) {
  spec.inputName[0] = '\0';
  spec.outputName[0] = '\0';
  spec.compare = nullptr;
  spec.readRecord = nullptr;
  spec.writeRecord = nullptr;
  spec.compareDuplicates = nullptr;
  spec.maxRecordLength = 0;
  spec.unique = 0;
  spec.memoryForRuns = 0;
}

int sortAllocate(SortSpec& spec) {
  if (spec.maxRecordLength == 0) spec.maxRecordLength = kDefaultRecordLength;
  spec.maxRecordLength = std::min(spec.maxRecordLength, kMaxRecordLength);
  if (!spec.compare) spec.compare = compareExact;
  if (!spec.compareDuplicates) spec.compareDuplicates = compareExact;
  if (!spec.readRecord) spec.readRecord = readTextLine;
  if (!spec.writeRecord) spec.writeRecord = writeTextLine;

  recordCount = 0;
  runsWritten = 0;
  bufferIndex = 0;
  fillOffset = 0;
  stringBufferCount = 0;

  allocatePointers();
  readBuf1 = allocateReadBuffer("readBuf1", "Unable to allocate readBuf1 of %u bytes",
                                spec.maxRecordLength);
  readBuf2 = allocateReadBuffer("readBuf2", "Unable to allocate readBuf2 of %u bytes",
                                spec.maxRecordLength);
  allocateStringBuffers(spec.maxRecordLength);

  pointerGuard(strPtrs) = kGuard;
  strPtrsCopy = strPtrs;
  strPtrs[0] = stringBuffers[0].block;
  return 0;
}

// Reads the input into the string buffers and cuts a run when the pointers
// or the string space run out.  The place of every record has room for
// maxRecordLength bytes before the usable end d of its buffer.
void sortPass(const SortSpec& spec) {
  Stream* input = streamOpenWorkFile(spec.inputName, "r");
  if (!input) sortOpenFailure(spec.inputName);
  const int room = spec.maxRecordLength;
  runsWritten = 0;
  heldRuns.clear();
  heldRuns.reserve(kMaxMergeWays);  // no move while threads sort them
  heldBytes = 0;
  holdingRuns = spec.memoryForRuns > 0 && spec.readRecord == readTextLine &&
                spec.writeRecord == writeTextLine;
  runBlockBytes = 0;
  for (int i = 0; i < stringBufferCount; ++i) {
    runBlockOffsets[i] = runBlockBytes;
    runBlockBytes += stringBuffers[i].usable + 2 + room;
  }
  startRun();
  for (;;) {
    int n = spec.readRecord(input, strPtrs[recordCount], room);
    if (n == 0) break;
    fillOffset += n + 2;
    if (fillOffset + room + 2 >= stringBuffers[bufferIndex].usable) {
      ++bufferIndex;
      fillOffset = 0;
    }
    bool allBuffersUsed = bufferIndex == stringBufferCount;
    strPtrs[recordCount + 1] = allBuffersUsed ? nullptr : bufferStart(bufferIndex) + fillOffset;
    ++recordCount;
    bool lastBufferFull = bufferIndex == stringBufferCount - 1 &&
                          fillOffset + room + 10 >= stringBuffers[bufferIndex].usable;
    if (recordCount + 1 >= pointerCapacity || allBuffersUsed || lastBufferFull) {
      writeRun(spec);
      startRun();
    }
  }
  if (recordCount > 0) writeRun(spec);
  runBlock.reset();  // the one a run that did not come took
  finishSortingHeldRuns();
  streamClose(input);
}

namespace {

// Frees every block the sort holds (freeing what is not held does nothing).
void freeSortMemory() {
  finishSortingHeldRuns();
  blockFree(readBuf1);
  blockFree(readBuf2);
  blockFree(strPtrs);
  readBuf1 = readBuf2 = nullptr;
  strPtrs = strPtrsCopy = nullptr;
  for (int i = 0; i < stringBufferCount; ++i) blockFree(stringBuffers[i].block);
  stringBufferCount = 0;
  heldRuns = std::vector<HeldRun>();
  currentRun = {};
  runBlock.reset();
}

}  // namespace

int sortRelease() {
  if (strPtrs) {
    if (strPtrs != strPtrsCopy) fputs("strPtrs modified 2\n", stderr);
    if (pointerGuard(strPtrsCopy) != kGuard) fputs("failed sanity test 3\n", stderr);
  }
  for (int i = 0; i < stringBufferCount; ++i) {
    const StringBuffer& buffer = stringBuffers[i];
    if (static_cast<unsigned char>(buffer.block[buffer.usable]) != kGuard) {
      fprintf(stderr, "failed sanity test 4 in buf %d\n", i);
      stopSort();
    }
  }
  freeSortMemory();
  return 0;
}

int sortFile(SortSpec& spec) {
  sortTempPrefix(spec);
  sortAllocate(spec);
  sortPass(spec);
  if (strPtrs != strPtrsCopy) fputs("strPtrs modified 1\n", stderr);
  if (pointerGuard(strPtrsCopy) != kGuard) fputs("failed sanity test 1\n", stderr);
  mergePasses(spec);
  sortRelease();
  removeSortDirectory();
  return 0;
}

int readTextLine(Stream* s, char* place, int maxRecordLength) {
  int n = streamReadLine(s, place, maxRecordLength);
  if (n > 0 && place[n - 1] == '\n') place[n - 1] = '\0';
  return n;
}

int writeTextLine(Stream* s, const char* record) {
  streamPutLine(s, record);
  return 1;
}

void sortErrorLine(int err) { fprintf(stderr, "Error = %d  %s\n", err, strerror(err)); }

void sortOpenFailure(const std::string& name) {
  int err = errno;
  fprintf(stderr, "Unable to open %s\n", name.c_str());
  sortErrorLine(err);
  stopSort();
}

void closeSortFile(Stream* s) {
  std::string name = streamName(s);
  if (streamClose(s) == 0) return;
  removeSortDirectory();
  writeFailure(name);
}

void resetSortForNextRun() {
  freeSortMemory();
  recordCount = runsWritten = bufferIndex = fillOffset = 0;
  removeSortDirectory();
}

void limitPointerCapacity(int capacity) {
  pointerLimit = capacity > 0 ? std::max(capacity, 2) : kMaxPointers;
}
