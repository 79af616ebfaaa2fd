#include "gedcom/indexformat.h"

#include <algorithm>
#include <cstring>

#include "platform/littleendian.h"

namespace {

void encodeName(const std::string& name, unsigned char* bytes) {
  memset(bytes, 0, kIndexNameSize);
  memcpy(bytes, name.data(), std::min(name.size(), kMaxIndexNameLength));
}

// A name field of a damaged file may lack its terminator: the name then
// ends with the field.
std::string decodeName(const unsigned char* bytes) {
  const char* name = reinterpret_cast<const char*>(bytes);
  return std::string(name, strnlen(name, kIndexNameSize));
}

}  // namespace

void encodeEntry(const HashTagEntry& entry, unsigned char* bytes) {
  encodeName(entry.name, bytes);
  putLE32(bytes + 20, entry.offset);
  putLE32(bytes + 24, entry.next);
  putLE32(bytes + 28, entry.number);
}

HashTagEntry decodeEntry(const unsigned char* bytes) {
  HashTagEntry entry;
  entry.name = decodeName(bytes);
  entry.offset = getLE32(bytes + 20);
  entry.next = getLE32(bytes + 24);
  entry.number = getLE32(bytes + 28);
  return entry;
}

void encodeRinRecord(const std::string& name, int32_t offset, unsigned char* bytes) {
  encodeName(name, bytes);
  putLE32(bytes + 20, offset);
}

int32_t decodeRinOffset(const unsigned char* bytes) { return getLE32(bytes + 20); }

std::string decodeRinName(const unsigned char* bytes) { return decodeName(bytes); }

std::string indexName(const std::string& name) { return name.substr(0, kMaxIndexNameLength); }
