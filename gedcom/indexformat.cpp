#include "gedcom/indexformat.h"

#include <algorithm>
#include <cstring>

#include "platform/littleendian.h"

namespace {

void encodeName(const char* name, size_t length, unsigned char* bytes) {
  // Zeroing all 20 bytes first pads short names and, as at most 19 are copied, leaves a
  // terminating NUL.
  memset(bytes, 0, kIndexNameSize);
  memcpy(bytes, name, std::min(length, kMaxIndexNameLength));
}

// A name field of a damaged file may lack its terminator: the name then
// ends with the field.
std::string decodeName(const unsigned char* bytes) {
  const char* name = reinterpret_cast<const char*>(bytes);
  return std::string(name, strnlen(name, kIndexNameSize));
}

}  // namespace

HashTagEntry decodeEntry(const unsigned char* bytes) {
  HashTagEntry entry;
  entry.name = decodeName(bytes);
  entry.offset = decodeRinOffset(bytes);
  entry.next = getLE32(bytes + 24);
  entry.number = getLE32(bytes + 28);
  return entry;
}

// Offsets are stored as the unsigned 32-bit numbers they are: an offset of
// 2 GiB or more has the field's top bit set.
void encodeRinRecord(const char* name, size_t length, GedcomOffset offset, unsigned char* bytes) {
  encodeName(name, length, bytes);
  putLE32(bytes + 20, static_cast<int32_t>(offset));
}

GedcomOffset decodeRinOffset(const unsigned char* bytes) {
  return static_cast<GedcomOffset>(getLE32(bytes + 20));
}

std::string decodeRinName(const unsigned char* bytes) { return decodeName(bytes); }

bool entryNameIs(const unsigned char* bytes, const char* name, size_t length) {
  // Comparing lengths first keeps memcmp inside the field. A 25-character name is stored as 19, so
  // it matches only if cut beforehand, as indexName does.
  return strnlen(reinterpret_cast<const char*>(bytes), kIndexNameSize) == length &&
         memcmp(bytes, name, length) == 0;
}

std::string indexName(const std::string& name) { return name.substr(0, kMaxIndexNameLength); }
