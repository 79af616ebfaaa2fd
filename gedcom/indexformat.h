// The record index's files, shared by the build (gedhash.cpp) and the
// lookups (gedlookup.cpp).  They are kept between runs, so their format is
// fixed.  All numbers are little-endian, two's complement but for the
// GEDCOM offsets, which are unsigned.
//
//   ".gdi"  header: 16,384 buckets of 4 bytes, bucket 0 first (bytes 0 to
//           65,535).  A bucket is 0 when empty, else the 1-based number k
//           of the first entry of its chain.  Then the entries of 32 bytes,
//           entry k at byte 65,536 + 32 * (k - 1), in the order added:
//             0  20  name, the cross-reference without "@", NUL-padded
//            20   4  offset of the record's level-0 line in the GEDCOM file
//                    (unsigned: a file of up to 4 GiB)
//            24   4  next: byte offset in ".gdi" of the next entry of the
//                    same bucket, 0 at the end of the chain
//            28   4  number: RIN of an individual, MRIN of a family, else 0
//           Note the two ways of pointing at an entry: a bucket holds its
//           number, a chain link its byte offset.
//   ".gdr"  one record of 24 bytes per individual, RIN n at 24 * (n - 1):
//             0  20  name, as above
//            20   4  offset of the record's level-0 line
//   ".gdm"  the same for families, MRIN n at 24 * (n - 1).
//
// Chains list their entries in GEDCOM file order.  A name already indexed
// adds no entry, so it leads to the first record of that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A record's byte offset in its GEDCOM file as the index holds it.  It
// widens to a stream position (int64_t) unchanged.
using GedcomOffset = uint32_t;
constexpr int64_t kMaxGedcomOffset = UINT32_MAX;

constexpr int kBucketCount = 16384;
constexpr int64_t kIndexHeaderSize = 65536;
constexpr int kEntrySize = 32;
constexpr int kRinRecordSize = 24;
constexpr int kIndexNameSize = 20;
// Longer cross-reference names are cut to this many characters, the same
// way when indexing and when looking up.
constexpr size_t kMaxIndexNameLength = kIndexNameSize - 1;

struct HashTagEntry {
  std::string name;  // at most kMaxIndexNameLength characters
  GedcomOffset offset = 0;
  int32_t next = 0;
  int32_t number = 0;
};

// An entry (kEntrySize bytes) decoded; a RinRecord (kRinRecordSize bytes)
// of a name of at most kMaxIndexNameLength bytes, which is also the first
// kRinRecordSize bytes of the entry of that name and offset.
HashTagEntry decodeEntry(const unsigned char* bytes);
void encodeRinRecord(const char* name, size_t length, GedcomOffset offset, unsigned char* bytes);
GedcomOffset decodeRinOffset(const unsigned char* bytes);  // of a RinRecord or an entry
std::string decodeRinName(const unsigned char* bytes);
// Whether the name field of an entry or a RinRecord is exactly the length
// bytes at name.
bool entryNameIs(const unsigned char* bytes, const char* name, size_t length);

// The name as indexed: its first kMaxIndexNameLength characters.
std::string indexName(const std::string& name);

// Byte offset in ".gdi" of entry number k (1-based).
inline int64_t entryPosition(int64_t k) { return kIndexHeaderSize + kEntrySize * (k - 1); }

// Bytes of the two halves of the bucket table, each kBucketCount / 2
// buckets of 4 bytes stored little-endian (so a half is written to or read
// from the ".gdi" header as it stands).
constexpr size_t kHalfBucketBytes = kBucketCount / 2 * 4;
