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

RunRecord keyedRecord(KeyForm form, const char* record, uint32_t length) {
  RunRecord r{{0, 0}, record, length};
  if (form == KeyForm::hook) return r;
  const size_t n = length < kKeyPrefixBytes ? length : kKeyPrefixBytes;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(record[i]);
    if (form == KeyForm::caseFolded) c = folded(c);
    r.prefix[i / 8] |= uint64_t{c} << (56 - 8 * (i % 8));
  }
  return r;
}

int compareRunRecords(KeyForm form, CompareHook compare, const RunRecord& a, const RunRecord& b) {
  if (form == KeyForm::hook) return compare(a.record, b.record);
  for (int i = 0; i < 2; ++i) {
    if (a.prefix[i] != b.prefix[i]) return a.prefix[i] < b.prefix[i] ? -1 : 1;
  }
  // Equal prefixes: a record that ends within its prefix ends where the
  // other does, and they are equal; else the rest decides, the bytes
  // passed over being equal for both comparisons.
  if (a.length < kKeyPrefixBytes) return 0;
  return compare(a.record + kKeyPrefixBytes, b.record + kKeyPrefixBytes);
}
