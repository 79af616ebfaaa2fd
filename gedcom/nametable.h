// A hash set of the names of an index's entries, kept by entry number.
//
// The build needs "which entry has this exact name" in constant time,
// whatever the bucket of the name: the bucket table of the file spreads
// names over 16,384 chains by a hash that sees only 7 bits of each byte,
// and a chain walk costs one step per entry of the chain.
//
// The names themselves are not held: a slot holds an entry number and
// bits of the name's hash, and the caller compares the names of the
// entries whose slots match (reading them from the index file when it must),
// so the set costs 8 bytes a slot whatever the names.  Two different names
// rarely share the stored bits, so a lookup rarely reads a name in vain.
#pragma once

#include <cstddef>
#include <cstdint>

// Open addressing with linear probing, at most three quarters full.  A slot
// is 0 when free, else the hash's top kHashBits bits over the entry number.
// The table has any number of slots: a set sized for the names to come
// (reserveNames) takes what they need, not the next power of two.
struct NameSet {
  uint64_t* slots = nullptr;
  size_t capacity = 0;
  size_t used = 0;
};
// Entry numbers stay below 2^26: a ".gdi" of 2 GiB has fewer entries.
constexpr int kNameSetNumberBits = 26;
constexpr int32_t kMaxNameSetNumber = (int32_t{1} << kNameSetNumberBits) - 1;

uint64_t nameHash(const char* name, size_t length);
// The slot where a lookup of the hash begins: its top 32 bits scaled to
// the table, so that a slot (which keeps them) finds its place in a table
// of any size without the name.
inline size_t nameSetHome(uint64_t hash, size_t capacity) {
  return static_cast<size_t>((hash >> 32) * capacity >> 32);
}
// Asks the processor to fetch the slot where a lookup of the hash begins,
// so that a lookup made a little later does not wait for memory.
inline void prefetchName(const NameSet& set, uint64_t hash) {
  if (set.capacity != 0) __builtin_prefetch(&set.slots[nameSetHome(hash, set.capacity)]);
}

inline uint64_t nameSetSlot(uint64_t hash, int32_t k) {
  return (hash >> kNameSetNumberBits << kNameSetNumberBits) | static_cast<uint64_t>(k);
}

// The number of the first entry added with this hash for which isName(k)
// is true, or 0; then, when free is given, *free is the slot where the
// lookup ended, for addNameAt.
template <typename IsName>
int32_t findName(const NameSet& set, uint64_t hash, IsName isName, size_t* free = nullptr) {
  if (set.capacity == 0) return 0;
  const uint64_t tag = nameSetSlot(hash, 0);
  size_t i = nameSetHome(hash, set.capacity);
  for (; set.slots[i] != 0;) {
    uint64_t slot = set.slots[i];
    if ((slot & ~uint64_t{kMaxNameSetNumber}) == tag) {
      int32_t k = static_cast<int32_t>(slot & kMaxNameSetNumber);
      if (isName(k)) return k;
    }
    if (++i == set.capacity) i = 0;
  }
  if (free) *free = i;
  return 0;
}
// Adds entry k (1..kMaxNameSetNumber) under the hash of its name; a full
// set doubles.
void addName(NameSet& set, uint64_t hash, int32_t k);
// The same where findName of the hash (its last call) found no entry and
// gave the free slot: placed there unless the set must grow first.
inline void addNameAt(NameSet& set, size_t free, uint64_t hash, int32_t k) {
  if (4 * (set.used + 1) > 3 * set.capacity) {
    addName(set, hash, k);
    return;
  }
  set.slots[free] = nameSetSlot(hash, k);
  ++set.used;
}
// Makes room for count names, so that adding them needs no growing.
void reserveNames(NameSet& set, size_t count);
void clearNames(NameSet& set);
