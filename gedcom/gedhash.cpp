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

int32_t rinCount = 0;
int32_t max_mrin = 0;

std::string gdiFileName;
std::string gdrFileName;
std::string gdmFileName;

namespace {

// The bucket table is held in two halves, so that no allocation reaches
// 64 KB.  Each half is its 8,192 buckets, 15 spare bytes and a guard byte
// 'U' that the end-of-run check tests.
constexpr size_t kHalfAllocation = 32784;
constexpr size_t kGuardByte = kHalfAllocation - 1;
constexpr unsigned char kGuardValue = 'U';
constexpr int kBucketsPerHalf = kBucketCount / 2;
unsigned char* halves[2] = {nullptr, nullptr};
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
// standard error: offsets of the format are 32-bit and never stored wrapped.
constexpr const char* kIndexWriteFailure = "Unable to write to index file %s\n";
constexpr const char* kRinWriteFailure = "Unable to write to rin file %s\n";
constexpr const char* kGedcomTooLarge =
    "Unable to index %s: records beyond 2 GiB do not fit the index\n";
constexpr const char* kIndexTooLarge = "Index file %s would grow beyond 2 GiB\n";

// --- the build's files, open only while buildIndex writes them ---
Stream* gedIn = nullptr;
int gdiFd = -1;  // ".gdi", written at known positions
Stream* gdrOut = nullptr;
Stream* gdmOut = nullptr;

// The three files are written under temporary names beside their own
// (indexTempName) and renamed into place only when all three are
// complete, ".gdi" last, after the old ".gdi" is gone: whatever ends a
// build (a failure, a signal, a kill), the directory holds the previous
// complete index or none, never a partial one that a later run could take
// for current.  The temporary names are on the clean-up list from before
// they are created, so every end of the run but a kill removes them; a
// later build removes what a kill left.
const std::string* const kIndexNames[3] = {&gdrFileName, &gdmFileName, &gdiFileName};

void abandonBuild() {
  for (Stream** s : {&gedIn, &gdrOut, &gdmOut}) {
    streamClose(*s);
    *s = nullptr;
  }
  rawClose(gdiFd);
  gdiFd = -1;
  for (const std::string* name : kIndexNames) removeNow(indexTempName(*name));
}

[[noreturn]] void failBuild() {
  abandonBuild();
  endRun(255);
}

// A failed write prints the module's message for it; since the file can no
// longer be complete, the build is abandoned as a write failure.
void checkWrite(bool written, const char* message, const std::string& name) {
  if (written) return;
  printf(message, name.c_str());
  abandonBuild();
  writeFailure(name);
}

void checkFits(int64_t value, const char* message, const std::string& name) {
  if (value <= INT32_MAX) return;
  fprintf(stderr, message, name.c_str());
  failBuild();
}

void writeGdi(const void* bytes, size_t n, int64_t position) {
  checkWrite(rawWriteAt(gdiFd, bytes, n, position), kIndexWriteFailure, gdiFileName);
}

// Current by date: every index file is a regular file (not a link) no
// older than the GEDCOM file.
bool indexIsCurrent(const FileStatus& gedcom) {
  for (const std::string* name : kIndexNames) {
    FileStatus index;
    if (!linkStatus(*name, index) || !index.isRegularFile || modifiedLater(gedcom, index)) {
      return false;
    }
  }
  return true;
}

// Whether offset starts a line of the open GEDCOM file (gedcomText tells
// its form): its first line, behind a byte order mark if it has one, or a
// line behind a line end, LF or a lone CR, read as a code unit of the
// file's form.
bool startsLine(Stream* gedcom, int64_t offset) {
  if (offset == 0 || offset == gedcomText.bomBytes) return true;
  const int unit = gedcomText.form == GedcomForm::kBytes ? 1 : 2;
  unsigned char before[2] = {0, 0};
  if (offset < unit || !streamSeek(gedcom, offset - unit, SEEK_SET) ||
      streamRead(gedcom, before, unit) != static_cast<size_t>(unit)) {
    return false;
  }
  unsigned code = before[0];
  if (gedcomText.form == GedcomForm::kUtf16Little) code = before[0] | before[1] << 8;
  if (gedcomText.form == GedcomForm::kUtf16Big) code = before[0] << 8 | before[1];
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

bool headAt(Stream* gedcom, int64_t gedcomSize, int64_t offset, HeadAt& head) {
  if (offset < 0 || offset >= gedcomSize || !startsLine(gedcom, offset)) return false;
  char line[kRecordHeadLineSize];
  if (!streamSeek(gedcom, offset, SEEK_SET) || !readGedLine(gedcom, line, sizeof line)) {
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
  Stream* gedcom;
  int64_t gedcomSize;
  Stream* tables[2];  // ".gdr", ".gdm"
  int64_t counts[2];  // their records
};

// Whether record number of table t names a head of its kind in the GEDCOM
// file that carries the record's name; with the entry's name and offset
// when entry is given.
bool recordMatches(const IndexCheck& check, int t, int64_t number, const HashTagEntry* entry) {
  if (number < 1 || number > check.counts[t]) return false;
  unsigned char bytes[kRinRecordSize];
  if (!readRinRecord(check.tables[t], number, bytes)) return false;
  const int32_t offset = decodeRinOffset(bytes);
  const std::string name = decodeRinName(bytes);
  if (entry && (offset != entry->offset || name != entry->name)) return false;
  HeadAt head;
  return headAt(check.gedcom, check.gedcomSize, offset, head) && head.name == name &&
         (t == 0 ? head.individual : head.family);
}

// Whether the entry names a record head of the GEDCOM file that carries
// the entry's name, and its number the record of the head's kind in the
// RIN or MRIN table (0 for a head of neither kind).
bool entryMatches(const HashTagEntry& entry, const IndexCheck& check) {
  HeadAt head;
  if (!headAt(check.gedcom, check.gedcomSize, entry.offset, head) || head.name != entry.name) {
    return false;
  }
  if (head.family) return recordMatches(check, 1, entry.number, &entry);
  if (head.individual) return recordMatches(check, 0, entry.number, &entry);
  return entry.number == 0;
}

// An index current by date is still taken only when it is an index of
// this GEDCOM file: the file was not edited within the same clock tick,
// restored with an older date, or another file of the same base name
// indexed here, and its three files belong together.  A ".gdi" of whole
// entries and tables of whole records, whose first, last and
// kSampledEntries - 2 evenly spread entries all match (entryMatches), as
// do the first and last record of each table, the last behind the one
// before it.  A table cut short, emptied or grown is caught by the
// entries whose numbers it no longer gives, or by its last records.
constexpr int64_t kSampledEntries = 64;

bool indexMatches(const std::string& gedcomPath, const FileStatus& gedcom) {
  FileStatus gdi;
  FileStatus tables[2];
  if (!fileStatus(gdiFileName, gdi) || gdi.size < kIndexHeaderSize ||
      (gdi.size - kIndexHeaderSize) % kEntrySize != 0 || !fileStatus(gdrFileName, tables[0]) ||
      !fileStatus(gdmFileName, tables[1]) || tables[0].size % kRinRecordSize != 0 ||
      tables[1].size % kRinRecordSize != 0) {
    return false;
  }
  int64_t entries = (gdi.size - kIndexHeaderSize) / kEntrySize;
  if (entries == 0) return tables[0].size == 0 && tables[1].size == 0;
  IndexCheck check{nullptr, gedcom.size, {nullptr, nullptr},
                   {tables[0].size / kRinRecordSize, tables[1].size / kRinRecordSize}};
  Stream* index = streamOpenWorkFile(gdiFileName, "rb");
  check.tables[0] = streamOpenWorkFile(gdrFileName, "rb");
  check.tables[1] = streamOpenWorkFile(gdmFileName, "rb");
  check.gedcom = openGedcom(gedcomPath);
  bool matches = index && check.gedcom && check.tables[0] && check.tables[1];
  for (int64_t i = 0; matches && i < kSampledEntries; ++i) {
    int64_t k = 1 + i * (entries - 1) / (kSampledEntries - 1);
    unsigned char bytes[kEntrySize];
    matches = streamSeek(index, entryPosition(k), SEEK_SET) &&
              streamRead(index, bytes, sizeof bytes) == sizeof bytes &&
              entryMatches(decodeEntry(bytes), check);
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
  streamClose(check.gedcom);
  return matches;
}

// ".gdr" and ".gdm" grow by one record at a time and are written in pieces
// of this many bytes.
constexpr size_t kRecordPiece = 1 << 16;
std::vector<unsigned char> gdrPending;
std::vector<unsigned char> gdmPending;

void flushRinRecords(Stream* out, std::vector<unsigned char>& pending, const std::string& file) {
  checkWrite(streamWrite(out, pending.data(), pending.size()), kRinWriteFailure, file);
  pending.clear();
}

void addRinRecord(Stream* out, std::vector<unsigned char>& pending, const std::string& file,
                  const char* name, size_t length, int32_t offset) {
  size_t at = pending.size();
  pending.resize(at + kRinRecordSize);
  encodeRinRecord(name, length, offset, pending.data() + at);
  if (pending.size() >= kRecordPiece) flushRinRecords(out, pending, file);
}

// The entries of ".gdi" in memory are only the most recent ones, a window
// of at most kWindowEntries from entry number windowFirst on; when it is
// full, its older half is written to the file.  An entry's link to the next
// entry of its bucket is set when that entry is added: in the window, or
// in the file for an entry that left it (rare: a chain's next entry comes
// some 16,000 entries later on average).  Whatever the file's size, the
// build holds the window and the name set, not the entries.
constexpr int32_t kWindowEntries = 1 << 17;
std::vector<unsigned char> window;
int32_t windowFirst = 1;
int32_t entryCount = 0;
std::vector<int32_t> lastOfBucket;  // the last entry of each bucket's chain, 0 for none

unsigned char* windowEntry(int32_t k) {
  return window.data() + size_t{kEntrySize} * static_cast<size_t>(k - windowFirst);
}

void writeWindow(int32_t count) {
  writeGdi(window.data(), size_t{kEntrySize} * count, entryPosition(windowFirst));
  size_t kept = size_t{kEntrySize} * static_cast<size_t>(entryCount - windowFirst + 1 - count);
  memmove(window.data(), window.data() + size_t{kEntrySize} * count, kept);
  windowFirst += count;
}

void linkEntry(int32_t k, int32_t nextPosition) {
  assert(nextPosition > entryPosition(k));  // chain links only go forward
  if (k >= windowFirst) {
    putLE32(windowEntry(k) + 24, nextPosition);
    return;
  }
  unsigned char bytes[4];
  putLE32(bytes, nextPosition);
  writeGdi(bytes, sizeof bytes, entryPosition(k) + 24);
}

// Whether entry k (one of the build's) has the name.
bool entryHasName(int32_t k, const char* name, size_t length) {
  unsigned char read[kIndexNameSize];
  const unsigned char* stored = read;
  if (k >= windowFirst) {
    stored = windowEntry(k);
  } else if (!rawReadAt(gdiFd, read, sizeof read, entryPosition(k))) {
    fprintf(stderr, "Error reading %s\n", indexTempName(gdiFileName).c_str());
    failBuild();
  }
  return entryNameIs(stored, name, length);
}

// The build's names, to find a name already indexed without walking its
// chain.  The file written is the one the chain-walking build writes on
// disk, byte for byte.
NameSet builtNames;
const std::string* buildPath = nullptr;
int64_t buildFileSize = 0;

// The name set is sized once for most of the file rather than doubled
// from small (each doubling takes fresh pages and places every name
// again): when the first kHeadsForEstimate heads are in, the file is taken
// to go on as it began, and the set is made for kEstimateShare of the
// heads that gives.  The share is below one because sizes go by powers of
// two: an estimate a little high would take a set twice the size for the
// whole build (the first heads are often the larger records, individuals
// before families), one a little low costs one doubling near the end.
constexpr int32_t kHeadsForEstimate = 4096;
constexpr double kEstimateShare = 0.75;

void sizeNamesForFile(int64_t offsetReached) {
  if (offsetReached <= 0 || buildFileSize <= offsetReached) return;
  double estimate = kEstimateShare * kHeadsForEstimate * static_cast<double>(buildFileSize) /
                    static_cast<double>(offsetReached);
  reserveNames(builtNames, static_cast<size_t>(std::min(estimate, double{kMaxNameSetNumber})));
}

// Adds entry number entryCount + 1 to its bucket's chain; an empty bucket
// gets its number.
void addEntry(const char* name, size_t length, uint64_t hash, int32_t bucket, int32_t offset,
              int32_t number) {
  checkFits(entryPosition(int64_t{entryCount} + 2), kIndexTooLarge, gdiFileName);
  if (entryCount - windowFirst + 1 == kWindowEntries) writeWindow(kWindowEntries / 2);
  int32_t k = ++entryCount;
  encodeEntry(name, length, offset, 0, number, windowEntry(k));
  int32_t previous = lastOfBucket[bucket];
  if (previous == 0) {
    setBucket(bucket, k);
  } else {
    linkEntry(previous, static_cast<int32_t>(entryPosition(k)));
  }
  lastOfBucket[bucket] = k;
  if (k == kHeadsForEstimate) sizeNamesForFile(offset);
  addName(builtNames, hash, k);
}

// A record head waiting for its turn.  Heads are added a few behind the
// scan, so that the name set's slot of each is fetched from memory while
// the heads before it are added; they are added in file order, so the
// messages, the numbers and the files are those of adding each at once.
struct PendingHead {
  char xref[kRecordHeadLineSize];  // the cross-reference, as long as it is in the line
  size_t xrefLength = 0;
  int64_t offset = 0;
  bool individual = false;
  bool family = false;
  uint64_t hash = 0;   // nameHash of the name as indexed
  int32_t bucket = 0;  // its bucket
  bool pending = false;
};
constexpr size_t kHeadsInFlight = 16;
PendingHead inFlight[kHeadsInFlight];
size_t nextInFlight = 0;

// Everything the build does with one record head.  A name already indexed
// adds no entry; its record keeps its RIN or MRIN.
void addHead(PendingHead& head) {
  head.pending = false;
  checkFits(head.offset, kGedcomTooLarge, *buildPath);
  const int32_t offset = static_cast<int32_t>(head.offset);
  const size_t length = std::min(head.xrefLength, kMaxIndexNameLength);
  if (length < head.xrefLength) {
    printf("Cross-reference name %s cut to %zu characters\n", head.xref, kMaxIndexNameLength);
  }
  int32_t number = 0;
  if (head.individual) {
    number = ++rinCount;
    addRinRecord(gdrOut, gdrPending, gdrFileName, head.xref, length, offset);
  }
  if (head.family) {
    number = ++max_mrin;
    addRinRecord(gdmOut, gdmPending, gdmFileName, head.xref, length, offset);
  }
  auto isName = [&head, length](int32_t k) { return entryHasName(k, head.xref, length); };
  if (findName(builtNames, head.hash, isName) != 0) {
    printf("Error, %s has two tags of the same name.\n", buildPath->c_str());
    printf("%.*s found twice.  Ignoring second one.\n", static_cast<int>(length), head.xref);
    return;
  }
  addEntry(head.xref, length, head.hash, head.bucket, offset, number);
}

// The hashes of a head's name as indexed, worked out by the scan's threads.
void digestHead(RecordHead& head) {
  const size_t length = std::min(head.xrefLength, kMaxIndexNameLength);
  head.digest[0] = nameHash(head.xref, length);
  head.digest[1] = static_cast<uint64_t>(hashName(head.xref, length) % kBucketCount);
}

void queueRecordHead(const RecordHead& found, void*) {
  PendingHead& head = inFlight[nextInFlight];
  nextInFlight = (nextInFlight + 1) % kHeadsInFlight;
  if (head.pending) addHead(head);  // the oldest in flight
  head.xrefLength = found.xrefLength;
  memcpy(head.xref, found.xref, head.xrefLength);
  head.xref[head.xrefLength] = '\0';
  head.offset = found.offset;
  head.individual = found.individual;
  head.family = found.family;
  head.hash = found.digest[0];
  head.bucket = static_cast<int32_t>(found.digest[1]);
  head.pending = true;
  // What adding it will touch: its name set slot and the entry its chain
  // ends with.
  prefetchName(builtNames, head.hash);
  int32_t last = lastOfBucket[head.bucket];
  if (last >= windowFirst) __builtin_prefetch(windowEntry(last) + 24, 1);
}

void addHeadsInFlight() {
  for (size_t i = 0; i < kHeadsInFlight; ++i) {
    PendingHead& head = inFlight[(nextInFlight + i) % kHeadsInFlight];
    if (head.pending) addHead(head);
  }
  nextInFlight = 0;
}

std::string createdIndexFile(const std::string& name) {
  std::string temp = indexTempName(name);
  addCleanupFile(temp, true);
  return temp;
}

[[noreturn]] void cannotCreate(const std::string& name) {
  printf("Unable to open %s for writting\n", name.c_str());
  failBuild();
}

Stream* createIndexFile(const std::string& name) {
  Stream* s = streamCreateWorkFile(createdIndexFile(name), "wb", kIndexFilePermissions, true);
  if (!s) cannotCreate(name);
  return s;
}

// The complete files into place, ".gdi" last; the old ".gdi" goes first,
// so that an index half renamed is no index.  When a file cannot be put
// into place, those put before it go too: a failed install leaves no index
// files.  The renames are made lasting (the directory synced) before the
// index counts as built.
void installIndexFiles() {
  removeFile(gdiFileName);
  for (size_t i = 0; i < std::size(kIndexNames); ++i) {
    const std::string& name = *kIndexNames[i];
    std::string temp = indexTempName(name);
    if (!renameFile(temp, name)) {
      for (size_t j = 0; j < i; ++j) removeFile(*kIndexNames[j]);
      cannotCreate(name);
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
void syncClosedFile(const std::string& name, const char* message) {
  const std::string temp = indexTempName(name);
  int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  checkWrite(synced, message, name);
}

bool sameContentDate(const FileStatus& a, const FileStatus& b) {
  return sameFile(a, b) && a.size == b.size && a.mtimeSeconds == b.mtimeSeconds &&
         a.mtimeNanoseconds == b.mtimeNanoseconds;
}

void writeBucketTable() {
  for (int half = 0; half < 2; ++half) {
    writeGdi(halves[half], kHalfBucketBytes, static_cast<int64_t>(half * kHalfBucketBytes));
  }
}

void closeIndexFile(Stream*& s, const std::string& name, const char* message) {
  bool closed = streamClose(s) == 0;
  s = nullptr;
  checkWrite(closed, message, name);
}

// A GEDCOM file that changes while it is scanned is scanned again, up to
// this many scans in all.
constexpr int kMaxScans = 3;
void (*afterScanHook)() = nullptr;

// Starts the build afresh: no entry, no number, every bucket empty.
void startBuild() {
  for (int i = 0; i < kBucketCount; ++i) setBucket(i, 0);
  rinCount = 0;
  max_mrin = 0;
  clearNames(builtNames);
  window.assign(size_t{kEntrySize} * kWindowEntries, 0);
  windowFirst = 1;
  entryCount = 0;
  lastOfBucket.assign(kBucketCount, 0);
  gdrPending.clear();
  gdmPending.clear();
}

// Gives back the build's memory.
void endBuild() {
  clearNames(builtNames);
  window = std::vector<unsigned char>();
  lastOfBucket = std::vector<int32_t>();
  gdrPending = std::vector<unsigned char>();
  gdmPending = std::vector<unsigned char>();
}

// One pass over the record heads of the GEDCOM file; false when the file
// changed (size, date or identity) during the pass.
bool scanOnce(const std::string& gedcomPath, const FileStatus& before) {
  startBuild();
  gedIn = openGedcom(gedcomPath);
  if (!gedIn) {
    printf("Unable to open %s\n", gedcomPath.c_str());
    endRun(255);
  }
  gdiFd = rawCreateForUpdate(createdIndexFile(gdiFileName), kIndexFilePermissions);
  if (gdiFd < 0) cannotCreate(gdiFileName);
  gdrOut = createIndexFile(gdrFileName);
  gdmOut = createIndexFile(gdmFileName);

  writeBucketTable();  // all zero: the header
  buildPath = &gedcomPath;
  buildFileSize = before.size;
  scanRecordHeadsTaken(gedIn, queueRecordHead, nullptr, digestHead);
  addHeadsInFlight();
  if (afterScanHook) afterScanHook();
  FileStatus after;
  if (!fileStatus(gedcomPath, after) || !sameContentDate(before, after)) {
    abandonBuild();
    return false;
  }
  return true;
}

// The build proper.
void writeIndexFiles(const std::string& gedcomPath, FileStatus gedcom) {
  for (int scan = 1; !scanOnce(gedcomPath, gedcom); ++scan) {
    if (scan == kMaxScans || !fileStatus(gedcomPath, gedcom)) {
      fprintf(stderr, "%s changed while it was being indexed\n", gedcomPath.c_str());
      endRun(255);
    }
  }
  streamClose(gedIn);
  gedIn = nullptr;
  flushRinRecords(gdrOut, gdrPending, gdrFileName);
  flushRinRecords(gdmOut, gdmPending, gdmFileName);
  closeIndexFile(gdrOut, gdrFileName, kRinWriteFailure);
  closeIndexFile(gdmOut, gdmFileName, kRinWriteFailure);
  syncClosedFile(gdrFileName, kRinWriteFailure);
  syncClosedFile(gdmFileName, kRinWriteFailure);
  writeWindow(entryCount - windowFirst + 1);
  writeBucketTable();
  bool closed = fsync(gdiFd) == 0;
  closed = rawClose(gdiFd) == 0 && closed;
  gdiFd = -1;
  checkWrite(closed, kIndexWriteFailure, gdiFileName);
  endBuild();
  installIndexFiles();
}

}  // namespace

int indexStartup() {
  for (int half = 0; half < 2; ++half) {
    if (halves[half]) continue;
    halves[half] = static_cast<unsigned char*>(blockAlloc(kHalfAllocation, kHalfTags[half]));
    if (!halves[half]) {
      printf("Unable to allocate hashPointers\n;");
      heapDump("gedhash", 249);
      endRun(255);
    }
    memset(halves[half], 0, kHalfAllocation);
    halves[half][kGuardByte] = kGuardValue;
  }
  return 1;
}

int indexShutdownCheck() {
  for (int half = 0; half < 2; ++half) {
    if (halves[half] && halves[half][kGuardByte] != kGuardValue) {
      fputs(kCorruptHalfMessages[half], stderr);
      endRun(255);
    }
  }
  for (unsigned char*& half : halves) {
    blockFree(half);
    half = nullptr;
  }
  return 0;
}

unsigned char* bucketHalf(int half) { return halves[half]; }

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

int32_t getBucket(int index) {
  return getLE32(halves[index / kBucketsPerHalf] + 4 * (index % kBucketsPerHalf));
}

void setBucket(int index, int32_t value) {
  putLE32(halves[index / kBucketsPerHalf] + 4 * (index % kBucketsPerHalf), value);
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

void buildIndex(const std::string& gedcomPath) {
  gdiFileName = indexFileName(gedcomPath, ".gdi");
  gdrFileName = indexFileName(gedcomPath, ".gdr");
  gdmFileName = indexFileName(gedcomPath, ".gdm");
  rinCount = 0;
  max_mrin = 0;
  FileStatus gedcom;
  if (!fileStatus(gedcomPath, gedcom)) {
    gedcom = FileStatus{};  // the open of the build reports it
  } else if (indexIsCurrent(gedcom)) {
    if (indexMatches(gedcomPath, gedcom)) return;
    printf("Index files of %s do not match it: rebuilding\n", gedcomPath.c_str());
  }
  writeIndexFiles(gedcomPath, gedcom);
}

std::string indexTempName(const std::string& indexName) { return indexName + ".$$$"; }

void setAfterIndexScanHook(void (*hook)()) { afterScanHook = hook; }

void resetIndexForNextRun() {
  for (Stream** s : {&gedIn, &gdrOut, &gdmOut}) {
    streamClose(*s);
    *s = nullptr;
  }
  rawClose(gdiFd);
  gdiFd = -1;
  closeIndex(false);
  for (unsigned char*& half : halves) {
    blockFree(half);
    half = nullptr;
  }
  rinCount = 0;
  max_mrin = 0;
  endBuild();
  for (PendingHead& head : inFlight) head.pending = false;
  nextInFlight = 0;
  buildPath = nullptr;
  afterScanHook = nullptr;
}
