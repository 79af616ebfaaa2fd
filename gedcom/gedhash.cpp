// The record index build: the bucket table, the hash, the rebuild decision
// and the writing of the three index files (formats in indexformat.h).
#include "gedcom/gedhash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gedcom/gedline.h"
#include "gedcom/indexformat.h"
#include "gedcom/nametable.h"
#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/heapdump.h"
#include "platform/littleendian.h"
#include "platform/memblock.h"
#include "platform/rawfile.h"

namespace {

// The bucket table is held in two halves, so that no allocation reaches
// 64 KB.  Each half is its 8,192 buckets, 15 spare bytes and a guard byte
// 'U' that the end-of-run check tests.
constexpr size_t kHalfAllocation = 32784;
constexpr size_t kGuardByte = kHalfAllocation - 1;
constexpr unsigned char kGuardValue = 'U';
constexpr int kBucketsPerHalf = kBucketCount / 2;
const char* const kHalfTags[2] = {"hashPointers1", "hashPointers2"};
const char* const kCorruptHalfMessages[2] = {"hashPointers1 corrupted\n",
                                             "hashPointers2 corrupted\n"};

constexpr uint32_t kHashModulus = 99991;

// T[i] is the exclusive-or, over every bit n set in i, of 0x48000000 >> n.
constexpr std::array<uint32_t, 128> kHashTable = [] {
  std::array<uint32_t, 128> table{};
  for (int i = 0; i < 128; ++i) {
    for (int bit = 0; bit < 7; ++bit) {
      if (i & (1 << bit)) table[i] ^= 0x48000000u >> bit;
    }
  }
  return table;
}();

// Failures of the build that go on to end the run.  The last two go to
// standard error: offsets of the format are 32-bit (GEDCOM offsets
// unsigned, ".gdi" positions signed) and never stored wrapped.
constexpr const char* kIndexWriteFailure = "Unable to write to index file %s\n";
constexpr const char* kRinWriteFailure = "Unable to write to rin file %s\n";
constexpr const char* kGedcomTooLarge =
    "Unable to index %s: records beyond 4 GiB do not fit the index\n";
constexpr const char* kIndexTooLarge = "Index file %s would grow beyond 2 GiB\n";

// The three files are written under temporary names beside their own
// (indexTempName) and renamed into place only when all three are
// complete, ".gdi" last, after the old ".gdi" is gone: whatever ends a
// build (a failure, a signal, a kill), the directory holds the previous
// complete index or none, never a partial one that a later run could take
// for current.  The temporary names are on the clean-up list from before
// they are created, so every end of the run but a kill removes them; a
// later build removes what a kill left.
std::array<const std::string*, 3> indexNames(const RecordIndex& index) {
  return {&index.gdrFileName, &index.gdmFileName, &index.gdiFileName};
}

// ".gdr" and ".gdm" grow by one record at a time and are written in pieces
// of this many bytes.
constexpr size_t kRecordPiece = 1 << 16;
constexpr size_t kFirstPendingRecords = 64;

// The entries of ".gdi" in memory are only the most recent ones, a window
// of at most kWindowEntries from entry number windowFirst on; when it is
// full, its older half is written to the file.  An entry's link to the next
// entry of its bucket is set when that entry is added: in the window, or
// in the file for an entry that left it (rare: a chain's next entry comes
// some 16,000 entries later on average).  Whatever the file's size, the
// build holds the window and the name set, not the entries.  The window
// grows by doubling from kFirstWindowEntries as entries come, so that a
// small file's build takes no more than its entries.
constexpr int32_t kWindowEntries = 1 << 17;
constexpr int32_t kFirstWindowEntries = 64;

// Heads are added in file order, each as it comes; what adding a head
// touches in memory (its name set slot, the entry its chain ends with) is
// asked for kPrefetchAhead heads before, so that it is fetched while the
// heads before it are added.
constexpr size_t kPrefetchAhead = 32;

// The records of ".gdr" or ".gdm" not yet written, in a buffer that
// grows from kFirstPendingRecords records to kRecordPiece bytes as they
// come (a small file's are few).
struct PendingRecords {
  std::vector<unsigned char> bytes;
  size_t used = 0;
};

// One build of an index's files, from its start to the files in place.
// Its files are open only while it writes them; destroyed on any path
// (a failure unwinding past it included), it closes them.  A failure in
// the middle of a scan closes the index files at once but leaves the GEDCOM
// file open: the scan's threads still read it until the failure has
// unwound past the scan, which stops them.
struct IndexBuild {
  RecordIndex& index;
  const std::string& gedcomPath;
  int64_t fileSize = 0;  // of the GEDCOM file when the build began
  GedcomFile gedIn;
  int gdiFd = -1;  // ".gdi", written at known positions
  Stream* gdrOut = nullptr;
  Stream* gdmOut = nullptr;
  PendingRecords gdrPending;
  PendingRecords gdmPending;
  std::vector<unsigned char> window;
  int32_t windowFirst = 1;
  int32_t entryCount = 0;
  // The last entry of each bucket's chain, for the buckets that have one
  // in the bucket table (the others' are not set: nothing to clear).
  std::unique_ptr<int32_t[]> lastOfBucket;
  // The build's names, to find a name already indexed without walking its
  // chain.  The file written is the one the chain-walking build writes on
  // disk, byte for byte.
  NameSet builtNames;

  IndexBuild(RecordIndex& building, const std::string& path) : index(building), gedcomPath(path) {}
  IndexBuild(const IndexBuild&) = delete;
  IndexBuild& operator=(const IndexBuild&) = delete;
  ~IndexBuild() {
    closeGedcom(gedIn);
    closeIndexFiles();
    clearNames(builtNames);
  }
  void closeIndexFiles() {
    for (Stream** out : {&gdrOut, &gdmOut}) {
      streamClose(*out);
      *out = nullptr;
    }
    rawClose(gdiFd);
    gdiFd = -1;
  }
};

void abandonBuild(IndexBuild& build) {
  build.closeIndexFiles();
  for (const std::string* name : indexNames(build.index)) removeNow(indexTempName(*name));
}

[[noreturn]] void failBuild(IndexBuild& build) {
  abandonBuild(build);
  endRun(255);
}

// A failed write prints the module's message for it; since the file can no
// longer be complete, the build is abandoned as a write failure.
void checkWrite(IndexBuild& build, bool written, const char* message, const std::string& name) {
  if (written) return;
  printf(message, name.c_str());
  abandonBuild(build);
  writeFailure(name);
}

void checkFits(IndexBuild& build, int64_t value, int64_t limit, const char* message,
               const std::string& name) {
  if (value <= limit) return;
  fprintf(stderr, message, name.c_str());
  failBuild(build);
}

void writeGdi(IndexBuild& build, const void* bytes, size_t n, int64_t position) {
  checkWrite(build, rawWriteAt(build.gdiFd, bytes, n, position), kIndexWriteFailure,
             build.index.gdiFileName);
}

// Current by date: every index file is a regular file (not a link) no
// older than the GEDCOM file.
bool indexIsCurrent(const RecordIndex& index, const FileStatus& gedcom) {
  for (const std::string* name : indexNames(index)) {
    FileStatus index;
    if (!linkStatus(*name, index) || !index.isRegularFile || modifiedLater(gedcom, index)) {
      return false;
    }
  }
  return true;
}

// Whether offset starts a line of the open GEDCOM file (of the form its
// text tells): its first line, behind a byte order mark if it has one, or a
// line behind a line end, LF or a lone CR, read as a code unit of the
// file's form.
bool startsLine(GedcomFile& gedcom, int64_t offset) {
  const GedcomText& text = gedcom.text;
  if (offset == 0 || offset == text.bomBytes) return true;
  const int unit = text.form == GedcomForm::kBytes ? 1 : 2;
  unsigned char before[2] = {0, 0};
  if (offset < unit || !streamSeek(gedcom.stream, offset - unit, SEEK_SET) ||
      streamRead(gedcom.stream, before, unit) != static_cast<size_t>(unit)) {
    return false;
  }
  unsigned code = before[0];
  if (text.form == GedcomForm::kUtf16Little) code = before[0] | before[1] << 8;
  if (text.form == GedcomForm::kUtf16Big) code = before[0] << 8 | before[1];
  return code == '\n' || code == '\r';
}

// The record head at offset of the GEDCOM file, when offset starts a line
// and that line is a level-0 line: its cross-reference as indexed and its
// kind, as the build takes them.
struct HeadAt {
  std::string name;
  bool individual = false;
  bool family = false;
};

bool headAt(GedcomFile& gedcom, int64_t gedcomSize, int64_t offset, HeadAt& head) {
  if (offset < 0 || offset >= gedcomSize || !startsLine(gedcom, offset)) return false;
  char line[kRecordHeadLineSize];
  if (!streamSeek(gedcom.stream, offset, SEEK_SET) || !readGedLine(gedcom, line, sizeof line)) {
    return false;
  }
  const char* cursor = line;
  if (parseLevel(cursor, false) != 0) return false;
  const char* first = strchr(line, '@');
  assert(first != nullptr);  // a level-0 head holds two "@"
  const char* second = strchr(first + 1, '@');
  assert(second != nullptr);
  head.name = indexName(std::string(first + 1, second));
  head.individual = strstr(second + 1, "INDI") != nullptr;
  head.family = strstr(second + 1, "FAM") != nullptr;
  return true;
}

// A record of ".gdr" or ".gdm", number 1..count of the table in, when it
// can be read.
bool readRinRecord(Stream* in, int64_t number, unsigned char* bytes) {
  return streamSeek(in, kRinRecordSize * (number - 1), SEEK_SET) &&
         streamRead(in, bytes, kRinRecordSize) == static_cast<size_t>(kRinRecordSize);
}

// The three files of one index, checked against the GEDCOM file and each
// other by indexMatches.
struct IndexCheck {
  GedcomFile gedcom;
  int64_t gedcomSize;
  Stream* tables[2];  // ".gdr", ".gdm"
  int64_t counts[2];  // their records
};

// Whether record number of table t names a head of its kind in the GEDCOM
// file that carries the record's name; when entry is given, whether it
// holds the name and offset of the entry, whose head the caller checked.
bool recordMatches(IndexCheck& check, int t, int64_t number, const HashTagEntry* entry,
                   bool readRecord = true) {
  if (number < 1 || number > check.counts[t]) return false;
  if (!readRecord) return true;
  unsigned char bytes[kRinRecordSize];
  if (!readRinRecord(check.tables[t], number, bytes)) return false;
  const GedcomOffset offset = decodeRinOffset(bytes);
  const std::string name = decodeRinName(bytes);
  if (entry) return offset == entry->offset && name == entry->name;
  HeadAt head;
  return headAt(check.gedcom, check.gedcomSize, offset, head) && head.name == name &&
         (t == 0 ? head.individual : head.family);
}

// Whether the entry names a record head of the GEDCOM file that carries
// the entry's name, and its number a record of the head's kind in the RIN
// or MRIN table (0 for a head of neither kind), which holds the entry's
// name and offset when readRecord.
bool entryMatches(const HashTagEntry& entry, IndexCheck& check, bool readRecord) {
  HeadAt head;
  if (!headAt(check.gedcom, check.gedcomSize, entry.offset, head) || head.name != entry.name) {
    return false;
  }
  if (head.family) return recordMatches(check, 1, entry.number, &entry, readRecord);
  if (head.individual) return recordMatches(check, 0, entry.number, &entry, readRecord);
  return entry.number == 0;
}

// An index current by date is still taken only when it is an index of
// this GEDCOM file: the file was not edited within the same clock tick,
// restored with an older date, or another file of the same base name
// indexed here, and its three files belong together.  A ".gdi" of whole
// entries and tables of whole records, whose first, last and
// kSampledEntries - 2 evenly spread entries all match (entryMatches; the
// table records of one in kRecordsReadEvery of them are read), as do the
// first and last record of each table, the last behind the one before it.  A table cut short, emptied or grown is caught by the
// entries whose numbers it no longer gives, or by its last records.
constexpr int64_t kSampledEntries = 64;
constexpr int64_t kRecordsReadEvery = 4;

bool indexMatches(const RecordIndex& ix, const std::string& gedcomPath, const FileStatus& gedcom) {
  FileStatus gdi;
  FileStatus tables[2];
  if (!fileStatus(ix.gdiFileName, gdi) || gdi.size < kIndexHeaderSize ||
      (gdi.size - kIndexHeaderSize) % kEntrySize != 0 || !fileStatus(ix.gdrFileName, tables[0]) ||
      !fileStatus(ix.gdmFileName, tables[1]) || tables[0].size % kRinRecordSize != 0 ||
      tables[1].size % kRinRecordSize != 0) {
    return false;
  }
  int64_t entries = (gdi.size - kIndexHeaderSize) / kEntrySize;
  if (entries == 0) return tables[0].size == 0 && tables[1].size == 0;
  IndexCheck check{GedcomFile{}, gedcom.size, {nullptr, nullptr},
                   {tables[0].size / kRinRecordSize, tables[1].size / kRinRecordSize}};
  Stream* index = streamOpenWorkFile(ix.gdiFileName, "rb");
  check.tables[0] = streamOpenWorkFile(ix.gdrFileName, "rb");
  check.tables[1] = streamOpenWorkFile(ix.gdmFileName, "rb");
  bool matches = openGedcom(gedcomPath, ix.options.plain, check.gedcom) && index && check.tables[0] &&
                 check.tables[1];
  for (int64_t i = 0; matches && i < kSampledEntries; ++i) {
    int64_t k = 1 + i * (entries - 1) / (kSampledEntries - 1);
    unsigned char bytes[kEntrySize];
    matches = streamSeek(index, entryPosition(k), SEEK_SET) &&
              streamRead(index, bytes, sizeof bytes) == sizeof bytes &&
              entryMatches(decodeEntry(bytes), check, i % kRecordsReadEvery == 0);
  }
  for (int t = 0; matches && t < 2; ++t) {
    const int64_t count = check.counts[t];
    if (count == 0) continue;
    matches = recordMatches(check, t, 1, nullptr) && recordMatches(check, t, count, nullptr);
    // Records come in file order: the last one lies behind the one before.
    unsigned char before[kRinRecordSize];
    unsigned char last[kRinRecordSize];
    if (matches && count > 1) {
      matches = readRinRecord(check.tables[t], count - 1, before) &&
                readRinRecord(check.tables[t], count, last) &&
                decodeRinOffset(before) < decodeRinOffset(last);
    }
  }
  streamClose(index);
  for (Stream* table : check.tables) streamClose(table);
  closeGedcom(check.gedcom);
  return matches;
}

void flushRinRecords(IndexBuild& build, Stream* out, PendingRecords& pending,
                     const std::string& file) {
  checkWrite(build, streamWrite(out, pending.bytes.data(), pending.used), kRinWriteFailure, file);
  pending.used = 0;
}

void addRinRecord(IndexBuild& build, Stream* out, PendingRecords& pending,
                  const std::string& file, const unsigned char* record) {
  if (pending.bytes.size() - pending.used < kRinRecordSize) {
    if (pending.bytes.size() < kRecordPiece) {
      pending.bytes.resize(std::min(std::max(pending.bytes.size() * 2,
                                             size_t{kRinRecordSize} * kFirstPendingRecords),
                                    kRecordPiece));
    } else {
      flushRinRecords(build, out, pending, file);
    }
  }
  memcpy(pending.bytes.data() + pending.used, record, kRinRecordSize);
  pending.used += kRinRecordSize;
}

unsigned char* windowEntry(IndexBuild& build, int32_t k) {
  assert(size_t{kEntrySize} * static_cast<size_t>(k - build.windowFirst) < build.window.size());
  return build.window.data() + size_t{kEntrySize} * static_cast<size_t>(k - build.windowFirst);
}

// Makes room in the window for entry k, the one after its last.
void growWindow(IndexBuild& build, int32_t k) {
  const size_t needed = size_t{kEntrySize} * static_cast<size_t>(k - build.windowFirst + 1);
  if (needed <= build.window.size()) return;
  assert(k - build.windowFirst < kWindowEntries);  // a full window is written out first
  size_t grown = std::max(build.window.size() * 2, size_t{kEntrySize} * kFirstWindowEntries);
  build.window.resize(std::min(grown, size_t{kEntrySize} * kWindowEntries));
}

void writeWindow(IndexBuild& build, int32_t count) {
  if (count == 0) return;  // an empty window (a file without heads) holds no bytes
  writeGdi(build, build.window.data(), size_t{kEntrySize} * count,
           entryPosition(build.windowFirst));
  size_t kept =
      size_t{kEntrySize} * static_cast<size_t>(build.entryCount - build.windowFirst + 1 - count);
  memmove(build.window.data(), build.window.data() + size_t{kEntrySize} * count, kept);
  build.windowFirst += count;
}

void linkEntry(IndexBuild& build, int32_t k, int32_t nextPosition) {
  assert(nextPosition > entryPosition(k));  // chain links only go forward
  if (k >= build.windowFirst) {
    putLE32(windowEntry(build, k) + 24, nextPosition);
    return;
  }
  unsigned char bytes[4];
  putLE32(bytes, nextPosition);
  writeGdi(build, bytes, sizeof bytes, entryPosition(k) + 24);
}

// Whether entry k (one of the build's) has the name.
bool entryHasName(IndexBuild& build, int32_t k, const char* name, size_t length) {
  unsigned char read[kIndexNameSize];
  const unsigned char* stored = read;
  if (k >= build.windowFirst) {
    stored = windowEntry(build, k);
  } else if (!rawReadAt(build.gdiFd, read, sizeof read, entryPosition(k))) {
    fprintf(stderr, "Error reading %s\n", indexTempName(build.index.gdiFileName).c_str());
    failBuild(build);
  }
  return entryNameIs(stored, name, length);
}

// The name set is sized once for the whole file rather than doubled from
// small (each doubling takes fresh pages, places every name again and,
// near the end of a large build, holds both tables at once): for the heads
// that samples of the file promise, and kEstimateMargin more, as a file's
// parts differ (individuals, then families, then sources).  A file that
// holds more than that still grows the set.
constexpr int64_t kEstimateMargin = 8;  // an eighth

void sizeNamesForFile(IndexBuild& build) {
  int64_t estimate = estimateRecordHeads(build.gedIn);
  estimate = std::min<int64_t>(estimate + estimate / kEstimateMargin, kMaxNameSetNumber);
  if (estimate > 0) reserveNames(build.builtNames, static_cast<size_t>(estimate));
}

// Adds entry number entryCount + 1 to its bucket's chain; an empty bucket
// gets its number.  An entry begins with the bytes of the RIN record of its
// name and offset (indexformat.h), record; free is the name set's slot for
// it (findName).
void addEntry(IndexBuild& build, const unsigned char* record, uint64_t hash, int32_t bucket,
              int32_t number, size_t free) {
  checkFits(build, entryPosition(int64_t{build.entryCount} + 2), INT32_MAX, kIndexTooLarge,
            build.index.gdiFileName);
  if (build.entryCount - build.windowFirst + 1 == kWindowEntries) {
    writeWindow(build, kWindowEntries / 2);
  }
  int32_t k = ++build.entryCount;
  growWindow(build, k);
  unsigned char* entry = windowEntry(build, k);
  memcpy(entry, record, kRinRecordSize);
  putLE32(entry + 24, 0);
  putLE32(entry + 28, number);
  if (getBucket(build.index, bucket) == 0) {
    setBucket(build.index, bucket, k);
  } else {
    linkEntry(build, build.lastOfBucket[bucket], static_cast<int32_t>(entryPosition(k)));
  }
  build.lastOfBucket[bucket] = k;
  addNameAt(build.builtNames, free, hash, k);
}

// Everything the build does with one record head.  A name already indexed
// adds no entry; its record keeps its RIN or MRIN.
void addHead(IndexBuild& build, const RecordHead& head) {
  RecordIndex& index = build.index;
  checkFits(build, head.offset, kMaxGedcomOffset, kGedcomTooLarge, build.gedcomPath);
  const GedcomOffset offset = static_cast<GedcomOffset>(head.offset);
  const size_t length = std::min(head.xrefLength, kMaxIndexNameLength);
  if (length < head.xrefLength) {
    printf("Cross-reference name %.*s cut to %zu characters\n", static_cast<int>(head.xrefLength),
           head.xref, kMaxIndexNameLength);
  }
  unsigned char record[kRinRecordSize];
  encodeRinRecord(head.xref, length, offset, record);
  int32_t number = 0;
  if (head.individual) {
    number = ++index.rinCount;
    addRinRecord(build, build.gdrOut, build.gdrPending, index.gdrFileName, record);
  }
  if (head.family) {
    number = ++index.max_mrin;
    addRinRecord(build, build.gdmOut, build.gdmPending, index.gdmFileName, record);
  }
  const uint64_t hash = head.digest[0];
  auto isName = [&build, &head, length](int32_t k) {
    return entryHasName(build, k, head.xref, length);
  };
  size_t free = 0;
  if (findName(build.builtNames, hash, isName, &free) != 0) {
    printf("Error, %s has two tags of the same name.\n", build.gedcomPath.c_str());
    printf("%.*s found twice.  Ignoring second one.\n", static_cast<int>(length), head.xref);
    return;
  }
  addEntry(build, record, hash, static_cast<int32_t>(head.digest[1]), number, free);
}

// The hashes of a head's name as indexed, worked out by the scan's threads.
void digestHead(RecordHead& head) {
  const size_t length = std::min(head.xrefLength, kMaxIndexNameLength);
  head.digest[0] = nameHash(head.xref, length);
  head.digest[1] = static_cast<uint64_t>(hashName(head.xref, length) % kBucketCount);
}

// What adding the head will touch: its name set slot and the entry its
// chain ends with.  Inlined where it is called: a function that only
// prefetches has no effect the compiler must keep, and calls of it would
// be dropped.
[[gnu::always_inline]] inline void prefetchHead(IndexBuild& build, const RecordHead& head) {
  prefetchName(build.builtNames, head.digest[0]);
  const int32_t bucket = static_cast<int32_t>(head.digest[1]);
  if (getBucket(build.index, bucket) != 0) {
    int32_t last = build.lastOfBucket[bucket];
    if (last >= build.windowFirst) __builtin_prefetch(windowEntry(build, last) + 24, 1);
  }
}

void addRecordHeads(const RecordHead* heads, size_t count, void* context) {
  IndexBuild& build = *static_cast<IndexBuild*>(context);
  for (size_t i = 0; i < std::min(count, kPrefetchAhead); ++i) prefetchHead(build, heads[i]);
  for (size_t i = 0; i < count; ++i) {
    if (i + kPrefetchAhead < count) prefetchHead(build, heads[i + kPrefetchAhead]);
    addHead(build, heads[i]);
  }
}

std::string createdIndexFile(const std::string& name) {
  std::string temp = indexTempName(name);
  addCleanupFile(temp, true);
  return temp;
}

[[noreturn]] void cannotCreate(IndexBuild& build, const std::string& name) {
  printf("Unable to open %s for writting\n", name.c_str());
  failBuild(build);
}

// A GEDCOM file this small gives fewer record bytes than one piece (a
// record head takes at least kShortestRecordHead bytes), so that its
// ".gdr" and ".gdm" are written once, at the end of the build: a thread to
// write them behind would have nothing to do.
constexpr int64_t kShortestRecordHead = 8;  // "0@@INDI" and its line end
constexpr int64_t kLargestDirectBuild = kRecordPiece / kRinRecordSize * kShortestRecordHead;

Stream* createIndexFile(IndexBuild& build, const std::string& name) {
  const bool writeBehind = build.fileSize > kLargestDirectBuild;
  Stream* s =
      streamCreateWorkFile(createdIndexFile(name), "wb", kIndexFilePermissions, writeBehind);
  if (!s) cannotCreate(build, name);
  return s;
}

// The complete files into place, ".gdi" last; the old ".gdi" goes first,
// so that an index half renamed is no index.  When a file cannot be put
// into place, those put before it go too: a failed install leaves no index
// files.  The renames are made lasting (the directory synced) before the
// index counts as built.
void installIndexFiles(IndexBuild& build) {
  const auto names = indexNames(build.index);
  removeFile(build.index.gdiFileName);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = *names[i];
    std::string temp = indexTempName(name);
    if (!renameFile(temp, name)) {
      for (size_t j = 0; j < i; ++j) removeFile(*names[j]);
      cannotCreate(build, name);
    }
    dropCleanup(temp);
  }
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}

// The temporary file written and closed, on the disk before it is renamed
// into place: a power cut after the rename leaves the complete file or the
// old one.
void syncClosedFile(IndexBuild& build, const std::string& name, const char* message) {
  const std::string temp = indexTempName(name);
  int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  checkWrite(build, synced, message, name);
}

bool sameContentDate(const FileStatus& a, const FileStatus& b) {
  return sameFile(a, b) && a.size == b.size && a.mtimeSeconds == b.mtimeSeconds &&
         a.mtimeNanoseconds == b.mtimeNanoseconds;
}

void writeBucketTable(IndexBuild& build) {
  for (int half = 0; half < 2; ++half) {
    writeGdi(build, build.index.halves[half], kHalfBucketBytes,
             static_cast<int64_t>(half * kHalfBucketBytes));
  }
}

void closeIndexFile(IndexBuild& build, Stream*& s, const std::string& name, const char* message) {
  bool closed = streamClose(s) == 0;
  s = nullptr;
  checkWrite(build, closed, message, name);
}

// A GEDCOM file that changes while it is scanned is scanned again, up to
// this many scans in all.
constexpr int kMaxScans = 3;

// Starts the build afresh: no entry, no number, every bucket empty.
void startBuild(IndexBuild& build) {
  for (unsigned char* half : build.index.halves) memset(half, 0, kHalfBucketBytes);
  build.index.rinCount = 0;
  build.index.max_mrin = 0;
  clearNames(build.builtNames);
  build.window.clear();  // grown as entries come (growWindow)
  build.windowFirst = 1;
  build.entryCount = 0;
  if (!build.lastOfBucket) build.lastOfBucket.reset(new int32_t[kBucketCount]);
  build.gdrPending.used = 0;
  build.gdmPending.used = 0;
}

// One pass over the record heads of the GEDCOM file; false when the file
// changed (size, date or identity) during the pass.
bool scanOnce(IndexBuild& build, const FileStatus& before) {
  RecordIndex& index = build.index;
  startBuild(build);
  build.fileSize = before.size;
  // The scan reads by offset, and a change of the file under it is found.
  if (!openGedcom(build.gedcomPath, index.options.plain, build.gedIn, false)) {
    printf("Unable to open %s\n", build.gedcomPath.c_str());
    endRun(255);
  }
  build.gdiFd = rawCreateForUpdate(createdIndexFile(index.gdiFileName), kIndexFilePermissions);
  if (build.gdiFd < 0) cannotCreate(build, index.gdiFileName);
  build.gdrOut = createIndexFile(build, index.gdrFileName);
  build.gdmOut = createIndexFile(build, index.gdmFileName);

  writeBucketTable(build);  // all zero: the header
  sizeNamesForFile(build);
  scanRecordHeadsTaken(build.gedIn, addRecordHeads, &build, digestHead,
                       index.options.scanThreads);
  if (index.options.afterScan) index.options.afterScan();
  FileStatus after;
  if (!fileStatus(build.gedcomPath, after) || !sameContentDate(before, after)) {
    abandonBuild(build);
    return false;
  }
  return true;
}

// The build proper.
void writeIndexFiles(RecordIndex& index, const std::string& gedcomPath, FileStatus gedcom) {
  IndexBuild build(index, gedcomPath);
  for (int scan = 1; !scanOnce(build, gedcom); ++scan) {
    if (scan == kMaxScans || !fileStatus(gedcomPath, gedcom)) {
      fprintf(stderr, "%s changed while it was being indexed\n", gedcomPath.c_str());
      endRun(255);
    }
  }
  closeGedcom(build.gedIn);
  flushRinRecords(build, build.gdrOut, build.gdrPending, index.gdrFileName);
  flushRinRecords(build, build.gdmOut, build.gdmPending, index.gdmFileName);
  closeIndexFile(build, build.gdrOut, index.gdrFileName, kRinWriteFailure);
  closeIndexFile(build, build.gdmOut, index.gdmFileName, kRinWriteFailure);
  syncClosedFile(build, index.gdrFileName, kRinWriteFailure);
  syncClosedFile(build, index.gdmFileName, kRinWriteFailure);
  writeWindow(build, build.entryCount - build.windowFirst + 1);
  writeBucketTable(build);
  bool closed = fsync(build.gdiFd) == 0;
  closed = rawClose(build.gdiFd) == 0 && closed;
  build.gdiFd = -1;
  checkWrite(build, closed, kIndexWriteFailure, index.gdiFileName);
  build.window = std::vector<unsigned char>();
  installIndexFiles(build);
}

}  // namespace

int indexStartup(RecordIndex& index) {
  for (int half = 0; half < 2; ++half) {
    unsigned char*& table = index.halves[half];
    if (table) continue;
    table = static_cast<unsigned char*>(blockAlloc(kHalfAllocation, kHalfTags[half]));
    if (!table) {
      printf("Unable to allocate hashPointers\n;");
      heapDump("gedhash", 249);
      endRun(255);
    }
    memset(table, 0, kHalfAllocation);
    table[kGuardByte] = kGuardValue;
  }
  return 1;
}

int indexShutdownCheck(RecordIndex& index) {
  for (int half = 0; half < 2; ++half) {
    if (index.halves[half] && index.halves[half][kGuardByte] != kGuardValue) {
      fputs(kCorruptHalfMessages[half], stderr);
      endRun(255);
    }
  }
  for (unsigned char*& half : index.halves) {
    blockFree(half);
    half = nullptr;
  }
  return 0;
}

int32_t hashName(const char* name, size_t length) {
  uint32_t s = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    s = (s >> 7) ^ kHashTable[(c ^ s) & 0x7F];
  }
  return static_cast<int32_t>(s % kHashModulus);
}

int32_t bucketOf(const std::string& name) {
  return hashName(name.data(), name.size()) % kBucketCount;
}

int32_t getBucket(const RecordIndex& index, int bucket) {
  return getLE32(index.halves[bucket / kBucketsPerHalf] + 4 * (bucket % kBucketsPerHalf));
}

void setBucket(RecordIndex& index, int bucket, int32_t value) {
  putLE32(index.halves[bucket / kBucketsPerHalf] + 4 * (bucket % kBucketsPerHalf), value);
}

// The base name of the GEDCOM file, after any drive and directories ("/"
// or "\"), without its last extension, plus the extension given: index
// files lie in the current directory.
std::string indexFileName(const std::string& gedcomPath, const char* extension) {
  std::string base = gedcomPath;
  size_t cut = base.find_last_of(':');
  if (cut != std::string::npos) base.erase(0, cut + 1);
  cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base.erase(0, cut + 1);
  cut = base.find_last_of('.');
  if (cut != std::string::npos) base.erase(cut);
  return base + extension;
}

void buildIndex(RecordIndex& index, const std::string& gedcomPath) {
  index.gdiFileName = indexFileName(gedcomPath, ".gdi");
  index.gdrFileName = indexFileName(gedcomPath, ".gdr");
  index.gdmFileName = indexFileName(gedcomPath, ".gdm");
  index.rinCount = 0;
  index.max_mrin = 0;
  FileStatus gedcom;
  if (!fileStatus(gedcomPath, gedcom)) {
    gedcom = FileStatus{};  // the open of the build reports it
  } else if (indexIsCurrent(index, gedcom)) {
    if (indexMatches(index, gedcomPath, gedcom)) return;
    printf("Index files of %s do not match it: rebuilding\n", gedcomPath.c_str());
  }
  writeIndexFiles(index, gedcomPath, gedcom);
}

std::string indexTempName(const std::string& indexName) { return indexName + ".$$$"; }
