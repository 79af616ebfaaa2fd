// The sort's memory, the sort pass that cuts the input into sorted runs,
// and the entry point.
//
// Memory, one set for each sort (a NameSort holds it):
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
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform/checkedwrite.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/heapdump.h"
#include "platform/memblock.h"
#include "platform/workers.h"
#include "sort/sortkeys.h"
#include "sort/tempdir.h"

namespace {

constexpr int kMaxPointers = 10000;
constexpr int kMinPointers = 201;
constexpr size_t kPointerTail = 3;   // the guard is its second byte
constexpr int kNominalPointerSize = 4;  // bytes per pointer in the message
constexpr unsigned kLargestBlock = 65535;  // every block stays below 64 KB
constexpr unsigned kSmallestStringBuffer = 32000;  // the last size tried is at most this
constexpr unsigned char kGuard = 'U';
constexpr unsigned kMaxSortThreads = 8;  // held runs sorted at once, at most
// Where the heap report says the pointer buffer failed.
const char* const kHeapReportSource = "fsort";
constexpr int kHeapReportLine = 973;

unsigned char& pointerGuard(const NameSort& sort, char** pointers) {
  return reinterpret_cast<unsigned char*>(pointers)[sort.pointerCapacity * sizeof(char*) + 1];
}

int pointerLimitOf(const SortSpec& spec) {
  return spec.pointerLimit > 0 ? std::max(spec.pointerLimit, 2) : kMaxPointers;
}

char** allocatePointerBlock(int capacity) {
  return static_cast<char**>(blockAlloc(capacity * sizeof(char*) + kPointerTail, "strPtrs"));
}

void allocatePointers(NameSort& sort) {
  const int limit = pointerLimitOf(sort.spec);
  const int floor = std::min(kMinPointers, limit);
  for (sort.pointerCapacity = limit; sort.pointerCapacity >= floor; --sort.pointerCapacity) {
    if ((sort.strPtrs = allocatePointerBlock(sort.pointerCapacity))) return;
  }
  int err = errno;
  int lastTried = floor;
  fprintf(stderr, "Unable to allocate pointer buf for %u bytes, %u lines\n",
          static_cast<unsigned>(kNominalPointerSize * lastTried + 2),
          static_cast<unsigned>(lastTried - 1));
  sortErrorLine(err);
  heapDump(kHeapReportSource, kHeapReportLine);
  endRun(255);
}

// failure: the message, without a line feed, with the record length
char* allocateReadBuffer(const char* tag, const char* failure, uint16_t recordLength) {
  char* block = static_cast<char*>(blockAlloc(recordLength + 1, tag));
  if (!block) {
    int err = errno;
    fprintf(stderr, failure, recordLength);
    sortErrorLine(err);
    endRun(255);
  }
  return block;
}

// Takes up to ten string buffers, each as large as can be had: the usable
// size starts at 65535 - 2 * recordLength and drops by recordLength per
// try, the last try being the first at or below 32000.
void allocateStringBuffers(NameSort& sort, uint16_t recordLength) {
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
      endRun(255);
    }
    block[usable] = kGuard;
    sort.stringBuffers[i] = StringBuffer{block, static_cast<uint16_t>(usable)};
    sort.stringBufferCount = i + 1;
  }
}

// With the sort's own reader every record is at least one byte of the
// input, so an input of n bytes gives at most n records, which take at
// most 3n bytes of string space (each its length and 2).  An input that
// one string buffer of the usual size holds gets one buffer and the
// pointers of its own size instead: a single run, as the usual memory
// would give.  When even that memory cannot be had, the usual search
// follows, with its messages.
bool allocateForSmallInput(NameSort& sort) {
  const SortSpec& spec = sort.spec;
  FileStatus input;
  if (spec.readRecord != readTextLine || !fileStatus(spec.inputName, input) ||
      !input.isRegularFile || input.size > kLargestBlock) {
    return false;
  }
  const uint16_t room = spec.maxRecordLength;
  // Past the records: room for one more read and the margin that keeps
  // the buffer from counting as full (sortPass).
  const int64_t usable = 3 * input.size + room + 16;
  if (usable > kLargestBlock - 2 * room) return false;
  const int capacity =
      static_cast<int>(std::min<int64_t>(pointerLimitOf(spec), input.size + 2));
  char** pointers = allocatePointerBlock(capacity);
  char* block = pointers ? static_cast<char*>(blockAlloc(usable + 2 + room, "stringBuf")) : nullptr;
  if (!block) {
    blockFree(pointers);
    return false;
  }
  sort.strPtrs = pointers;
  sort.pointerCapacity = capacity;
  block[usable] = kGuard;
  sort.stringBuffers[0] = StringBuffer{block, static_cast<uint16_t>(usable)};
  sort.stringBufferCount = 1;
  return true;
}

// currentRun: the records of the current run in the order read.
void takeCurrentRun(NameSort& sort) {
  sort.currentRun.resize(sort.recordCount);
  for (int i = 0; i < sort.recordCount; ++i) {
    const char* record = sort.strPtrs[i];
    sort.currentRun[i] = RunRecord{{0, 0}, record, static_cast<uint32_t>(strlen(record))};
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

// A thread's failure becomes the run's once the threads are joined.
void checkSortThreads(NameSort& sort) {
  if (sort.threadFailed.exchange(false)) throw std::bad_alloc();
}

// Waits for every thread sorting a held run.
void joinSortThreads(NameSort& sort) {
  sort.sortThreads.join();
  checkSortThreads(sort);
}

// Each held run is sorted as it would have been alone, so the order is the
// same whoever sorts it and when; several at once on threads while the
// input is read on, when the comparisons are the sort's own (hooks of the
// caller may not expect threads).  A thread touches its own run alone,
// and the sort's SortSpec, which stays as it is until the threads are
// joined.
void sortHeldRunSoon(NameSort& sort, HeldRun* run) {
  const SortSpec& spec = sort.spec;
  const bool ownHooks = keyFormOf(spec.compare) != KeyForm::hook &&
                        (!spec.unique || spec.compareDuplicates == compareExact);
  // The run's thread reads on meanwhile: it takes one of the CPUs.
  const unsigned threads = spec.sortThreads == 1 ? 0
                           : spec.sortThreads  ? spec.sortThreads
                                               : std::min(kMaxSortThreads, usableCpus() - 1);
  if (!ownHooks || threads == 0) {
    sortHeldRun(spec, *run);
    return;
  }
  if (sort.sortThreads.size() >= threads) {
    sort.sortThreads.threads.front().join();
    sort.sortThreads.threads.erase(sort.sortThreads.threads.begin());
    checkSortThreads(sort);
  }
  const size_t before = sort.sortThreads.size();
  NameSort* owner = &sort;
  startWorkers(sort.sortThreads, 1, [owner, run](unsigned) {
    if (owner->stopping.load(std::memory_order_relaxed)) return;
    try {
      sortHeldRun(owner->spec, *run);
    } catch (const std::bad_alloc&) {
      owner->threadFailed = true;
    }
  });
  if (sort.sortThreads.size() == before) sortHeldRun(spec, *run);  // no thread to be had
}

void writeRunFile(NameSort& sort, int number, const std::vector<RunRecord>& records) {
  std::string name = runFileName(sort.directory, number);
  Stream* run = streamOpen(name, "w");
  if (!run) sortOpenFailure(name);
  for (const RunRecord& r : records) sort.spec.writeRecord(run, r.record);
  closeSortFile(run);
}

// The runs held so far go to their run files, and so will every later one.
void stopHoldingRuns(NameSort& sort) {
  joinSortThreads(sort);
  for (size_t i = 0; i < sort.heldRuns.size(); ++i) {
    writeRunFile(sort, static_cast<int>(i), sort.heldRuns[i].records);
  }
  sort.heldRuns.clear();
  sort.heldBytes = 0;
  sort.holdingRuns = false;
}

// The current run becomes the next run file, sorted, or is kept in memory
// while the runs fit there (sorted on a thread; the last run on the
// calling thread, which would only wait for it).
void writeRun(NameSort& sort, bool last) {
  takeCurrentRun(sort);
  // While runs are held, the records lie in this block: kept until written.
  std::unique_ptr<char[]> block = std::move(sort.runBlock);
  if (sort.holdingRuns) {
    // Counted: the entries and the texts of its records.
    size_t bytes = sort.currentRun.size() * sizeof(RunRecord);
    for (const RunRecord& r : sort.currentRun) bytes += r.length + 2;
    if (sort.heldRuns.size() < kMaxMergeWays && sort.heldBytes + bytes <= sort.spec.memoryForRuns) {
      assert(sort.heldRuns.size() < sort.heldRuns.capacity());  // no move under the threads
      sort.heldBytes += bytes;
      sort.heldRuns.push_back(HeldRun{std::move(block), sort.currentRun, bytes});
      if (last) {
        sortHeldRun(sort.spec, sort.heldRuns.back());
      } else {
        sortHeldRunSoon(sort, &sort.heldRuns.back());
      }
      ++sort.runsWritten;
      return;
    }
    stopHoldingRuns(sort);
  }
  sortRun(sort.spec, sort.currentRun);
  writeRunFile(sort, sort.runsWritten, sort.currentRun);
  ++sort.runsWritten;
}

// Where string buffer i begins for the current run.
char* bufferStart(NameSort& sort, int i) {
  return sort.runBlock ? sort.runBlock.get() + sort.runBlockOffsets[i] : sort.stringBuffers[i].block;
}

void startRun(NameSort& sort) {
  sort.recordCount = 0;
  sort.bufferIndex = 0;
  sort.fillOffset = 0;
  if (sort.holdingRuns) sort.runBlock = std::make_unique_for_overwrite<char[]>(sort.runBlockBytes);
  sort.strPtrs[0] = bufferStart(sort, 0);
}

// Frees every block the sort holds (freeing what is not held does nothing);
// its threads are joined first.
void freeSortMemory(NameSort& sort) {
  blockFree(sort.readBuf1);
  blockFree(sort.readBuf2);
  blockFree(sort.strPtrs);
  sort.readBuf1 = sort.readBuf2 = nullptr;
  sort.strPtrs = sort.strPtrsCopy = nullptr;
  for (int i = 0; i < sort.stringBufferCount; ++i) blockFree(sort.stringBuffers[i].block);
  sort.stringBufferCount = 0;
  sort.heldRuns = std::vector<HeldRun>();
  sort.currentRun = {};
  sort.runBlock.reset();
}

// The key's byte at depth of a record (its end, and past it: 0).
unsigned keyByte(KeyForm form, const RunRecord& r, size_t depth) {
  if (depth < kKeyPrefixBytes) {
    return static_cast<unsigned>(r.prefix[depth / 8] >> (56 - 8 * (depth % 8))) & 0xff;
  }
  if (depth >= r.length) return 0;
  unsigned c = static_cast<unsigned char>(r.record[depth]);
  return form == KeyForm::caseFolded && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Orders the count records by their keys, whose first depth bytes are
// equal for all of them: by one byte at a time through spare (as many
// places) while the range is large, else by the comparison itself.
void sortByKeyBytes(KeyForm form, CompareHook compare, RunRecord* records, RunRecord* spare,
                    size_t count, size_t depth) {
  constexpr size_t kSmallRange = 64;
  constexpr size_t kDeepest = 64;  // keys alike for longer are few: compared whole
  for (;;) {
    if (count <= kSmallRange || depth == kDeepest) {
      std::sort(records, records + count, [form, compare](const RunRecord& a, const RunRecord& b) {
        return compareRunRecords(form, compare, a, b) < 0;
      });
      return;
    }
    uint32_t starts[257] = {};
    for (size_t i = 0; i < count; ++i) ++starts[keyByte(form, records[i], depth) + 1];
    // A byte all of them share: on to the next, nothing moved.  Byte 0,
    // the end of every key: they are equal.
    const unsigned first = keyByte(form, records[0], depth);
    if (starts[first + 1] == count) {
      if (first == 0) return;
      ++depth;
      continue;
    }
    for (size_t b = 1; b <= 256; ++b) starts[b] += starts[b - 1];
    uint32_t next[256];
    std::copy(starts, starts + 256, next);
    for (size_t i = 0; i < count; ++i) spare[next[keyByte(form, records[i], depth)]++] = records[i];
    std::copy(spare, spare + count, records);
    for (size_t b = 1; b < 256; ++b) {
      const size_t size = starts[b + 1] - starts[b];
      if (size > 1) {
        sortByKeyBytes(form, compare, records + starts[b], spare + starts[b], size, depth + 1);
      }
    }
    return;
  }
}

// Whether two neighbours that the comparison finds equal are the same
// bytes: only then is their order of no account.
bool sameBytes(const RunRecord& a, const RunRecord& b) {
  return a.length == b.length && memcmp(a.record, b.record, a.length) == 0;
}

// The usual sort cuts its input into runs, sorts each and merges them, and
// where the comparison finds records equal their order comes from that
// cutting and from the sort of each run.  Where no two records are equal
// but for the same bytes, the output is simply the records in order, each
// once with unique set: an input the memory for runs holds whole is then
// sorted at once, in memory, with the same output.  False when the input
// is not such an input, or holds records of the reader's whole width
// (whose line feeds come back as records of their own): then nothing was
// written, and the usual sort follows.
bool sortWhole(NameSort& sort) {
  const SortSpec& spec = sort.spec;
  const KeyForm form = keyFormOf(spec.compare);
  FileStatus input;
  if (spec.memoryForRuns == 0 || spec.pointerLimit != 0 || form == KeyForm::hook ||
      spec.compareDuplicates != compareExact || spec.readRecord != readTextLine ||
      spec.writeRecord != writeTextLine || !fileStatus(spec.inputName, input) ||
      !input.isRegularFile || input.size <= 0 ||
      static_cast<uint64_t>(input.size) > spec.memoryForRuns) {
    return false;
  }
  Stream* in = streamOpenWorkFile(spec.inputName, "r");
  if (!in) sortOpenFailure(spec.inputName);
  // The file whole, in one read; the records are views of its lines.
  const size_t size = static_cast<size_t>(input.size);
  auto text = std::make_unique_for_overwrite<char[]>(size);
  size_t got = 0;
  while (got < size) {
    const size_t n = streamRead(in, text.get() + got, size - got);
    if (n == 0) break;
    got += n;
  }
  char extra;
  const bool grown = got == size && streamRead(in, &extra, 1) > 0;
  streamClose(in);
  if (grown) return false;
  const char* p = text.get();
  // The data of the text stream ends at a Ctrl-Z.
  if (const char* ctrlZ = static_cast<const char*>(memchr(p, 0x1a, got))) {
    got = static_cast<size_t>(ctrlZ - p);
  }
  std::vector<RunRecord> records;
  records.reserve(got / 64 + 1);
  for (size_t at = 0; at < got;) {
    const char* lf = static_cast<const char*>(memchr(p + at, '\n', got - at));
    const size_t end = lf ? static_cast<size_t>(lf - p) : got;
    // The line as the text stream gives it: a CR before its LF dropped.
    const size_t contentEnd = lf && end > at && p[end - 1] == '\r' ? end - 1 : end;
    const size_t read = contentEnd - at + (lf ? 1 : 0);
    if (read + 1 >= spec.maxRecordLength) return false;  // a read filled, or the line cut
    // As readTextLine gives it: without its line feed, up to a zero byte.
    const size_t length = strnlen(p + at, contentEnd - at);
    records.push_back(keyedRecord(form, p + at, static_cast<uint32_t>(length)));
    at = lf ? end + 1 : got;
  }
  if (records.empty()) return false;
  std::vector<RunRecord> spare(records.size());
  sortByKeyBytes(form, spec.compare, records.data(), spare.data(), records.size(), 0);
  for (size_t i = 1; i < records.size(); ++i) {
    if (compareRunRecords(form, spec.compare, records[i - 1], records[i]) == 0 &&
        !sameBytes(records[i - 1], records[i])) {
      return false;
    }
  }
  Stream* out = openSortOutput(spec);
  for (size_t i = 0; i < records.size(); ++i) {
    if (spec.unique && i > 0 && sameBytes(records[i - 1], records[i])) continue;
    streamPutLine(out, std::string_view(records[i].record, records[i].length));
  }
  closeSortFile(out);
  return true;
}

}  // namespace

NameSort::NameSort(const SortSpec& spec) : spec(spec) {}

NameSort::~NameSort() {
  stopping = true;
  sortThreads.join();
  freeSortMemory(*this);
  // The directory goes with its member, after the threads.
}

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
  spec.pointerLimit = 0;
  spec.sortThreads = 0;
}

int sortAllocate(NameSort& sort) {
  SortSpec& spec = sort.spec;
  if (spec.maxRecordLength == 0) spec.maxRecordLength = kDefaultRecordLength;
  spec.maxRecordLength = std::min(spec.maxRecordLength, kMaxRecordLength);
  if (!spec.compare) spec.compare = compareExact;
  if (!spec.compareDuplicates) spec.compareDuplicates = compareExact;
  if (!spec.readRecord) spec.readRecord = readTextLine;
  if (!spec.writeRecord) spec.writeRecord = writeTextLine;

  sort.recordCount = 0;
  sort.runsWritten = 0;
  sort.bufferIndex = 0;
  sort.fillOffset = 0;
  sort.stringBufferCount = 0;

  const bool small = allocateForSmallInput(sort);
  if (!small) allocatePointers(sort);
  sort.readBuf1 = allocateReadBuffer("readBuf1", "Unable to allocate readBuf1 of %u bytes",
                                     spec.maxRecordLength);
  sort.readBuf2 = allocateReadBuffer("readBuf2", "Unable to allocate readBuf2 of %u bytes",
                                     spec.maxRecordLength);
  if (!small) allocateStringBuffers(sort, spec.maxRecordLength);

  pointerGuard(sort, sort.strPtrs) = kGuard;
  sort.strPtrsCopy = sort.strPtrs;
  sort.strPtrs[0] = sort.stringBuffers[0].block;
  return 0;
}

// Reads the input into the string buffers and cuts a run when the pointers
// or the string space run out.  The place of every record has room for
// maxRecordLength bytes before the usable end d of its buffer.
void sortPass(NameSort& sort) {
  const SortSpec& spec = sort.spec;
  Stream* input = streamOpenWorkFile(spec.inputName, "r");
  if (!input) sortOpenFailure(spec.inputName);
  const int room = spec.maxRecordLength;
  sort.runsWritten = 0;
  sort.heldRuns.clear();
  sort.heldRuns.reserve(kMaxMergeWays);  // no move while threads sort them
  sort.heldBytes = 0;
  sort.holdingRuns = spec.memoryForRuns > 0 && spec.readRecord == readTextLine &&
                     spec.writeRecord == writeTextLine;
  sort.runBlockBytes = 0;
  for (int i = 0; i < sort.stringBufferCount; ++i) {
    sort.runBlockOffsets[i] = sort.runBlockBytes;
    sort.runBlockBytes += sort.stringBuffers[i].usable + 2 + room;
  }
  char** const strPtrs = sort.strPtrs;
  startRun(sort);
  for (;;) {
    int n = spec.readRecord(input, strPtrs[sort.recordCount], room);
    if (n == 0) break;
    sort.fillOffset += n + 2;
    if (sort.fillOffset + room + 2 >= sort.stringBuffers[sort.bufferIndex].usable) {
      ++sort.bufferIndex;
      sort.fillOffset = 0;
    }
    bool allBuffersUsed = sort.bufferIndex == sort.stringBufferCount;
    strPtrs[sort.recordCount + 1] =
        allBuffersUsed ? nullptr : bufferStart(sort, sort.bufferIndex) + sort.fillOffset;
    ++sort.recordCount;
    bool lastBufferFull = sort.bufferIndex == sort.stringBufferCount - 1 &&
                          sort.fillOffset + room + 10 >= sort.stringBuffers[sort.bufferIndex].usable;
    if (sort.recordCount + 1 >= sort.pointerCapacity || allBuffersUsed || lastBufferFull) {
      writeRun(sort, false);
      startRun(sort);
    }
  }
  if (sort.recordCount > 0) writeRun(sort, true);
  sort.runBlock.reset();  // the one a run that did not come took
  joinSortThreads(sort);
  streamClose(input);
}

int sortRelease(NameSort& sort) {
  if (sort.strPtrs) {
    if (sort.strPtrs != sort.strPtrsCopy) fputs("strPtrs modified 2\n", stderr);
    if (pointerGuard(sort, sort.strPtrsCopy) != kGuard) fputs("failed sanity test 3\n", stderr);
  }
  for (int i = 0; i < sort.stringBufferCount; ++i) {
    const StringBuffer& buffer = sort.stringBuffers[i];
    if (static_cast<unsigned char>(buffer.block[buffer.usable]) != kGuard) {
      fprintf(stderr, "failed sanity test 4 in buf %d\n", i);
      endRun(255);
    }
  }
  joinSortThreads(sort);
  freeSortMemory(sort);
  return 0;
}

int sortFile(NameSort& sort) {
  sortTempPrefix(sort.directory);
  sortAllocate(sort);
  if (!sortWhole(sort)) {
    sortPass(sort);
    if (sort.strPtrs != sort.strPtrsCopy) fputs("strPtrs modified 1\n", stderr);
    if (pointerGuard(sort, sort.strPtrsCopy) != kGuard) fputs("failed sanity test 1\n", stderr);
    mergePasses(sort);
  }
  sortRelease(sort);
  removeSortDirectory(sort.directory);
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
  endRun(255);
}

void closeSortFile(Stream* s) {
  std::string name = streamName(s);
  if (streamClose(s) == 0) return;
  writeFailure(name);
}
