#include "sort/sortkeys.h"

#include <cstring>

namespace {

unsigned char folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

int compareNoCase(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    if (*p == *q) {
      if (*p == '\0') return 0;
      continue;
    }
    int x = folded(*p);
    int y = folded(*q);
    if (x != y) return x < y ? -1 : 1;
  }
}

int compareExact(const char* a, const char* b) {
  int c = strcmp(a, b);  // compares the bytes as unsigned char
  return (c > 0) - (c < 0);
}

KeyForm keyFormOf(CompareHook compare) {
  if (compare == compareExact) return KeyForm::record;
  if (compare == compareNoCase) return KeyForm::caseFolded;
  return KeyForm::hook;
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101;

uint64_t loadBigEndian(const char* p) {
  uint64_t w;
  memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

// The eight bytes of w with "A" to "Z" folded onto "a" to "z": a letter's
// byte has its high bit clear and its low seven bits between the two.
uint64_t foldedWord(uint64_t w) {
  uint64_t low = w & (0x7f * kOnes);
  uint64_t fromA = low + (0x80 - 'A') * kOnes;       // high bit: at least "A"
  uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;   // high bit: past "Z"
  uint64_t letters = fromA & ~pastZ & ~w & (0x80 * kOnes);
  return w | letters >> 2;  // 0x80 >> 2 is the 0x20 between the cases
}

}  // namespace

RunRecord keyedRecord(KeyForm form, const char* record, uint32_t length) {
  RunRecord r{{0, 0}, record, length};
  if (form == KeyForm::hook) return r;
  // The prefix's bytes, zero after the record's end, read a word at a time.
  char bytes[kKeyPrefixBytes] = {};
  memcpy(bytes, record, length < kKeyPrefixBytes ? length : kKeyPrefixBytes);
  for (size_t w = 0; w < 2; ++w) {
    const uint64_t word = loadBigEndian(bytes + 8 * w);
    r.prefix[w] = form == KeyForm::caseFolded ? foldedWord(word) : word;
  }
  return r;
}

namespace {

// compare of the records from offset on, where both are at least that
// long: a word at a time while the bytes are equal.
int compareFrom(KeyForm form, const RunRecord& a, const RunRecord& b, size_t offset) {
  const size_t common = a.length < b.length ? a.length : b.length;
  size_t i = offset;
  for (; i + 8 <= common; i += 8) {
    uint64_t x = loadBigEndian(a.record + i);
    uint64_t y = loadBigEndian(b.record + i);
    if (x == y) continue;
    if (form == KeyForm::caseFolded) {
      x = foldedWord(x);
      y = foldedWord(y);
      if (x == y) continue;
    }
    return x < y ? -1 : 1;
  }
  for (; i < common; ++i) {
    unsigned char x = static_cast<unsigned char>(a.record[i]);
    unsigned char y = static_cast<unsigned char>(b.record[i]);
    if (form == KeyForm::caseFolded) {
      x = folded(x);
      y = folded(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // One is a beginning of the other: its end is the smaller byte.
  return (a.length > b.length) - (a.length < b.length);
}

}  // namespace

int compareAfterPrefix(KeyForm form, CompareHook compare, const RunRecord& a, const RunRecord& b) {
  if (form == KeyForm::hook) return compare(a.record, b.record);
  // Equal prefixes: a record that ends within its prefix ends where the
  // other does, and they are equal; else the rest decides, the bytes
  // passed over being equal for both comparisons.
  if (a.length < kKeyPrefixBytes) return 0;
  return compareFrom(form, a, b, kKeyPrefixBytes);
}
