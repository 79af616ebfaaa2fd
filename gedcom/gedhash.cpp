// The record index build: the bucket table, the hash, the rebuild decision
// and the writing of the three index files (formats in indexformat.h).
#include "gedcom/gedhash.h"

#include <algorithm>
#include <array>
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
Stream* gdiOut = nullptr;
Stream* gdrOut = nullptr;
Stream* gdmOut = nullptr;

// The build keeps the entries in memory and writes ".gdi" in one pass at
// the end.  While the file is read, an entry's next field holds its
// bucket; the links are set when the chains are complete (linkChains).  A
// name already indexed is found in the name set rather than by walking its
// chain.  The file written is the one the chain-walking build writes on
// disk, byte for byte.
EntryStore builtEntries;
NameSet builtNames;
const std::string* buildPath = nullptr;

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
  for (Stream** s : {&gedIn, &gdiOut, &gdrOut, &gdmOut}) {
    streamClose(*s);
    *s = nullptr;
  }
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

// Only ".gdi" is sought while it is written.
void checkSeek(int64_t position) {
  if (streamSeek(gdiOut, position, SEEK_SET)) return;
  int error = errno;
  checkWrite(!streamWriteFailed(gdiOut), kIndexWriteFailure, gdiFileName);
  printf("Error seeking to %ld\n", static_cast<long>(position));
  printf("Error = %d  %s\n", error, strerror(error));
  failBuild();
}

void checkFits(int64_t value, const char* message, const std::string& name) {
  if (value <= INT32_MAX) return;
  fprintf(stderr, message, name.c_str());
  failBuild();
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

// Whether the entry names a record head of the GEDCOM file that carries
// the entry's name: the entry's offset is the start of a line (offset 0,
// or a line feed before it) and that line is a level-0 line whose
// cross-reference, as indexed, is the name.
bool entryMatches(const HashTagEntry& entry, Stream* gedcom, int64_t gedcomSize) {
  if (entry.offset < 0 || entry.offset >= gedcomSize) return false;
  if (entry.offset > 0) {
    char before = 0;
    if (!streamSeek(gedcom, entry.offset - 1, SEEK_SET) || streamRead(gedcom, &before, 1) != 1 ||
        before != '\n') {
      return false;
    }
  }
  char line[kRecordHeadLineSize];
  if (!streamSeek(gedcom, entry.offset, SEEK_SET) || !readGedLine(gedcom, line, sizeof line)) {
    return false;
  }
  const char* cursor = line;
  if (parseLevel(cursor, false) != 0) return false;
  const char* first = strchr(line, '@');
  const char* second = strchr(first + 1, '@');
  return indexName(std::string(first + 1, second)) == entry.name;
}

// An index current by date is still taken only when it is an index of
// this GEDCOM file: the file was not edited within the same clock tick,
// restored with an older date, or another file of the same base name
// indexed here.  A ".gdi" of whole entries whose first, last and
// kSampledEntries - 2 evenly spread entries all match (entryMatches).
constexpr int64_t kSampledEntries = 64;

bool indexMatches(const std::string& gedcomPath, const FileStatus& gedcom) {
  FileStatus gdi;
  if (!fileStatus(gdiFileName, gdi) || gdi.size < kIndexHeaderSize ||
      (gdi.size - kIndexHeaderSize) % kEntrySize != 0) {
    return false;
  }
  int64_t entries = (gdi.size - kIndexHeaderSize) / kEntrySize;
  if (entries == 0) return true;
  Stream* index = streamOpenWorkFile(gdiFileName, "rb");
  Stream* text = openGedcom(gedcomPath);
  bool matches = index && text;
  for (int64_t i = 0; matches && i < kSampledEntries; ++i) {
    int64_t k = 1 + i * (entries - 1) / (kSampledEntries - 1);
    unsigned char bytes[kEntrySize];
    matches = streamSeek(index, entryPosition(k), SEEK_SET) &&
              streamRead(index, bytes, sizeof bytes) == sizeof bytes &&
              entryMatches(decodeEntry(bytes), text, gedcom.size);
  }
  streamClose(index);
  streamClose(text);
  return matches;
}

void writeRinRecord(Stream* out, const std::string& file, const std::string& name,
                    int32_t offset) {
  unsigned char bytes[kRinRecordSize];
  encodeRinRecord(name, offset, bytes);
  checkWrite(streamWrite(out, bytes, sizeof bytes), kRinWriteFailure, file);
}

// A record head waiting for its turn.  Heads are added a few behind the
// scan, so that the name set's slot of each is fetched from memory while
// the heads before it are added; they are added in file order, so the
// messages, the numbers and the files are those of adding each at once.
struct PendingHead {
  std::string xref;  // the cross-reference, as long as it is in the line
  int64_t offset = 0;
  bool individual = false;
  bool family = false;
  uint32_t hash = 0;  // nameHash of the name as indexed
  bool pending = false;
};
constexpr size_t kHeadsInFlight = 16;
PendingHead inFlight[kHeadsInFlight];
size_t nextInFlight = 0;

// Adds the entry to the build: an empty bucket gets the new entry's
// number.  A name already indexed adds nothing.
void addEntry(const HashTagEntry& entry, uint32_t hash, const std::string& gedcomPath) {
  if (findName(builtNames, builtEntries, entry.name.data(), entry.name.size(), hash) != 0) {
    printf("Error, %s has two tags of the same name.\n", gedcomPath.c_str());
    printf("%s found twice.  Ignoring second one.\n", entry.name.c_str());
    return;
  }
  checkFits(entryPosition(int64_t{builtEntries.count} + 2), kIndexTooLarge, gdiFileName);
  int32_t bucket = bucketOf(entry.name);
  if (getBucket(bucket) == 0) setBucket(bucket, builtEntries.count + 1);
  unsigned char* bytes = appendEntry(builtEntries);
  encodeEntry(entry, bytes);
  putLE32(bytes + 24, bucket);
  addName(builtNames, builtEntries, builtEntries.count);
}

// Everything the build does with one record head.
void addHead(PendingHead& head) {
  head.pending = false;
  checkFits(head.offset, kGedcomTooLarge, *buildPath);
  HashTagEntry entry;
  entry.name = indexName(head.xref);
  entry.offset = static_cast<int32_t>(head.offset);
  if (entry.name.size() < head.xref.size()) {
    printf("Cross-reference name %s cut to %zu characters\n", head.xref.c_str(),
           kMaxIndexNameLength);
  }
  if (head.individual) {
    entry.number = ++rinCount;
    writeRinRecord(gdrOut, gdrFileName, entry.name, entry.offset);
  }
  if (head.family) {
    entry.number = ++max_mrin;
    writeRinRecord(gdmOut, gdmFileName, entry.name, entry.offset);
  }
  addEntry(entry, head.hash, *buildPath);
}

void queueRecordHead(const char* line, int64_t offset, void*) {
  PendingHead& head = inFlight[nextInFlight];
  nextInFlight = (nextInFlight + 1) % kHeadsInFlight;
  if (head.pending) addHead(head);  // the oldest in flight
  // A record head has two "@" (parseLevel made sure of it).
  const char* first = strchr(line, '@');
  const char* second = strchr(first + 1, '@');
  head.xref.assign(first + 1, second);
  head.offset = offset;
  head.individual = strstr(second + 1, "INDI") != nullptr;
  head.family = strstr(second + 1, "FAM") != nullptr;
  head.hash = nameHash(head.xref.data(), std::min(head.xref.size(), kMaxIndexNameLength));
  head.pending = true;
  prefetchName(builtNames, head.hash);
}

void addHeadsInFlight() {
  for (size_t i = 0; i < kHeadsInFlight; ++i) {
    PendingHead& head = inFlight[(nextInFlight + i) % kHeadsInFlight];
    if (head.pending) addHead(head);
  }
  nextInFlight = 0;
}

// Replaces every entry's bucket by the link to the next entry of the same
// bucket, walking the entries backwards: a chain lists its entries in the
// order they were added, the last one's link is 0.
void linkChains() {
  std::vector<int32_t> following(kBucketCount, 0);  // byte offset of the entry after
  for (int32_t k = builtEntries.count; k >= 1; --k) {
    unsigned char* entry = const_cast<unsigned char*>(entryBytes(builtEntries, k));
    int32_t bucket = getLE32(entry + 24);
    putLE32(entry + 24, following[bucket]);
    following[bucket] = static_cast<int32_t>(entryPosition(k));
  }
}

Stream* createIndexFile(const std::string& name) {
  std::string temp = indexTempName(name);
  addCleanupFile(temp, true);
  Stream* s = streamCreateWorkFile(temp, "wb", kIndexFilePermissions);
  if (!s) {
    printf("Unable to open %s for writting\n", name.c_str());
    failBuild();
  }
  return s;
}

// The complete files into place, ".gdi" last; the old ".gdi" goes first,
// so that an index half renamed is no index.
void installIndexFiles() {
  removeFile(gdiFileName);
  for (const std::string* name : kIndexNames) {
    std::string temp = indexTempName(*name);
    if (!renameFile(temp, *name)) {
      printf("Unable to open %s for writting\n", name->c_str());
      failBuild();
    }
    dropCleanup(temp);
  }
}

bool sameContentDate(const FileStatus& a, const FileStatus& b) {
  return sameFile(a, b) && a.size == b.size && a.mtimeSeconds == b.mtimeSeconds &&
         a.mtimeNanoseconds == b.mtimeNanoseconds;
}

void writeBucketTable() {
  checkSeek(0);
  for (int half = 0; half < 2; ++half) {
    checkWrite(streamWrite(gdiOut, halves[half], kHalfBucketBytes), kIndexWriteFailure,
               gdiFileName);
  }
}

// The entries behind the header, block by block.
void writeEntries() {
  checkSeek(kIndexHeaderSize);
  for (int32_t first = 1; first <= builtEntries.count; first += kEntriesPerBlock) {
    int32_t n = std::min(kEntriesPerBlock, builtEntries.count - first + 1);
    checkWrite(streamWrite(gdiOut, entryBytes(builtEntries, first), size_t{kEntrySize} * n),
               kIndexWriteFailure, gdiFileName);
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
  clearEntries(builtEntries);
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
  gdiOut = createIndexFile(gdiFileName);
  gdrOut = createIndexFile(gdrFileName);
  gdmOut = createIndexFile(gdmFileName);

  writeBucketTable();  // all zero: the header
  buildPath = &gedcomPath;
  scanRecordHeads(gedIn, queueRecordHead, nullptr);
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
  closeIndexFile(gdrOut, gdrFileName, kRinWriteFailure);
  closeIndexFile(gdmOut, gdmFileName, kRinWriteFailure);
  clearNames(builtNames);
  linkChains();
  writeEntries();
  clearEntries(builtEntries);
  writeBucketTable();
  closeIndexFile(gdiOut, gdiFileName, kIndexWriteFailure);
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
  for (Stream** s : {&gedIn, &gdiOut, &gdrOut, &gdmOut}) {
    streamClose(*s);
    *s = nullptr;
  }
  closeIndex(false);
  for (unsigned char*& half : halves) {
    blockFree(half);
    half = nullptr;
  }
  rinCount = 0;
  max_mrin = 0;
  clearNames(builtNames);
  clearEntries(builtEntries);
  nextInFlight = 0;
  buildPath = nullptr;
  afterScanHook = nullptr;
}
