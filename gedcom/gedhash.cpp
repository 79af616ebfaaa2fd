// The record index build: the bucket table, the hash, the rebuild decision
// and the writing of the three index files (formats in indexformat.h).
#include "gedcom/gedhash.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "driver/report.h"
#include "gedcom/gedline.h"
#include "gedcom/indexformat.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "platform/memblock.h"
#include "sort/heapdump.h"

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
int64_t gdiEnd = 0;     // current end of ".gdi": where the next entry goes
int32_t nextIndex = 1;  // number the next entry gets

// A build that cannot complete leaves no index files behind: a later run
// would otherwise take the partial files for current ones.
void abandonBuild() {
  streamClose(gedIn);
  streamClose(gdiOut);
  streamClose(gdrOut);
  streamClose(gdmOut);
  gedIn = gdiOut = gdrOut = gdmOut = nullptr;
  removeFile(gdiFileName);
  removeFile(gdrFileName);
  removeFile(gdmFileName);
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

void checkSeek(bool sought, int64_t position) {
  if (sought) return;
  int error = errno;
  printf("Error seeking to %ld\n", static_cast<long>(position));
  printf("Error = %d  %s\n", error, strerror(error));
  failBuild();
}

void checkFits(int64_t value, const char* message, const std::string& name) {
  if (value <= INT32_MAX) return;
  fprintf(stderr, message, name.c_str());
  failBuild();
}

bool indexIsCurrent(const std::string& gedcomPath) {
  FileStatus gedcom;
  if (!fileStatus(gedcomPath, gedcom)) return false;  // the open reports it
  for (const std::string* name : {&gdiFileName, &gdrFileName, &gdmFileName}) {
    FileStatus index;
    if (!fileStatus(*name, index) || modifiedLater(gedcom, index)) return false;
  }
  return true;
}

void writeRinRecord(Stream* out, const std::string& file, const std::string& name,
                    int32_t offset) {
  unsigned char bytes[kRinRecordSize];
  encodeRinRecord(name, offset, bytes);
  checkWrite(streamWrite(out, bytes, sizeof bytes), kRinWriteFailure, file);
}

// Writes the entry at the end of ".gdi" and moves the end behind it.
void appendEntry(const HashTagEntry& entry) {
  checkFits(gdiEnd + kEntrySize, kIndexTooLarge, gdiFileName);
  unsigned char bytes[kEntrySize];
  encodeEntry(entry, bytes);
  checkSeek(streamSeek(gdiOut, 0, SEEK_END), gdiEnd);
  checkWrite(streamWrite(gdiOut, bytes, sizeof bytes), kIndexWriteFailure, gdiFileName);
  checkSeek(streamSeek(gdiOut, 0, SEEK_END), gdiEnd);
  gdiEnd = streamTell(gdiOut);
  ++nextIndex;
}

void reportInconsistentChain(const HashTagEntry& entry, const HashTagEntry& found,
                             int32_t bucket, int64_t firstPosition) {
  printf("Internal error, miss possitioned\n");
  printf("Actual loc 0x%lx, calculated loc 0x%lx\n", static_cast<long>(streamTell(gdiOut)),
         static_cast<long>(firstPosition));
  printf("nextIndex %d\n", nextIndex);
  printf("cptr1 %s\n", entry.name.c_str());
  printf("hashTagRecordTmp.name %s\n", found.name.c_str());
  printf("Results %ld Results2 %ld\n", static_cast<long>(bucket),
         static_cast<long>(bucketOf(found.name)));
  printf("hashPointers[results] %ld\n", static_cast<long>(getBucket(bucket)));
  printf("location 0x%lx\n", static_cast<long>(firstPosition));
}

// Adds the entry to the chain of its bucket: an empty bucket gets the new
// entry's number; otherwise the chain is walked on disk to its last entry,
// whose link is set to the new entry's byte offset.  A name already in the
// chain adds nothing.
void addEntry(HashTagEntry& entry, const std::string& gedcomPath) {
  int32_t bucket = bucketOf(entry.name);
  int32_t first = getBucket(bucket);
  if (first == 0) {
    setBucket(bucket, nextIndex);
    appendEntry(entry);
    return;
  }
  int64_t firstPosition = entryPosition(first);
  int64_t position = firstPosition;
  checkSeek(streamSeek(gdiOut, position, SEEK_SET), position);
  for (;;) {
    unsigned char bytes[kEntrySize];
    if (streamRead(gdiOut, bytes, sizeof bytes) != sizeof bytes) {
      printf("Error reading index file %s\n", gdiFileName.c_str());
      failBuild();
    }
    HashTagEntry found = decodeEntry(bytes);
    if (found.name == entry.name) {
      printf("Error, %s has two tags of the same name.\n", gedcomPath.c_str());
      printf("%s found twice.  Ignoring second one.\n", entry.name.c_str());
      return;
    }
    if (bucketOf(found.name) != bucket) {
      reportInconsistentChain(entry, found, bucket, firstPosition);
      failBuild();
    }
    if (found.next == 0) {
      checkFits(gdiEnd, kIndexTooLarge, gdiFileName);
      found.next = static_cast<int32_t>(gdiEnd);
      encodeEntry(found, bytes);
      checkSeek(streamSeek(gdiOut, position, SEEK_SET), position);
      checkWrite(streamWrite(gdiOut, bytes, sizeof bytes), kIndexWriteFailure,
                 gdiFileName);
      appendEntry(entry);
      return;
    }
    position = found.next;
    checkSeek(streamSeek(gdiOut, position, SEEK_SET), position);
  }
}

Stream* createIndexFile(const std::string& name, const char* mode) {
  Stream* s = streamOpen(name, mode);
  if (!s) {
    printf("Unable to open %s for writting\n", name.c_str());
    failBuild();
  }
  return s;
}

void writeBucketTable() {
  checkSeek(streamSeek(gdiOut, 0, SEEK_SET), 0);
  for (int half = 0; half < 2; ++half) {
    checkWrite(streamWrite(gdiOut, halves[half], kHalfBucketBytes), kIndexWriteFailure,
               gdiFileName);
  }
}

void closeIndexFile(Stream*& s, const std::string& name, const char* message) {
  bool closed = streamClose(s) == 0;
  s = nullptr;
  checkWrite(closed, message, name);
}

// The build proper: one pass over the record heads of the GEDCOM file.
void writeIndexFiles(const std::string& gedcomPath) {
  for (int i = 0; i < kBucketCount; ++i) setBucket(i, 0);
  gedIn = openGedcom(gedcomPath);
  if (!gedIn) {
    printf("Unable to open %s\n", gedcomPath.c_str());
    endRun(255);
  }
  gdiOut = createIndexFile(gdiFileName, "wb+");
  gdrOut = createIndexFile(gdrFileName, "wb");
  gdmOut = createIndexFile(gdmFileName, "wb");

  writeBucketTable();  // all zero: the header
  gdiEnd = kIndexHeaderSize;
  nextIndex = 1;

  char line[kRecordHeadLineSize];
  while (nextRecordHead(gedIn, line)) {
    checkFits(lastLineOffset, kGedcomTooLarge, gedcomPath);
    // A record head has two "@" (parseLevel made sure of it).
    const char* first = strchr(line, '@');
    const char* second = strchr(first + 1, '@');
    std::string xref(first + 1, second);
    HashTagEntry entry;
    entry.name = indexName(xref);
    entry.offset = static_cast<int32_t>(lastLineOffset);
    if (entry.name.size() < xref.size()) {
      printf("Cross-reference name %s cut to %zu characters\n", xref.c_str(),
             kMaxIndexNameLength);
    }
    const char* rest = second + 1;
    if (strstr(rest, "INDI")) {
      entry.number = ++rinCount;
      writeRinRecord(gdrOut, gdrFileName, entry.name, entry.offset);
    }
    if (strstr(rest, "FAM")) {
      entry.number = ++max_mrin;
      writeRinRecord(gdmOut, gdmFileName, entry.name, entry.offset);
    }
    addEntry(entry, gedcomPath);
  }

  streamClose(gedIn);
  gedIn = nullptr;
  closeIndexFile(gdrOut, gdrFileName, kRinWriteFailure);
  closeIndexFile(gdmOut, gdmFileName, kRinWriteFailure);
  writeBucketTable();
  closeIndexFile(gdiOut, gdiFileName, kIndexWriteFailure);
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
  if (!indexIsCurrent(gedcomPath)) writeIndexFiles(gedcomPath);
}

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
  gdiEnd = 0;
  nextIndex = 1;
}
