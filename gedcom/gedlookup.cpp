// Lookups in the record index of one GEDCOM file: by cross-reference name
// through the bucket table and the chains of ".gdi", by RIN through ".gdr"
// and by MRIN through ".gdm" (formats in indexformat.h).
//
// Names are looked up in memory.  The first lookup of a name loads the
// entries of ".gdi" and walks every chain once, putting each name that
// belongs to the chain's bucket into a name set, so that a lookup costs the
// same whatever the length of its chain; the set gives the entry that the
// walk of the name's chain would reach first.
//
// The index files may be damaged or come from another GEDCOM file of the
// same base name.  Lookups never read outside ".gdi": a bucket or chain
// link that does not name an entry of the file, or a chain longer than the
// file's entries (it loops), ends the run as a read error.  A chain that
// is not a plain list (a link out of the file, back into itself or into
// another chain) is walked entry by entry at each lookup, as on disk, so
// that a damaged index fails at the same lookups it always did.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/indexformat.h"
#include "gedcom/nametable.h"
#include "gedcom/records.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/littleendian.h"

Stream* gedcomStream = nullptr;

namespace {

Stream* gdiIn = nullptr;
Stream* gdrIn = nullptr;
Stream* gdmIn = nullptr;
int64_t gdiEntries = 0;  // whole entries in ".gdi" behind the header
int32_t lastNumber = 0;  // the number field of the entry findTag found last

// Loaded at the first lookup of a name, dropped by closeIndex.
bool namesTried = false;  // the first lookup came: loaded, or walked on disk
bool namesLoaded = false;
EntryStore loadedEntries;
NameSet loadedNames;
std::vector<bool> walkedBucket;  // per bucket: its chain is walked at each lookup

// An index of more entries than this (a ".gdi" of 512 MB) is not loaded:
// its chains are walked on disk, as a damaged file of that size may be.
constexpr int64_t kMaxLoadedEntries = int64_t{1} << 24;

Stream* openOrEnd(const std::string& name, const char* mode, const char* message) {
  Stream* s = streamOpenWorkFile(name, mode);
  if (!s) {
    printf(message, name.c_str());
    endRun(255);
  }
  return s;
}

int64_t sizeOrEnd(const std::string& name) {
  FileStatus status;
  if (!fileStatus(name, status)) {
    printf("Unable to stat %s\n to read", name.c_str());
    endRun(255);
  }
  return status.size;
}

int32_t recordCount(int64_t fileSize) {
  int64_t count = fileSize / kRinRecordSize;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

[[noreturn]] void damagedIndex() {
  printf("Error reading index file %s\n", gdiFileName.c_str());
  endRun(255);
}

bool isEntryPosition(int64_t position) {
  return position >= kIndexHeaderSize && (position - kIndexHeaderSize) % kEntrySize == 0 &&
         (position - kIndexHeaderSize) / kEntrySize < gdiEntries;
}

// The offsets of a ".gdr" or ".gdm" file, read whole at its first lookup:
// offsets[n - 1] is record n's.  Records the file could not give (it
// shrank) are looked up on disk, which reports them.
struct OffsetTable {
  bool loaded = false;
  std::vector<int32_t> offsets;
};
OffsetTable rinOffsets;
OffsetTable mrinOffsets;

void loadOffsets(Stream* in, int32_t count, OffsetTable& table) {
  table.loaded = true;
  table.offsets.reserve(static_cast<size_t>(count));
  if (!streamSeek(in, 0, SEEK_SET)) return;
  constexpr int32_t kRecordsPerRead = 4096;
  std::vector<unsigned char> bytes(size_t{kRinRecordSize} * kRecordsPerRead);
  for (int32_t first = 0; first < count; first += kRecordsPerRead) {
    int32_t n = std::min(kRecordsPerRead, count - first);
    size_t got = streamRead(in, bytes.data(), size_t{kRinRecordSize} * n) / kRinRecordSize;
    for (size_t i = 0; i < got; ++i) {
      table.offsets.push_back(decodeRinOffset(bytes.data() + kRinRecordSize * i));
    }
    if (got < static_cast<size_t>(n)) return;
  }
}

int recordOffset(Stream* in, int32_t number, int32_t count, OffsetTable& table,
                 const char* message, const std::string& name, int32_t& offset) {
  if (number < 1 || number > count) return 0;
  if (!table.loaded) loadOffsets(in, count, table);
  if (static_cast<size_t>(number) <= table.offsets.size()) {
    offset = table.offsets[number - 1];
    return 1;
  }
  unsigned char bytes[kRinRecordSize];
  if (!streamSeek(in, int64_t{kRinRecordSize} * (number - 1), SEEK_SET) ||
      streamRead(in, bytes, sizeof bytes) != sizeof bytes) {
    printf(message, name.c_str());
    return 0;
  }
  offset = decodeRinOffset(bytes);
  return 1;
}

// The 32 bytes of the entry at a checked position, from memory once the
// entries are loaded, else from the file.
void readEntryAt(int64_t position, unsigned char* bytes) {
  if (namesLoaded) {
    memcpy(bytes, entryBytes(loadedEntries, static_cast<int32_t>(
                                                (position - kIndexHeaderSize) / kEntrySize + 1)),
           kEntrySize);
    return;
  }
  if (!streamSeek(gdiIn, position, SEEK_SET) ||
      streamRead(gdiIn, bytes, kEntrySize) != static_cast<size_t>(kEntrySize)) {
    printf("Unable to read hashTagRecord record from %s\n", gdiFileName.c_str());
    endRun(255);
  }
}

// The chain walk of the file format, one entry at a time.
int walkChain(const std::string& key, int32_t first, int32_t& offset) {
  int64_t position = entryPosition(first);
  for (int64_t visited = 0;; ++visited) {
    if (visited == gdiEntries || !isEntryPosition(position)) damagedIndex();
    unsigned char bytes[kEntrySize];
    readEntryAt(position, bytes);
    HashTagEntry entry = decodeEntry(bytes);
    if (entry.name == key) {
      offset = entry.offset;
      lastNumber = entry.number;
      return 1;
    }
    if (entry.next == 0) return 0;
    position = entry.next;
  }
}

// Adds entry k to the name set as a member of bucket's chain: a name of
// another bucket is left out (the walk of its own chain never meets it),
// and so is a name an earlier entry of the chain has.
void addChainMember(int bucket, int32_t k) {
  const char* name = reinterpret_cast<const char*>(entryBytes(loadedEntries, k));
  size_t length = strnlen(name, kIndexNameSize);
  if (length > kMaxIndexNameLength) return;  // no name asked for is this long
  if (hashName(name, length) % kBucketCount != bucket) return;
  addNameIfNew(loadedNames, loadedEntries, k);
}

// The chains of an index as this program writes it, in one pass in file
// order: every link of a chain points forward, to an entry no other link
// or bucket points at, so an entry's chain is known before the entry is
// reached.  false (nothing added) for any other shape.
bool namesByForwardChains() {
  std::vector<uint16_t> chainOf(static_cast<size_t>(gdiEntries) + 1, 0);  // bucket + 1
  for (int bucket = 0; bucket < kBucketCount; ++bucket) {
    int32_t first = getBucket(bucket);
    if (first == 0) continue;
    if (!isEntryPosition(entryPosition(first)) || chainOf[first] != 0) return false;
    chainOf[first] = static_cast<uint16_t>(bucket + 1);
  }
  for (int64_t k = 1; k <= gdiEntries; ++k) {
    if (chainOf[k] == 0) continue;  // on no chain: no walk reads its link
    int32_t next = getLE32(entryBytes(loadedEntries, static_cast<int32_t>(k)) + 24);
    if (next == 0) continue;
    if (next <= entryPosition(k) || !isEntryPosition(next)) return false;
    int64_t after = (next - kIndexHeaderSize) / kEntrySize + 1;
    if (chainOf[after] != 0) return false;
    chainOf[after] = chainOf[k];
  }
  for (int64_t k = 1; k <= gdiEntries; ++k) {
    if (chainOf[k] != 0) addChainMember(chainOf[k] - 1, static_cast<int32_t>(k));
  }
  return true;
}

// Any chains: each walked from its bucket.  A chain that leaves the file's
// entries or meets an entry already reached is marked to be walked at each
// lookup; its names stay out of the set.
void namesByWalks() {
  std::vector<bool> reached(static_cast<size_t>(gdiEntries) + 1, false);
  std::vector<int32_t> chain;
  for (int bucket = 0; bucket < kBucketCount; ++bucket) {
    int32_t first = getBucket(bucket);
    if (first == 0) continue;
    chain.clear();
    int64_t position = entryPosition(first);
    for (;;) {
      if (!isEntryPosition(position)) {
        walkedBucket[bucket] = true;
        break;
      }
      int32_t k = static_cast<int32_t>((position - kIndexHeaderSize) / kEntrySize + 1);
      if (reached[k]) {
        walkedBucket[bucket] = true;
        break;
      }
      reached[k] = true;
      chain.push_back(k);
      int32_t next = getLE32(entryBytes(loadedEntries, k) + 24);
      if (next == 0) break;
      position = next;
    }
    if (walkedBucket[bucket]) continue;
    for (int32_t k : chain) addChainMember(bucket, k);
  }
}

// Loads the entries and puts the names of every chain into the name set.
// A file that cannot be read whole (it shrank since it was opened) is not
// loaded: the walks on disk report what is missing where they meet it.
void loadNames() {
  namesTried = true;
  if (gdiEntries > kMaxLoadedEntries) return;  // walked on disk
  bool whole = streamSeek(gdiIn, kIndexHeaderSize, SEEK_SET);
  for (int64_t k = 1; whole && k <= gdiEntries; k += kEntriesPerBlock) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(kEntriesPerBlock, gdiEntries - k + 1));
    size_t bytes = size_t{kEntrySize} * n;
    whole = streamRead(gdiIn, appendEntries(loadedEntries, n), bytes) == bytes;
  }
  if (!whole) {
    clearEntries(loadedEntries);
    return;
  }
  reserveNames(loadedNames, static_cast<size_t>(gdiEntries));
  walkedBucket.assign(kBucketCount, false);
  if (!namesByForwardChains()) namesByWalks();
  namesLoaded = true;
}

void dropNames() {
  forgetRecords();
  rinOffsets = OffsetTable{};
  mrinOffsets = OffsetTable{};
  namesTried = false;
  namesLoaded = false;
  clearNames(loadedNames);
  clearEntries(loadedEntries);
  walkedBucket.clear();
  walkedBucket.shrink_to_fit();
}

}  // namespace

int openIndex(const std::string& gedcomPath) {
  gdiFileName = indexFileName(gedcomPath, ".gdi");
  gdiIn = openOrEnd(gdiFileName, "rb", "Unable to open %s\n to read");
  int64_t gdiSize = sizeOrEnd(gdiFileName);
  gdrIn = openOrEnd(gdrFileName, "rb", "Unable to open %s to read\n");
  rinCount = recordCount(sizeOrEnd(gdrFileName));
  gdmIn = openOrEnd(gdmFileName, "rb", "Unable to open %s to read\n");
  max_mrin = recordCount(sizeOrEnd(gdmFileName));
  gedcomStream = openGedcom(gedcomPath);
  if (!gedcomStream) {
    printf("Unable to open %s to read\n", gedcomPath.c_str());
    endRun(255);
  }
  for (int half = 0; half < 2; ++half) {
    if (streamRead(gdiIn, bucketHalf(half), kHalfBucketBytes) != kHalfBucketBytes) {
      damagedIndex();
    }
  }
  gdiEntries = (gdiSize - kIndexHeaderSize) / kEntrySize;
  dropNames();
  return 1;
}

int findTag(const std::string& name, int32_t& offset) {
  std::string key = indexName(name);
  int32_t bucket = bucketOf(key);
  int32_t first = getBucket(bucket);
  if (first == 0) return 0;
  if (!namesTried) loadNames();
  if (!namesLoaded || walkedBucket[bucket]) return walkChain(key, first, offset);
  int32_t k = findName(loadedNames, loadedEntries, key.data(), key.size(),
                       nameHash(key.data(), key.size()));
  if (k == 0) return 0;
  const unsigned char* entry = entryBytes(loadedEntries, k);
  offset = getLE32(entry + 20);
  lastNumber = getLE32(entry + 28);
  return 1;
}

int32_t recordNumberOf(const std::string& name) {
  int32_t offset;
  return findTag(name, offset) ? lastNumber : 0;
}

// The number field alone does not tell an individual from a family: the
// number names a record of the kind asked for only when that kind's table
// gives the entry's own offset for it.
int32_t numberOfKind(const std::string& name, int (*offsetOf)(int32_t, int32_t&)) {
  int32_t entryOffset;
  int32_t tableOffset;
  if (!findTag(name, entryOffset)) return 0;
  int32_t number = lastNumber;
  return offsetOf(number, tableOffset) && tableOffset == entryOffset ? number : 0;
}

int32_t rinOf(const std::string& name) { return numberOfKind(name, rinOffset); }
int32_t mrinOf(const std::string& name) { return numberOfKind(name, mrinOffset); }

int rinOffset(int32_t rin, int32_t& offset) {
  return recordOffset(gdrIn, rin, rinCount, rinOffsets, "Unable to read to rin file %s\n",
                      gdrFileName, offset);
}

std::string rinXref(int32_t rin) {
  unsigned char bytes[kRinRecordSize];
  if (rin < 1 || rin > rinCount ||
      !streamSeek(gdrIn, int64_t{kRinRecordSize} * (rin - 1), SEEK_SET) ||
      streamRead(gdrIn, bytes, sizeof bytes) != sizeof bytes) {
    return {};
  }
  return decodeRinName(bytes);
}

int mrinOffset(int32_t mrin, int32_t& offset) {
  return recordOffset(gdmIn, mrin, max_mrin, mrinOffsets, "Unable to read to mrin file %s\n",
                      gdmFileName, offset);
}

void closeIndex(bool deleteFiles) {
  dropNames();
  for (Stream** s : {&gdiIn, &gdrIn, &gdmIn, &gedcomStream}) {
    streamClose(*s);
    *s = nullptr;
  }
  if (deleteFiles) {
    removeFile(gdiFileName);
    removeFile(gdrFileName);
    removeFile(gdmFileName);
  }
}
