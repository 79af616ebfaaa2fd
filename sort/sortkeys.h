// Comparison keys.  The two comparisons the sort knows by name order
// records as a plain byte comparison of a key orders them: compareExact
// the record itself, compareNoCase the record with "A" to "Z" folded onto
// "a" to "z".  (compareNoCase passes over equal bytes and decides at the
// first pair whose folded bytes differ, by those folded bytes as unsigned
// numbers, the end of a record being the smallest byte: that is strcmp of
// the folded records.)  Each record carries the first kKeyPrefixBytes of
// its key as two big-endian numbers, zero after its end, so most
// comparisons are two number comparisons on the record's own entry; only
// records whose prefixes are equal and longer are compared on from there,
// eight bytes at a time.
//
// Every comparison has the hook's own outcome, so std::sort, which moves
// elements by the outcomes alone, leaves equal records in the same order
// as the hook would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Orders two records like a string comparison: negative, zero, positive.
using CompareHook = int (*)(const char* a, const char* b);

// The name index's comparison: case is ignored for the ASCII letters only;
// -1, 0, 1.
int compareNoCase(const char* a, const char* b);
// Byte-wise comparison of two zero-terminated records, bytes unsigned; -1, 0, 1.
int compareExact(const char* a, const char* b);

enum class KeyForm {
  hook,        // an unknown comparison: the hook is called
  record,      // compareExact: the record is its own key
  caseFolded,  // compareNoCase: the record folded
};
KeyForm keyFormOf(CompareHook compare);

constexpr size_t kKeyPrefixBytes = 16;

// A record with the prefix of its key (unset for KeyForm::hook).
struct RunRecord {
  uint64_t prefix[2];
  const char* record;
  uint32_t length;  // of the record, up to its zero byte
};

// A RunRecord for record, of length bytes, with its key prefix.
RunRecord keyedRecord(KeyForm form, const char* record, uint32_t length);
// The outcome of compare for two records whose key prefixes are equal.
int compareAfterPrefix(KeyForm form, CompareHook compare, const RunRecord& a, const RunRecord& b);

// The outcome of compare for the two records: negative, zero, positive.
inline int compareRunRecords(KeyForm form, CompareHook compare, const RunRecord& a,
                             const RunRecord& b) {
  if (form != KeyForm::hook) {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0] ? -1 : 1;
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1] ? -1 : 1;
  }
  return compareAfterPrefix(form, compare, a, b);
}

// Whether duplicates (the compareDuplicates hook) finds current a repeat of
// previous.  Records equal byte for byte have equal keys and lengths, which
// settles most pairs for compareExact without looking at the texts.
inline bool repeatsRecord(KeyForm form, CompareHook duplicates, const RunRecord& current,
                          const RunRecord& previous) {
  if (duplicates != compareExact || form == KeyForm::hook) {
    return duplicates(current.record, previous.record) == 0;
  }
  return current.prefix[0] == previous.prefix[0] && current.prefix[1] == previous.prefix[1] &&
         current.length == previous.length &&
         memcmp(current.record, previous.record, current.length) == 0;
}
