// Lookups in the record index of one GEDCOM file: by cross-reference name
// through the bucket table and the chains of ".gdi", by RIN through ".gdr"
// and by MRIN through ".gdm" (formats in indexformat.h).
//
// Names are looked up in a name set of the chains asked for.  The first
// lookup in a bucket walks the bucket's chain once and puts each name that
// belongs to that bucket into the set, so that a lookup costs the same
// whatever the length of its chain; the set gives the entry that the walk
// of the name's chain would reach first.  A run that asks for many buckets
// (a chain holds about 1/16,384 of the entries) has every chain put into
// the set in one pass over the file instead, reading it in order rather
// than entry by entry.  The set keeps entry numbers only: a name found is
// read from the file, with its offset and number, and compared.
//
// The index files may be damaged or come from another GEDCOM file of the
// same base name.  Lookups never read outside ".gdi": a bucket or chain
// link that does not name an entry of the file, or a chain that comes back
// to an entry it passed (it loops), ends the run as a read error at the
// lookups whose walk would reach it, as on disk: a name of the chain before
// the damage is still found.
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

// An index of more entries than this (a ".gdi" of 512 MB) has its chains
// walked at each lookup, as a damaged file of that size may be.
constexpr int64_t kMaxSetEntries = int64_t{1} << 24;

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

int32_t entryAt(int64_t position) {
  return static_cast<int32_t>((position - kIndexHeaderSize) / kEntrySize + 1);
}

// The offsets of a ".gdr" or ".gdm" file.  A record is read where it
// lies until the run has asked for more than 1/kReadsBeforeLoad of them;
// then the file is read whole: offsets[n - 1] is record n's.  Records the
// file could not give (it shrank) are looked up on disk, which reports
// them.
constexpr int32_t kReadsBeforeLoad = 64;
struct OffsetTable {
  bool loaded = false;
  int32_t reads = 0;
  std::vector<int32_t> offsets;
};
OffsetTable rinOffsets;
OffsetTable mrinOffsets;

void loadOffsets(Stream* in, int32_t count, OffsetTable& table) {
  table.loaded = true;
  table.offsets.reserve(static_cast<size_t>(count));
  constexpr int32_t kRecordsPerRead = 4096;
  std::vector<unsigned char> bytes(size_t{kRinRecordSize} * kRecordsPerRead);
  for (int32_t first = 0; first < count; first += kRecordsPerRead) {
    int32_t n = std::min(kRecordsPerRead, count - first);
    size_t got = streamReadAt(in, bytes.data(), size_t{kRinRecordSize} * n,
                              int64_t{kRinRecordSize} * first) /
                 kRinRecordSize;
    for (size_t i = 0; i < got; ++i) {
      table.offsets.push_back(decodeRinOffset(bytes.data() + kRinRecordSize * i));
    }
    if (got < static_cast<size_t>(n)) return;
  }
}

int recordOffset(Stream* in, int32_t number, int32_t count, OffsetTable& table,
                 const char* message, const std::string& name, int32_t& offset) {
  if (number < 1 || number > count) return 0;
  if (!table.loaded && ++table.reads > count / kReadsBeforeLoad) loadOffsets(in, count, table);
  if (static_cast<size_t>(number) <= table.offsets.size()) {
    offset = table.offsets[number - 1];
    return 1;
  }
  unsigned char bytes[kRinRecordSize];
  if (streamReadAt(in, bytes, sizeof bytes, int64_t{kRinRecordSize} * (number - 1)) !=
      sizeof bytes) {
    printf(message, name.c_str());
    return 0;
  }
  offset = decodeRinOffset(bytes);
  return 1;
}

// The 32 bytes of entry k, 1 <= k <= gdiEntries.
void readEntry(int32_t k, unsigned char* bytes) {
  if (streamReadAt(gdiIn, bytes, kEntrySize, entryPosition(k)) !=
      static_cast<size_t>(kEntrySize)) {
    printf("Unable to read hashTagRecord record from %s\n", gdiFileName.c_str());
    endRun(255);
  }
}

bool nameIs(const unsigned char* entry, const char* name, size_t length) {
  return strnlen(reinterpret_cast<const char*>(entry), kIndexNameSize) == length &&
         memcmp(entry, name, length) == 0;
}

// The chain walk of the file format, one entry at a time.
int walkChain(const std::string& key, int32_t first, int32_t& offset) {
  int64_t position = entryPosition(first);
  for (int64_t visited = 0;; ++visited) {
    if (visited == gdiEntries || !isEntryPosition(position)) damagedIndex();
    unsigned char bytes[kEntrySize];
    readEntry(entryAt(position), bytes);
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

// What the name set knows of each bucket's chain.
enum class Chain : uint8_t {
  kUnread,   // not walked yet
  kInSet,    // its names are in the set
  kDamaged,  // the names before its damage are in the set; a walk for any other reaches it
};
NameSet names;
std::vector<Chain> chains;       // per bucket, from the first lookup on
std::vector<bool> onThisWalk;    // per entry: met by the walk in progress
int64_t entriesWalked = 0;       // by the walks of single chains
bool wholeFileTried = false;
// Once the walks of single chains have read this share of the entries, the
// rest are put into the set in one pass over the file.
constexpr int64_t kWalkShare = 64;

// Adds entry k (whose 32 bytes are given) to the name set as a member of
// bucket's chain: a name of another bucket is left out (the walk of its
// own chain never meets it), and so is a name an earlier entry of the
// chain has.
void addChainMember(int bucket, int32_t k, const unsigned char* bytes) {
  const char* name = reinterpret_cast<const char*>(bytes);
  size_t length = strnlen(name, kIndexNameSize);
  if (length > kMaxIndexNameLength) return;  // no name asked for is this long
  if (hashName(name, length) % kBucketCount != bucket) return;
  uint64_t hash = nameHash(name, length);
  auto isName = [name, length](int32_t other) {
    unsigned char entry[kEntrySize];
    readEntry(other, entry);
    return nameIs(entry, name, length);
  };
  if (findName(names, hash, isName) == 0) addName(names, hash, k);
}

void walkIntoSet(int bucket) {
  std::vector<int32_t> walked;
  chains[bucket] = Chain::kDamaged;
  for (int64_t position = entryPosition(getBucket(bucket)); isEntryPosition(position);) {
    int32_t k = entryAt(position);
    if (onThisWalk[k]) break;  // a loop: the walk would go round it for ever
    onThisWalk[k] = true;
    walked.push_back(k);
    unsigned char bytes[kEntrySize];
    readEntry(k, bytes);
    addChainMember(bucket, k, bytes);
    position = getLE32(bytes + 24);
    if (position == 0) {
      chains[bucket] = Chain::kInSet;
      break;
    }
  }
  for (int32_t k : walked) onThisWalk[k] = false;
  entriesWalked += static_cast<int64_t>(walked.size());
}

// The chains of an index as this program writes it, in one pass in file
// order: every link of a chain points forward, to an entry no other link
// or bucket points at, so an entry's chain is known before the entry is
// reached.  false (and the set as it was) for any other shape, whose
// chains are walked one by one.
bool wholeFileIntoSet() {
  std::vector<uint16_t> chainOf(static_cast<size_t>(gdiEntries) + 1, 0);  // bucket + 1
  for (int bucket = 0; bucket < kBucketCount; ++bucket) {
    int32_t first = getBucket(bucket);
    if (first == 0) continue;
    if (!isEntryPosition(entryPosition(first)) || chainOf[first] != 0) return false;
    chainOf[first] = static_cast<uint16_t>(bucket + 1);
  }
  constexpr int32_t kEntriesPerRead = 1 << 15;
  std::vector<unsigned char> block(size_t{kEntrySize} * kEntriesPerRead);
  for (int64_t first = 1; first <= gdiEntries; first += kEntriesPerRead) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(kEntriesPerRead, gdiEntries - first + 1));
    size_t bytes = size_t{kEntrySize} * n;
    if (streamReadAt(gdiIn, block.data(), bytes, entryPosition(first)) != bytes) return false;
    for (int32_t i = 0; i < n; ++i) {
      int64_t k = first + i;
      if (chainOf[k] == 0) continue;  // on no chain: no walk reads its link
      int32_t next = getLE32(block.data() + size_t{kEntrySize} * i + 24);
      if (next == 0) continue;
      if (next <= entryPosition(k) || !isEntryPosition(next)) return false;
      int32_t after = entryAt(next);
      if (chainOf[after] != 0) return false;
      chainOf[after] = chainOf[k];
    }
  }
  // The shape is sound: the names of the chains not in the set yet, a few
  // behind their slot's fetch.
  reserveNames(names, static_cast<size_t>(gdiEntries));
  struct Waiting {
    int32_t k;
    uint64_t hash;
  };
  constexpr size_t kInFlight = 16;
  Waiting inFlight[kInFlight] = {};
  size_t waiting = 0;
  auto add = [](const Waiting& w) { addName(names, w.hash, w.k); };
  for (int64_t first = 1; first <= gdiEntries; first += kEntriesPerRead) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(kEntriesPerRead, gdiEntries - first + 1));
    size_t bytes = size_t{kEntrySize} * n;
    if (streamReadAt(gdiIn, block.data(), bytes, entryPosition(first)) != bytes) {
      printf("Unable to read hashTagRecord record from %s\n", gdiFileName.c_str());
      endRun(255);
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t k = static_cast<int32_t>(first + i);
      if (chainOf[k] == 0) continue;
      int bucket = chainOf[k] - 1;
      if (chains[bucket] != Chain::kUnread) continue;
      const char* name = reinterpret_cast<const char*>(block.data() + size_t{kEntrySize} * i);
      size_t length = strnlen(name, kIndexNameSize);
      if (length > kMaxIndexNameLength || hashName(name, length) % kBucketCount != bucket) continue;
      uint64_t hash = nameHash(name, length);
      auto isName = [name, length](int32_t other) {
        unsigned char entry[kEntrySize];
        readEntry(other, entry);
        return nameIs(entry, name, length);
      };
      // A name twice on its chain (never so in a file of this program):
      // the first stays.  Names of one chain come in chain order.
      if (findName(names, hash, isName) != 0) continue;
      Waiting& slot = inFlight[waiting++ % kInFlight];
      if (waiting > kInFlight) add(slot);
      slot = Waiting{k, hash};
      prefetchName(names, hash);
    }
  }
  for (size_t i = waiting > kInFlight ? waiting - kInFlight : 0; i < waiting; ++i) {
    add(inFlight[i % kInFlight]);
  }
  for (Chain& chain : chains) {
    if (chain == Chain::kUnread) chain = Chain::kInSet;
  }
  return true;
}

void dropNames() {
  forgetRecords();
  rinOffsets = OffsetTable{};
  mrinOffsets = OffsetTable{};
  clearNames(names);
  chains.clear();
  chains.shrink_to_fit();
  onThisWalk.clear();
  onThisWalk.shrink_to_fit();
  entriesWalked = 0;
  wholeFileTried = false;
}

// Makes the set know the bucket's chain.
void readChain(int bucket) {
  if (chains.empty()) {
    chains.assign(kBucketCount, Chain::kUnread);
    onThisWalk.assign(static_cast<size_t>(gdiEntries) + 1, false);
  }
  if (chains[bucket] != Chain::kUnread) return;
  if (!wholeFileTried && entriesWalked > gdiEntries / kWalkShare) {
    wholeFileTried = true;
    if (wholeFileIntoSet()) return;
  }
  walkIntoSet(bucket);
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
  if (gdiEntries > kMaxSetEntries) return walkChain(key, first, offset);
  readChain(bucket);
  unsigned char entry[kEntrySize];
  auto isKey = [&entry, &key](int32_t k) {
    readEntry(k, entry);
    return nameIs(entry, key.data(), key.size());
  };
  if (findName(names, nameHash(key.data(), key.size()), isKey) == 0) {
    if (chains[bucket] == Chain::kDamaged) damagedIndex();
    return 0;
  }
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
