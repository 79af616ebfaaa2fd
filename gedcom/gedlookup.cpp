// Lookups in the record index of one GEDCOM file: by cross-reference name
// through the bucket table and the chains of ".gdi", by RIN through ".gdr"
// and by MRIN through ".gdm" (formats in indexformat.h).
//
// A name is looked up among the members of its bucket's chain.  The first
// lookup in a bucket walks the bucket's chain once and lists its entries
// (see Member), so that a lookup costs one pass over a short list whatever
// the chain's length; the list gives the entry that the walk of the name's
// chain would reach first.  A run that asks for many buckets (a chain
// holds about 1/16,384 of the entries) has every chain listed in one pass
// over the file instead, read in place (platform/mappedfile.h) in file
// order rather than entry by entry.  The RIN and MRIN tables are read a
// record at a time until a run has asked for a good share of them, then
// loaded whole.  Single entries and records are read in place too, but
// in a large index through the streams: a map read at scattered places
// soon holds the whole file in memory.  A file that a test makes fail
// (platform/faults.h), or that the system will not map, is read through
// its stream, with the same results.
//
// The index files may be damaged or come from another GEDCOM file of the
// same base name.  Lookups never read outside ".gdi": a bucket or chain
// link that does not name an entry of the file, or a chain that comes back
// to an entry it passed (it loops), ends the run as a read error at the
// lookups whose walk would reach it, as on disk: a name of the chain before
// the damage is still found.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/indexformat.h"
#include "gedcom/nametable.h"
#include "gedcom/records.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "platform/mappedfile.h"
#include "platform/memblock.h"
#include "platform/workers.h"


namespace {

// An index of more entries than this (a ".gdi" of 512 MB) has its chains
// walked at each lookup.
constexpr int64_t kMaxListedEntries = int64_t{1} << 24;
// See readChain.
constexpr int64_t kEntriesListedAtOnce = int64_t{1} << 20;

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

// A file the system will not map, or one of an index whose options say
// so, has its passes read through its stream, with the same results.
void mapWhenAsked(const RecordIndex& index, Stream* in, int64_t size, MappedFile& map) {
  if (!index.options.mapFiles) return;
  mapFile(streamReadDescriptor(in), static_cast<size_t>(size), streamName(in), map);
}

// Calls use(bytes, n) for the n bytes of each piece of [offset, offset +
// size) of an index file, in order, until it returns false: in place from
// the map, whose pages of a piece are released after it, or read through
// the stream.  kShrunk when use stopped or the file could not give every
// piece (what use did with a piece cut short is to be thrown away), and
// kFailed for a read error of the map, for the main thread to end the run
// with (mappedReadFailed).  use allocates nothing.  Any thread may read a
// map this way; a stream is read from the main thread only.  Pieces of
// 32,768 entries or records: whole pages, so that a released piece leaves
// nothing of itself resident.
constexpr int kRecordsPerPiece = 1 << 15;
template <typename Use>
MapRead readPieces(Stream* in, const MappedFile& map, int64_t offset, int64_t size,
                   size_t pieceBytes, Use use) {
  std::vector<unsigned char> piece(map.bytes ? 0 : pieceBytes);
  for (int64_t at = offset; at < offset + size; at += static_cast<int64_t>(pieceBytes)) {
    size_t n = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(pieceBytes), offset + size - at));
    bool more = true;
    if (map.bytes) {
      size_t from = static_cast<size_t>(at);
      MapRead read = useMapped(map, from, from + n, [&] { more = use(map.bytes + from, n); });
      if (read != MapRead::kDone) return read;
      releaseMappedPages(map, from, n);
    } else {
      if (streamReadAt(in, piece.data(), n, at) != n) return MapRead::kShrunk;
      more = use(piece.data(), n);
    }
    if (!more) return MapRead::kShrunk;
  }
  return MapRead::kDone;
}

// A large table of the lookups: zeros, taken from the system a page at a
// time as it is first written, by whichever thread writes there (a large
// calloc is pages that no one has touched yet), so that making it costs
// nothing before its use.  Empty when the system has no room for it.
template <typename T>
struct LazyTable {
  T* data = nullptr;
  size_t count = 0;
  LazyTable() = default;
  explicit LazyTable(size_t n) : data(static_cast<T*>(calloc(n, sizeof(T)))), count(data ? n : 0) {}
  LazyTable(LazyTable&& other) noexcept
      : data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0)) {}
  LazyTable& operator=(LazyTable&& other) noexcept {
    std::swap(data, other.data);
    std::swap(count, other.count);
    return *this;
  }
  ~LazyTable() { free(data); }
};

// A large index file is read by a few threads, each for its share of the
// pieces, and the work on what they read is shared the same way.  Where
// each result goes is fixed before they start, so that nothing depends on
// the threads' timing.  Only a mapped file is read by threads.
int passThreads() { return static_cast<int>(std::clamp(usableCpus(), 1u, 4u)); }
constexpr int64_t kEntriesForThreads = int64_t{8} * kRecordsPerPiece;

// Runs job(t) for t = 0 .. count - 1, each in a thread of its own
// (platform/workers.h) but the last, and those the system could not give a
// thread, which the calling thread runs.
template <typename Job>
void runShares(int count, Job job) {
  WorkerGroup threads;
  startWorkers(threads, static_cast<unsigned>(count - 1), job);
  for (int t = static_cast<int>(threads.size()); t < count; ++t) job(t);
  threads.join();
}

// The offsets of a ".gdr" or ".gdm" file.  A record is read where it
// lies until the run has asked for more than 1/kReadsBeforeLoad of them
// (a read through the stream costs about as much as loading 400 records,
// one in place about as much as loading 16); then the file is read whole:
// offsets[n - 1] is record n's.  Records the file could not give (it
// shrank) are read where they lie, which reports them.
constexpr int32_t kReadsBeforeLoad = 512;
constexpr int32_t kReadsInPlaceBeforeLoad = 16;
struct OffsetTable {
  bool loaded = false;
  int32_t reads = 0;
  LazyTable<GedcomOffset> offsets;
  size_t count = 0;  // records loaded
};

void loadOffsets(Stream* in, const MappedFile& map, int32_t count, OffsetTable& table) {
  table.loaded = true;
  LazyTable<GedcomOffset> offsets(static_cast<size_t>(count));
  if (offsets.count == 0) return;  // no room: records are read where they lie
  const int shares = map.bytes && count >= kEntriesForThreads ? passThreads() : 1;
  const int64_t pieces = (count + kRecordsPerPiece - 1) / kRecordsPerPiece;
  const int64_t perShare = (pieces + shares - 1) / shares * kRecordsPerPiece;
  std::vector<MapRead> shareRead(shares, MapRead::kDone);
  runShares(shares, [&](int t) {
    const int64_t first = perShare * t;
    const int64_t last = std::min<int64_t>(count, first + perShare);
    if (first >= last) return;
    GedcomOffset* out = offsets.data + first;
    shareRead[t] = readPieces(in, map, kRinRecordSize * first, kRinRecordSize * (last - first),
                              size_t{kRinRecordSize} * kRecordsPerPiece,
                              [&](const unsigned char* bytes, size_t n) {
                                for (size_t at = 0; at < n; at += kRinRecordSize) {
                                  assert(out < offsets.data + last);  // its own share only
                                  *out++ = decodeRinOffset(bytes + at);
                                }
                                return true;
                              });
  });
  // The shares before the first one the file could not give whole.
  table.count = static_cast<size_t>(count);
  for (int t = 0; t < shares; ++t) {
    if (shareRead[t] == MapRead::kFailed) mappedReadFailed(map);
    if (shareRead[t] != MapRead::kDone) {
      table.count = static_cast<size_t>(perShare * t);
      break;
    }
  }
  table.offsets = std::move(offsets);
}

// What the lookups know of each bucket's chain.
enum class Chain : uint8_t {
  kUnread,   // not walked yet
  kWalked,   // its members are in walked
  kDamaged,  // its members before the damage are in walked; a walk for any other reaches it
  kListed,   // its members are in listed
};

// A member of a chain: an entry, 16 bytes, compared by its word.  A name
// of at most 7 bytes is held whole, NUL-padded, as a little-endian word
// (its top byte 0), with the entry's offset and number: a lookup of it
// reads nothing.  A longer name is held as 56 bits of its hash under a
// top byte of 1, with the entry number: a match is the entry's if the
// entry read from the file has the name.  Whether a name belongs to the
// bucket is never asked: a lookup looks for names of the bucket only, and
// an entry of another bucket's name (a damaged or foreign index) never
// matches one.
struct Member {
  uint64_t word;
  uint32_t offsetOrEntry;  // a GedcomOffset, or an entry number (below 2^26)
  int32_t number;
};
constexpr size_t kMaxHeldName = 7;
constexpr uint64_t kHashedName = uint64_t{1} << 56;

uint64_t littleEndianWord(const unsigned char* bytes) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | bytes[i];
  return word;
}

uint64_t memberWord(const char* name, size_t length) {
  if (length > kMaxHeldName) return (nameHash(name, length) >> 8) | kHashedName;
  unsigned char bytes[8] = {};
  memcpy(bytes, name, length);
  return littleEndianWord(bytes);
}

// The member that entry k (its 32 bytes given) makes of its chain.  The
// first 8 bytes of the name field are taken as a word: when one is 0, the
// name is short, and its word is the bytes before the first 0.
Member chainMember(int32_t k, const unsigned char* bytes) {
  const uint64_t word = littleEndianWord(bytes);
  constexpr uint64_t kLow = 0x0101010101010101ull;
  const uint64_t zeros = (word - kLow) & ~word & (kLow << 7);  // its lowest bit: the first 0 byte
  if (zeros == 0) {
    const char* name = reinterpret_cast<const char*>(bytes);
    return {memberWord(name, strnlen(name, kIndexNameSize)), static_cast<uint32_t>(k), 0};
  }
  const uint64_t kept = (zeros & -zeros) >> 7;  // the first 0 byte's low bit
  return {word & (kept - 1), decodeRinOffset(bytes), getLE32(bytes + 28)};
}


constexpr int kBucketsPerGroup = 128;
constexpr int kGroups = kBucketCount / kBucketsPerGroup;

// Every chain's members, bucket b's at members.data[start[b]] to
// [start[b + 1]].
struct Listing {
  LazyTable<Member> members;
  std::vector<uint32_t> start;
};

// The names looked up last, with what the lookup found: a run asks for the
// same families and people from many records, and each name found is read
// from the file.  A slot per hash of the name, the later name replacing
// the earlier.
struct Answer {
  char name[kIndexNameSize] = {};  // "" for a free slot (the empty name is never asked here)
  int found = 0;
  GedcomOffset offset = 0;
  int32_t number = 0;
};
// At most 1 << kAnswerBits slots, and for a small index about four per
// entry, at least 1 << kFewestAnswerBits.
constexpr int kAnswerBits = 12;
constexpr int kFewestAnswerBits = 6;

}  // namespace

// What the lookups of one open index keep: its files, read through
// streams or in place, what they know of the chains, the RIN and MRIN
// tables and the answers of the last lookups.  Until prepareLookups it is
// the opening thread's alone; from then on nothing in it changes until
// closeIndex but the answers and the streams' positions, which only that
// thread uses.
struct IndexLookups {
  Stream* gdiIn = nullptr;
  Stream* gdrIn = nullptr;
  Stream* gdmIn = nullptr;
  MappedFile gdiMap;
  MappedFile gdrMap;
  MappedFile gdmMap;
  int64_t gdiEntries = 0;  // whole entries in ".gdi" behind the header
  // Single entries and records read in place from the maps, not through
  // the streams (an index of fewer than kEntriesListedAtOnce entries).
  bool inPlace = false;
  int32_t lastNumber = 0;  // the number field of the entry findTag found last
  OffsetTable rinOffsets;
  OffsetTable mrinOffsets;
  std::vector<Chain> chains;                // per bucket, from the first lookup on
  // The chains walked one by one, in the order of their walks: bucket b's
  // is walked[walkedAt[b] - 1] (walkedAt[b] is 0 before its walk).
  std::unique_ptr<uint16_t[]> walkedAt;  // (at most kBucketCount chains)
  std::vector<std::vector<Member>> walked;
  LazyTable<Member> listed;                 // the chains of the pass over the whole file,
  std::vector<uint32_t> listedStart;        // bucket b's at listedStart[b] to [b + 1]
  std::vector<bool> onThisWalk;             // per entry: met by the walk in progress
  int64_t entriesWalked = 0;                // by the walks of single chains
  bool wholeFileTried = false;
  bool prepared = false;  // prepareLookups succeeded
  std::vector<Answer> answers;
  int answerBits = 0;  // the answers' slots are 1 << answerBits, from the first lookup on

  IndexLookups() = default;
  IndexLookups(const IndexLookups&) = delete;
  IndexLookups& operator=(const IndexLookups&) = delete;
  ~IndexLookups() {
    for (MappedFile* map : {&gdiMap, &gdrMap, &gdmMap}) unmapFile(*map);
    for (Stream* s : {gdiIn, gdrIn, gdmIn}) streamClose(s);
  }
};

void IndexPartDeleter::operator()(IndexLookups* part) const { delete part; }

namespace {

// Once the walks of single chains have read this share of the entries, the
// rest are listed in one pass over the file: a walk through the stream
// reads an entry in the time the pass lists a hundred, one in place (a
// scattered load from the map) in the time it lists about ten, so that
// a run of a few dozen charts walks the chains it asks for and lists
// none.  A mapped index of kEntriesListedAtOnce entries (a ".gdi" of 32
// MB) or more is listed at the first lookup and never read in place: the
// run of so large a file asks for most chains, and pages read in place
// stay resident, as many as the walks touch.  The pass's own work over
// the 16,384 buckets costs what walks of some hundreds of entries cost,
// so a smaller index is only ever walked.
constexpr int64_t kWalkShare = 64;
constexpr int64_t kWalkShareInPlace = 12;
constexpr int64_t kFewestEntriesListed = 1024;

IndexLookups& lookupsOf(RecordIndex& index) {
  assert(index.lookups);  // openIndex made them
  return *index.lookups;
}

// The n bytes at `at` of an index file: in place from its map when the
// lookups read in place and the map gives them, else through its stream;
// false when the stream gives fewer (its read error, if any, has ended
// the run).  The run's thread only.
bool readIndexBytes(IndexLookups& lookups, Stream* in, const MappedFile& map, int64_t at,
                    unsigned char* bytes, size_t n) {
  if (lookups.inPlace && map.bytes && at >= 0 && static_cast<uint64_t>(at) + n <= map.size) {
    const size_t from = static_cast<size_t>(at);
    // Loads of its own, not a library copy: a sanitizer's copy takes a
    // fault in the map for a crash of its own.
    const volatile unsigned char* mapped = map.bytes + from;
    if (useMapped(map, from, from + n, [&] {
          for (size_t i = 0; i < n; ++i) bytes[i] = mapped[i];
        }) == MapRead::kDone) {
      return true;
    }
    lookups.inPlace = false;  // the files changed under the run: no more faults
  }
  return streamReadAt(in, bytes, n, at) == n;
}

int recordOffset(IndexLookups& lookups, Stream* in, const MappedFile& map, int32_t number,
                 int32_t count, OffsetTable& table, const char* message,
                 const std::string& name, GedcomOffset& offset) {
  if (number < 1 || number > count) return 0;
  const int32_t readsBeforeLoad = lookups.inPlace ? kReadsInPlaceBeforeLoad : kReadsBeforeLoad;
  if (!table.loaded && ++table.reads > count / readsBeforeLoad) {
    loadOffsets(in, map, count, table);
    if (table.count < static_cast<size_t>(count)) lookups.inPlace = false;  // it shrank
  }
  if (static_cast<size_t>(number) <= table.count) {
    offset = table.offsets.data[number - 1];
    return 1;
  }
  unsigned char bytes[kRinRecordSize];
  const int64_t at = int64_t{kRinRecordSize} * (number - 1);
  if (!readIndexBytes(lookups, in, map, at, bytes, sizeof bytes)) {
    printf(message, name.c_str());
    endRun(255);
  }
  offset = decodeRinOffset(bytes);
  return 1;
}

[[noreturn]] void damagedIndex(const RecordIndex& index) {
  printf("Error reading index file %s\n", index.gdiFileName.c_str());
  endRun(255);
}

bool isEntryPosition(const IndexLookups& lookups, int64_t position) {
  return position >= kIndexHeaderSize && (position - kIndexHeaderSize) % kEntrySize == 0 &&
         (position - kIndexHeaderSize) / kEntrySize < lookups.gdiEntries;
}

int32_t entryAt(int64_t position) {
  return static_cast<int32_t>((position - kIndexHeaderSize) / kEntrySize + 1);
}

// The 32 bytes of entry k, 1 <= k <= gdiEntries.
void readEntry(RecordIndex& index, int32_t k, unsigned char* bytes) {
  IndexLookups& lookups = lookupsOf(index);
  if (!readIndexBytes(lookups, lookups.gdiIn, lookups.gdiMap, entryPosition(k), bytes,
                      kEntrySize)) {
    printf("Unable to read hashTagRecord record from %s\n", index.gdiFileName.c_str());
    endRun(255);
  }
}

// The chain walk of the file format, one entry at a time.
int walkChain(RecordIndex& index, const std::string& key, int32_t first, GedcomOffset& offset) {
  IndexLookups& lookups = lookupsOf(index);
  int64_t position = entryPosition(first);
  for (int64_t visited = 0;; ++visited) {
    if (visited == lookups.gdiEntries || !isEntryPosition(lookups, position)) {
      damagedIndex(index);
    }
    unsigned char bytes[kEntrySize];
    readEntry(index, entryAt(position), bytes);
    HashTagEntry entry = decodeEntry(bytes);
    if (entry.name == key) {
      offset = entry.offset;
      lookups.lastNumber = entry.number;
      return 1;
    }
    if (entry.next == 0) return 0;
    position = entry.next;
  }
}

// The walked members of the bucket's chain, made empty at its first walk.
static_assert(kBucketCount <= UINT16_MAX, "a chain's place in walked fits walkedAt");
std::vector<Member>& walkedChain(IndexLookups& lookups, int bucket) {
  uint16_t& at = lookups.walkedAt[bucket];
  if (at == 0) {
    lookups.walked.emplace_back();
    at = static_cast<uint16_t>(lookups.walked.size());
  }
  return lookups.walked[at - 1];
}

void walkIntoMembers(RecordIndex& index, int bucket) {
  IndexLookups& lookups = lookupsOf(index);
  std::vector<int32_t> met;
  lookups.chains[bucket] = Chain::kDamaged;
  for (int64_t position = entryPosition(getBucket(index, bucket));
       isEntryPosition(lookups, position);) {
    int32_t k = entryAt(position);
    if (lookups.onThisWalk[k]) break;  // a loop: the walk would go round it for ever
    lookups.onThisWalk[k] = true;
    met.push_back(k);
    unsigned char bytes[kEntrySize];
    readEntry(index, k, bytes);
    walkedChain(lookups, bucket).push_back(chainMember(k, bytes));
    position = getLE32(bytes + 24);
    if (position == 0) {
      lookups.chains[bucket] = Chain::kWalked;
      break;
    }
  }
  for (int32_t k : met) lookups.onThisWalk[k] = false;
  lookups.entriesWalked += static_cast<int64_t>(met.size());
}

// Calls visit(k, bytes of entry k) for entries first to last of ".gdi" in
// file order, as readPieces does.
template <typename Visit>
MapRead readEntries(const IndexLookups& lookups, int32_t first, int32_t last, Visit visit) {
  int32_t k = first;
  return readPieces(lookups.gdiIn, lookups.gdiMap, entryPosition(first),
                    int64_t{kEntrySize} * (last - first + 1), size_t{kEntrySize} * kRecordsPerPiece,
                    [&](const unsigned char* bytes, size_t n) {
                      for (size_t at = 0; at < n; at += kEntrySize, ++k) {
                        if (!visit(k, bytes + at)) return false;
                      }
                      return true;
                    });
}

bool listChains(const RecordIndex& index, const IndexLookups& lookups, Listing& listing) {
  const int64_t gdiEntries = lookups.gdiEntries;
  const MappedFile& gdiMap = lookups.gdiMap;
  auto whole = [&](MapRead read) {
    if (read == MapRead::kFailed) mappedReadFailed(gdiMap);
    return read == MapRead::kDone;
  };
  LazyTable<uint16_t> table(static_cast<size_t>(gdiEntries) + 1);  // bucket + 1 of each entry
  if (table.count == 0) return false;
  uint16_t* chainOf = table.data;
  for (int bucket = 0; bucket < kBucketCount; ++bucket) {
    int32_t first = getBucket(index, bucket);
    if (first == 0) continue;
    if (!isEntryPosition(lookups, entryPosition(first)) || chainOf[first] != 0) return false;
    chainOf[first] = static_cast<uint16_t>(bucket + 1);
  }
  const int shares = gdiMap.bytes && gdiEntries >= kEntriesForThreads ? passThreads() : 1;
  const int64_t pieces = (gdiEntries + kRecordsPerPiece - 1) / kRecordsPerPiece;
  const int32_t perShare = static_cast<int32_t>((pieces + shares - 1) / shares * kRecordsPerPiece);
  std::vector<uint32_t> start(kBucketCount + 1, 0);  // bucket b's members counted at b + 1
  std::vector<uint32_t> shareFill(size_t{kGroups} * shares, 0);  // share t's members of group g
  MapRead links =
      readEntries(lookups, 1, static_cast<int32_t>(gdiEntries), [&](int32_t k, const unsigned char* entry) {
        if (chainOf[k] == 0) return true;  // on no chain: no walk reads its link
        int32_t next = getLE32(entry + 24);
        if (next != 0) {
          if (next <= entryPosition(k) || !isEntryPosition(lookups, next) || chainOf[entryAt(next)] != 0) {
            return false;
          }
          chainOf[entryAt(next)] = chainOf[k];
        }
        int bucket = chainOf[k] - 1;
        ++start[bucket + 1];
        ++shareFill[size_t{kGroups} * ((k - 1) / perShare) + bucket / kBucketsPerGroup];
        return true;
      });
  if (!whole(links)) return false;
  for (int b = 1; b <= kBucketCount; ++b) start[b] += start[b - 1];
  for (int g = 0; g < kGroups; ++g) {
    uint32_t at = start[g * kBucketsPerGroup];
    for (int t = 0; t < shares; ++t) {
      uint32_t count = shareFill[size_t{kGroups} * t + g];
      shareFill[size_t{kGroups} * t + g] = at;
      at += count;
    }
  }

  const size_t listedCount = start[kBucketCount];
  LazyTable<Member> members(listedCount);
  LazyTable<uint8_t> groupBuckets(listedCount);
  if (listedCount > 0 && (members.count == 0 || groupBuckets.count == 0)) return false;
  uint8_t* bucketInGroup = groupBuckets.data;
  std::vector<MapRead> shareRead(shares);
  runShares(shares, [&](int t) {
    uint32_t* fill = shareFill.data() + size_t{kGroups} * t;
    int32_t first = 1 + perShare * t;
    int32_t last =
        static_cast<int32_t>(std::min<int64_t>(gdiEntries, int64_t{first} + perShare - 1));
    if (first > last) return;
    shareRead[t] = readEntries(lookups, first, last, [&](int32_t k, const unsigned char* entry) {
      int bucket = chainOf[k] - 1;
      if (bucket >= 0) {
        uint32_t at = fill[bucket / kBucketsPerGroup]++;
        // A share writes only its own places of the group's members.
        assert(at < start[(bucket / kBucketsPerGroup + 1) * kBucketsPerGroup]);
        members.data[at] = chainMember(k, entry);
        bucketInGroup[at] = static_cast<uint8_t>(bucket % kBucketsPerGroup);
      }
      return true;
    });
  });
  for (MapRead read : shareRead) {
    if (!whole(read)) return false;
  }
  table = LazyTable<uint16_t>();
  runShares(shares, [&](int t) {
    std::vector<Member> sorted;
    for (int g = t; g < kGroups; g += shares) {
      const int first = g * kBucketsPerGroup;
      const uint32_t from = start[first];
      sorted.resize(start[first + kBucketsPerGroup] - from);
      uint32_t place[kBucketsPerGroup];
      for (int b = 0; b < kBucketsPerGroup; ++b) place[b] = start[first + b] - from;
      for (size_t i = 0; i < sorted.size(); ++i) {
        sorted[place[bucketInGroup[from + i]]++] = members.data[from + i];
      }
      std::copy(sorted.begin(), sorted.end(), members.data + from);
    }
  });
  listing.members = std::move(members);
  listing.start = std::move(start);
  return true;
}


// The chains not known yet become the listing's.
void takeListing(IndexLookups& lookups, Listing& listing) {
  lookups.listed = std::move(listing.members);
  lookups.listedStart = std::move(listing.start);
  for (Chain& chain : lookups.chains) {
    if (chain == Chain::kUnread) chain = Chain::kListed;
  }
}

// Every chain unread, at the first lookup of the open index.
void startChains(IndexLookups& lookups) {
  if (!lookups.chains.empty()) return;
  lookups.chains.assign(kBucketCount, Chain::kUnread);
  lookups.walkedAt = std::make_unique<uint16_t[]>(kBucketCount);
  lookups.walked.clear();
  lookups.onThisWalk.assign(static_cast<size_t>(lookups.gdiEntries) + 1, false);
}

// Makes the bucket's chain known.
void readChain(RecordIndex& index, int bucket) {
  IndexLookups& lookups = lookupsOf(index);
  startChains(lookups);
  if (lookups.chains[bucket] != Chain::kUnread) return;
  const bool large = lookups.gdiMap.bytes && lookups.gdiEntries >= kEntriesListedAtOnce;
  const int64_t share = lookups.inPlace ? kWalkShareInPlace : kWalkShare;
  if (!lookups.wholeFileTried &&
      (large || (lookups.gdiEntries >= kFewestEntriesListed &&
                 lookups.entriesWalked > lookups.gdiEntries / share))) {
    lookups.wholeFileTried = true;
    Listing listing;
    if (listChains(index, lookups, listing)) {
      takeListing(lookups, listing);
      return;
    }
  }
  walkIntoMembers(index, bucket);
}

// Looks the name (as indexed) up among the known members of its bucket's
// chain: 1 with the offset and number of the first entry of that name, 0
// when there is none, -1 when read (entry number, its 32 bytes) could not
// read an entry to confirm a long name.
template <typename Read>
int findMember(const IndexLookups& lookups, int bucket, const std::string& key, GedcomOffset& offset, int32_t& number, Read read) {
  const Member* first = nullptr;
  const Member* last = nullptr;
  if (lookups.chains[bucket] == Chain::kListed) {
    first = lookups.listed.data + lookups.listedStart[bucket];
    last = lookups.listed.data + lookups.listedStart[bucket + 1];
  } else if (uint16_t at = lookups.walkedAt[bucket]) {
    first = lookups.walked[at - 1].data();
    last = first + lookups.walked[at - 1].size();
  }
  const uint64_t wanted = memberWord(key.data(), key.size());
  for (const Member* member = first; member < last; ++member) {
    if (member->word != wanted) continue;
    if (!(wanted & kHashedName)) {
      offset = member->offsetOrEntry;
      number = member->number;
      return 1;
    }
    unsigned char entry[kEntrySize];
    if (!read(static_cast<int32_t>(member->offsetOrEntry), entry)) return -1;
    if (!entryNameIs(entry, key.data(), key.size())) continue;
    offset = decodeRinOffset(entry);
    number = getLE32(entry + 28);
    return 1;
  }
  return 0;
}


Answer& answerSlot(IndexLookups& lookups, uint64_t hash) {
  if (lookups.answers.empty()) {
    int bits = kFewestAnswerBits;
    while (bits < kAnswerBits && (int64_t{1} << bits) < 4 * lookups.gdiEntries) ++bits;
    lookups.answerBits = bits;
    lookups.answers.resize(size_t{1} << bits);
  }
  return lookups.answers[hash >> (64 - lookups.answerBits)];
}

// --- the prepared index ---
//
// Once every chain is listed or walked and both record tables are loaded,
// nothing a lookup reads changes until the index is closed.  A prepared
// lookup reads what it must of ".gdi" with pread and keeps no answers, so
// any thread may make it.

bool tableWhole(const OffsetTable& table, int32_t count) {
  return table.loaded && table.count == static_cast<size_t>(count);
}

// 1 and the entry's offset and number when the name is indexed, 0 when it
// is not, -1 when an entry could not be read.
int preparedFind(const RecordIndex& index, std::string_view name, GedcomOffset& offset,
                 int32_t& number) {
  const IndexLookups& lookups = *index.lookups;
  const std::string key(name.substr(0, kMaxIndexNameLength));
  const int32_t bucket = bucketOf(key);
  if (getBucket(index, bucket) == 0) return 0;
  return findMember(lookups, bucket, key, offset, number, [&lookups](int32_t k, unsigned char* entry) {
    int error = 0;
    return streamReadAtFromAnyThread(lookups.gdiIn, entry, kEntrySize, entryPosition(k), error) ==
           static_cast<size_t>(kEntrySize);
  });
}

// The number field alone does not tell an individual from a family: the
// number names a record of the kind asked for only when that kind's table
// gives the entry's own offset for it.
int32_t preparedNumberOfKind(const RecordIndex& index, std::string_view name,
                             const OffsetTable& table, int32_t count) {
  GedcomOffset offset = 0;
  int32_t number = 0;
  int found = preparedFind(index, name, offset, number);
  if (found <= 0) return found;
  if (number < 1 || number > count) return 0;
  return table.offsets.data[number - 1] == offset ? number : 0;
}

}  // namespace

RecordIndex::~RecordIndex() {
  closeIndex(*this, false);
  for (unsigned char*& half : halves) {
    blockFree(half);
    half = nullptr;
  }
}

int openIndex(RecordIndex& index, const std::string& gedcomPath) {
  closeIndex(index, false);
  index.gdiFileName = indexFileName(gedcomPath, ".gdi");
  index.lookups.reset(new IndexLookups);
  index.records.reset(newRecordReaders());
  IndexLookups& lookups = *index.lookups;
  lookups.gdiIn = openOrEnd(index.gdiFileName, "rb", "Unable to open %s\n to read");
  int64_t gdiSize = sizeOrEnd(index.gdiFileName);
  lookups.gdrIn = openOrEnd(index.gdrFileName, "rb", "Unable to open %s to read\n");
  int64_t gdrSize = sizeOrEnd(index.gdrFileName);
  index.rinCount = recordCount(gdrSize);
  lookups.gdmIn = openOrEnd(index.gdmFileName, "rb", "Unable to open %s to read\n");
  int64_t gdmSize = sizeOrEnd(index.gdmFileName);
  index.max_mrin = recordCount(gdmSize);
  if (!openGedcom(gedcomPath, index.options.plain, index.gedcom)) {
    printf("Unable to open %s to read\n", gedcomPath.c_str());
    endRun(255);
  }
  for (int half = 0; half < 2; ++half) {
    if (streamRead(lookups.gdiIn, index.halves[half], kHalfBucketBytes) != kHalfBucketBytes) {
      damagedIndex(index);
    }
  }
  lookups.gdiEntries = (gdiSize - kIndexHeaderSize) / kEntrySize;
  mapWhenAsked(index, lookups.gdiIn, gdiSize, lookups.gdiMap);
  mapWhenAsked(index, lookups.gdrIn, gdrSize, lookups.gdrMap);
  mapWhenAsked(index, lookups.gdmIn, gdmSize, lookups.gdmMap);
  lookups.inPlace = lookups.gdiEntries < kEntriesListedAtOnce;
  return 1;
}

int findTag(RecordIndex& index, const std::string& name, GedcomOffset& offset) {
  IndexLookups& lookups = lookupsOf(index);
  std::string key = indexName(name);
  int32_t bucket = bucketOf(key);
  int32_t first = getBucket(index, bucket);
  if (first == 0) return 0;
  if (lookups.gdiEntries > kMaxListedEntries) return walkChain(index, key, first, offset);
  uint64_t hash = nameHash(key.data(), key.size());
  Answer& answer = answerSlot(lookups, hash);
  if (key.empty() || strncmp(answer.name, key.c_str(), kIndexNameSize) != 0) {
    readChain(index, bucket);
    answer = Answer{};
    answer.found = findMember(lookups, bucket, key, answer.offset, answer.number,
                              [&index](int32_t k, unsigned char* entry) {
                                readEntry(index, k, entry);
                                return true;
                              });
    if (!answer.found && lookups.chains[bucket] == Chain::kDamaged) damagedIndex(index);
    memcpy(answer.name, key.data(), key.size());
  }
  if (!answer.found) return 0;
  offset = answer.offset;
  lookups.lastNumber = answer.number;
  return 1;
}

bool prepareLookups(RecordIndex& index) {
  IndexLookups& lookups = lookupsOf(index);
  if (lookups.prepared) return true;
  if (lookups.gdiEntries > kMaxListedEntries) return false;
  startChains(lookups);
  if (!lookups.wholeFileTried) {
    lookups.wholeFileTried = true;
    Listing listing;
    if (listChains(index, lookups, listing)) takeListing(lookups, listing);
  }
  for (Chain chain : lookups.chains) {
    if (chain != Chain::kListed && chain != Chain::kWalked) return false;
  }
  for (auto [table, in, map, count] :
       {std::tuple{&lookups.rinOffsets, lookups.gdrIn, &lookups.gdrMap, index.rinCount},
        std::tuple{&lookups.mrinOffsets, lookups.gdmIn, &lookups.gdmMap, index.max_mrin}}) {
    if (!table->loaded) loadOffsets(in, *map, count, *table);
    if (!tableWhole(*table, count)) return false;
  }
  lookups.prepared = true;
  return true;
}

bool lookupsPrepared(const RecordIndex& index) {
  return index.lookups && index.lookups->prepared;
}

bool preparedRinOffset(const RecordIndex& index, int32_t rin, GedcomOffset& offset) {
  if (!lookupsPrepared(index) || rin < 1 || rin > index.rinCount) return false;
  offset = index.lookups->rinOffsets.offsets.data[rin - 1];
  return true;
}

bool preparedMrinOffset(const RecordIndex& index, int32_t mrin, GedcomOffset& offset) {
  if (!lookupsPrepared(index) || mrin < 1 || mrin > index.max_mrin) return false;
  offset = index.lookups->mrinOffsets.offsets.data[mrin - 1];
  return true;
}

int32_t preparedRinOf(const RecordIndex& index, std::string_view name) {
  if (!lookupsPrepared(index)) return -1;
  return preparedNumberOfKind(index, name, index.lookups->rinOffsets, index.rinCount);
}

int32_t preparedMrinOf(const RecordIndex& index, std::string_view name) {
  if (!lookupsPrepared(index)) return -1;
  return preparedNumberOfKind(index, name, index.lookups->mrinOffsets, index.max_mrin);
}

int32_t recordNumberOf(RecordIndex& index, const std::string& name) {
  GedcomOffset offset;
  return findTag(index, name, offset) ? lookupsOf(index).lastNumber : 0;
}

namespace {

// The number field alone does not tell an individual from a family: the
// number names a record of the kind asked for only when that kind's table
// gives the entry's own offset for it.
int32_t numberOfKind(RecordIndex& index, const std::string& name,
                     int (*offsetOf)(RecordIndex&, int32_t, GedcomOffset&)) {
  GedcomOffset entryOffset;
  GedcomOffset tableOffset;
  if (!findTag(index, name, entryOffset)) return 0;
  int32_t number = lookupsOf(index).lastNumber;
  return offsetOf(index, number, tableOffset) && tableOffset == entryOffset ? number : 0;
}

}  // namespace

int32_t rinOf(RecordIndex& index, const std::string& name) {
  return numberOfKind(index, name, rinOffset);
}

int32_t mrinOf(RecordIndex& index, const std::string& name) {
  return numberOfKind(index, name, mrinOffset);
}

int rinOffset(RecordIndex& index, int32_t rin, GedcomOffset& offset) {
  IndexLookups& lookups = lookupsOf(index);
  return recordOffset(lookups, lookups.gdrIn, lookups.gdrMap, rin, index.rinCount,
                      lookups.rinOffsets, "Unable to read to rin file %s\n", index.gdrFileName,
                      offset);
}

std::string rinXref(RecordIndex& index, int32_t rin) {
  IndexLookups& lookups = lookupsOf(index);
  unsigned char bytes[kRinRecordSize];
  if (rin < 1 || rin > index.rinCount) return {};
  if (!streamSeek(lookups.gdrIn, int64_t{kRinRecordSize} * (rin - 1), SEEK_SET) ||
      streamRead(lookups.gdrIn, bytes, sizeof bytes) != sizeof bytes) {
    printf("Unable to read to rin file %s\n", index.gdrFileName.c_str());
    endRun(255);
  }
  return decodeRinName(bytes);
}

int mrinOffset(RecordIndex& index, int32_t mrin, GedcomOffset& offset) {
  IndexLookups& lookups = lookupsOf(index);
  return recordOffset(lookups, lookups.gdmIn, lookups.gdmMap, mrin, index.max_mrin,
                      lookups.mrinOffsets, "Unable to read to mrin file %s\n",
                      index.gdmFileName, offset);
}

void closeIndex(RecordIndex& index, bool deleteFiles) {
  index.readAhead.reset();  // its workers stopped and joined before what they read goes
  index.records.reset();
  index.lookups.reset();
  closeGedcom(index.gedcom);
  if (deleteFiles) {
    removeFile(index.gdiFileName);
    removeFile(index.gdrFileName);
    removeFile(index.gdmFileName);
  }
}
