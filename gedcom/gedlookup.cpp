// Lookups in the record index of one GEDCOM file: by cross-reference name
// through the bucket table and the chains of ".gdi", by RIN through ".gdr"
// and by MRIN through ".gdm" (formats in indexformat.h).
//
// A name is looked up among the members of its bucket's chain.  The first
// lookup in a bucket walks the bucket's chain once and lists its entries
// (a hash of each name and the entry number), so that a lookup costs one
// pass over a short list of hashes whatever the chain's length;
// the list gives the entry that the walk of the name's chain would reach
// first.  A run that asks for many buckets (a chain holds about 1/16,384 of
// the entries) has every chain listed in one pass over the file instead,
// reading it in order rather than entry by entry.  The lists keep entry
// numbers and hashes only: an entry whose hash matches is read from the
// file, with its offset and number, and its name compared.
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
// walked at each lookup.
constexpr int64_t kMaxListedEntries = int64_t{1} << 24;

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
constexpr int32_t kReadsBeforeLoad = 256;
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

// The entries of ".gdi", when a pass over the whole file has read them
// and they take no more than kMaxHeldEntries * 32 bytes.
constexpr int64_t kMaxHeldEntries = int64_t{1} << 20;
std::vector<unsigned char> heldEntries;

// The 32 bytes of entry k, 1 <= k <= gdiEntries.
void readEntry(int32_t k, unsigned char* bytes) {
  if (!heldEntries.empty()) {
    memcpy(bytes, heldEntries.data() + size_t{kEntrySize} * (k - 1), kEntrySize);
    return;
  }
  if (streamReadAt(gdiIn, bytes, kEntrySize, entryPosition(k)) !=
      static_cast<size_t>(kEntrySize)) {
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

// What the lookups know of each bucket's chain.
enum class Chain : uint8_t {
  kUnread,   // not walked yet
  kWalked,   // its members are in walked
  kDamaged,  // its members before the damage are in walked; a walk for any other reaches it
  kListed,   // its members are in listed
};
// The members of a chain, in chain order: its entries, each as the
// bucket, 24 bits of a hash of the entry's name and the entry number (below
// 2^26, as kMaxListedEntries is), from the high bits down.  Whether a name
// belongs to the bucket is never asked: a lookup looks for names of the
// bucket only, and an entry of another bucket's name (a damaged or foreign
// index) never matches one, so as a member it costs no more than the name
// compare of a matching 24-bit hash.
std::vector<Chain> chains;                  // per bucket, from the first lookup on
std::vector<std::vector<uint64_t>> walked;  // per bucket, of the chains walked one by one
std::vector<uint64_t> listed;               // the chains of the pass over the whole file,
std::vector<uint32_t> listedStart;          // bucket b's at listedStart[b] to [b + 1]
std::vector<bool> onThisWalk;               // per entry: met by the walk in progress
int64_t entriesWalked = 0;                  // by the walks of single chains
bool wholeFileTried = false;
// Once the walks of single chains have read this share of the entries, the
// rest are listed in one pass over the file.
constexpr int64_t kWalkShare = 64;

constexpr int kMemberNumberBits = 26;
constexpr int kMemberBucketShift = 50;
uint64_t memberHash(uint64_t nameHash) { return nameHash >> 40; }  // 24 bits
uint64_t memberOf(int bucket, int32_t k, const char* name, size_t length) {
  return static_cast<uint64_t>(bucket) << kMemberBucketShift |
         memberHash(nameHash(name, length)) << kMemberNumberBits | static_cast<uint64_t>(k);
}

// The member that entry k (its 32 bytes given) makes of bucket's chain.
uint64_t chainMember(int bucket, int32_t k, const unsigned char* bytes) {
  const char* name = reinterpret_cast<const char*>(bytes);
  return memberOf(bucket, k, name, strnlen(name, kIndexNameSize));
}

void walkIntoMembers(int bucket) {
  std::vector<int32_t> met;
  chains[bucket] = Chain::kDamaged;
  for (int64_t position = entryPosition(getBucket(bucket)); isEntryPosition(position);) {
    int32_t k = entryAt(position);
    if (onThisWalk[k]) break;  // a loop: the walk would go round it for ever
    onThisWalk[k] = true;
    met.push_back(k);
    unsigned char bytes[kEntrySize];
    readEntry(k, bytes);
    walked[bucket].push_back(chainMember(bucket, k, bytes));
    position = getLE32(bytes + 24);
    if (position == 0) {
      chains[bucket] = Chain::kWalked;
      break;
    }
  }
  for (int32_t k : met) onThisWalk[k] = false;
  entriesWalked += static_cast<int64_t>(met.size());
}

void forgetChains() {
  chains.assign(kBucketCount, Chain::kUnread);
  walked.assign(kBucketCount, {});
  listed = std::vector<uint64_t>();
  listedStart = std::vector<uint32_t>();
}

// Sorts the members by bucket, keeping the order of each bucket's: two
// passes of a radix sort on 7 bits each, each spreading the members over
// 128 places only, so that it runs at the speed of memory.
void sortByBucket(std::vector<uint64_t>& members) {
  std::vector<uint64_t> other(members.size());
  for (int shift : {kMemberBucketShift, kMemberBucketShift + 7}) {
    size_t place[129] = {};
    for (uint64_t m : members) ++place[((m >> shift) & 127) + 1];
    for (int i = 1; i <= 128; ++i) place[i] += place[i - 1];
    for (uint64_t m : members) other[place[(m >> shift) & 127]++] = m;
    members.swap(other);
  }
}

// The chains of an index as this program writes it, in one pass in file
// order: every link of a chain points forward, to an entry no other link
// or bucket points at, so an entry's chain is known before the entry is
// reached, and the members of each chain come in chain order.  false, and
// no chain known, for any other shape, whose chains are then walked one by
// one.
bool wholeFileIntoMembers() {
  std::vector<uint16_t> chainOf(static_cast<size_t>(gdiEntries) + 1, 0);  // bucket + 1
  for (int bucket = 0; bucket < kBucketCount; ++bucket) {
    int32_t first = getBucket(bucket);
    if (first == 0) continue;
    if (!isEntryPosition(entryPosition(first)) || chainOf[first] != 0) return false;
    chainOf[first] = static_cast<uint16_t>(bucket + 1);
  }
  std::vector<uint64_t> members;
  members.reserve(static_cast<size_t>(gdiEntries));
  // Read in pieces, kept when the file is small enough.
  const bool hold = gdiEntries <= kMaxHeldEntries;
  constexpr int32_t kEntriesPerRead = 1 << 15;
  std::vector<unsigned char> piece(size_t{kEntrySize} * kEntriesPerRead);
  std::vector<unsigned char> all(hold ? size_t{kEntrySize} * gdiEntries : 0);
  for (int64_t first = 1; first <= gdiEntries; first += kEntriesPerRead) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(kEntriesPerRead, gdiEntries - first + 1));
    size_t bytes = size_t{kEntrySize} * n;
    unsigned char* block = hold ? all.data() + size_t{kEntrySize} * (first - 1) : piece.data();
    if (streamReadAt(gdiIn, block, bytes, entryPosition(first)) != bytes) {
      forgetChains();
      return false;
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t k = static_cast<int32_t>(first + i);
      if (chainOf[k] == 0) continue;  // on no chain: no walk reads its link
      const unsigned char* entry = block + size_t{kEntrySize} * i;
      int32_t next = getLE32(entry + 24);
      if (next != 0) {
        int32_t after = entryAt(next);
        if (next <= entryPosition(k) || !isEntryPosition(next) || chainOf[after] != 0) {
          forgetChains();
          return false;
        }
        chainOf[after] = chainOf[k];
      }
      int bucket = chainOf[k] - 1;
      if (chains[bucket] != Chain::kUnread) continue;
      members.push_back(chainMember(bucket, k, entry));
    }
  }
  chainOf = std::vector<uint16_t>();
  sortByBucket(members);
  listedStart.assign(kBucketCount + 1, 0);
  for (uint64_t m : members) ++listedStart[(m >> kMemberBucketShift) + 1];
  for (int b = 1; b <= kBucketCount; ++b) listedStart[b] += listedStart[b - 1];
  listed = std::move(members);
  for (Chain& chain : chains) {
    if (chain == Chain::kUnread) chain = Chain::kListed;
  }
  heldEntries = std::move(all);
  return true;
}

// Makes the bucket's chain known.
void readChain(int bucket) {
  if (chains.empty()) {
    forgetChains();
    onThisWalk.assign(static_cast<size_t>(gdiEntries) + 1, false);
  }
  if (chains[bucket] != Chain::kUnread) return;
  if (!wholeFileTried && entriesWalked > gdiEntries / kWalkShare) {
    wholeFileTried = true;
    if (wholeFileIntoMembers()) return;
  }
  walkIntoMembers(bucket);
}

// The names looked up last, with what the lookup found: a run asks for the
// same families and people from many records, and each name found is read
// from the file.  A slot per hash of the name, the later name replacing
// the earlier.
struct Answer {
  char name[kIndexNameSize] = {};  // "" for a free slot (the empty name is never asked here)
  int found = 0;
  int32_t offset = 0;
  int32_t number = 0;
};
constexpr int kAnswerBits = 12;
std::vector<Answer> answers;

Answer& answerSlot(uint64_t hash) {
  if (answers.empty()) answers.resize(size_t{1} << kAnswerBits);
  return answers[hash >> (64 - kAnswerBits)];
}

void dropNames() {
  forgetRecords();
  rinOffsets = OffsetTable{};
  mrinOffsets = OffsetTable{};
  chains = std::vector<Chain>();
  walked = std::vector<std::vector<uint64_t>>();
  listed = std::vector<uint64_t>();
  listedStart = std::vector<uint32_t>();
  onThisWalk.clear();
  onThisWalk.shrink_to_fit();
  entriesWalked = 0;
  wholeFileTried = false;
  answers.clear();
  answers.shrink_to_fit();
  heldEntries.clear();
  heldEntries.shrink_to_fit();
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
  if (gdiEntries > kMaxListedEntries) return walkChain(key, first, offset);
  uint64_t hash = nameHash(key.data(), key.size());
  Answer& answer = answerSlot(hash);
  if (key.empty() || strncmp(answer.name, key.c_str(), kIndexNameSize) != 0) {
    readChain(bucket);
    answer = Answer{};
    const uint64_t* first = nullptr;
    const uint64_t* last = nullptr;
    if (chains[bucket] == Chain::kListed) {
      first = listed.data() + listedStart[bucket];
      last = listed.data() + listedStart[bucket + 1];
    } else {
      first = walked[bucket].data();
      last = first + walked[bucket].size();
    }
    const uint64_t wanted = memberHash(hash);
    for (const uint64_t* member = first; member < last; ++member) {
      if (((*member >> kMemberNumberBits) & 0xFFFFFF) != wanted) continue;
      unsigned char entry[kEntrySize];
      readEntry(static_cast<int32_t>(*member & ((uint64_t{1} << kMemberNumberBits) - 1)), entry);
      if (!entryNameIs(entry, key.data(), key.size())) continue;
      answer.found = 1;
      answer.offset = getLE32(entry + 20);
      answer.number = getLE32(entry + 28);
      break;
    }
    if (!answer.found && chains[bucket] == Chain::kDamaged) damagedIndex();
    memcpy(answer.name, key.data(), key.size());
  }
  if (!answer.found) return 0;
  offset = answer.offset;
  lastNumber = answer.number;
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
