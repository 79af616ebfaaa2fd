#include "gedcom/nametable.h"

#include <cstdio>
#include <cstring>

#include "platform/endrun.h"
#include "platform/pages.h"

namespace {

constexpr size_t kFirstSlots = 1 << 10;

// The table is taken from the system in whole pages (platform/pages.h) and
// given back by clearNames; a run that cannot have it ends here.
uint64_t* slotsOrEnd(size_t capacity) {
  void* table = pagesAlloc(capacity * sizeof(uint64_t));
  if (!table) {
    fputs("Out of memory for the record index\n", stderr);
    endRun(255);
  }
  return static_cast<uint64_t*>(table);
}

void place(uint64_t* slots, size_t capacity, size_t at, uint64_t slot) {
  size_t mask = capacity - 1;
  size_t i = at & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = slot;
}

}  // namespace

// A multiply-xorshift mix over 8 bytes at a time; the top bits count.
uint64_t nameHash(const char* name, size_t length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
  while (length > 0) {
    uint64_t word = 0;
    size_t n = length < 8 ? length : 8;
    memcpy(&word, name, n);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    name += n;
    length -= n;
  }
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

void reserveNames(NameSet& set, size_t count) {
  size_t capacity = set.capacity == 0 ? kFirstSlots : set.capacity;
  while (4 * count > 3 * capacity) capacity *= 2;
  if (capacity == set.capacity) return;
  uint64_t* grown = slotsOrEnd(capacity);
  for (size_t i = 0; i < set.capacity; ++i) {
    if (set.slots[i] != 0) place(grown, capacity, nameSetHome(set.slots[i]), set.slots[i]);
  }
  pagesFree(set.slots, set.capacity * sizeof(uint64_t));
  set.slots = grown;
  set.capacity = capacity;
}

void addName(NameSet& set, uint64_t hash, int32_t k) {
  if (4 * (set.used + 1) > 3 * set.capacity) reserveNames(set, set.used + 1);  // doubles
  uint64_t slot = (hash >> kNameSetNumberBits << kNameSetNumberBits) | static_cast<uint64_t>(k);
  place(set.slots, set.capacity, nameSetHome(hash), slot);
  ++set.used;
}

void clearNames(NameSet& set) {
  pagesFree(set.slots, set.capacity * sizeof(uint64_t));
  set = NameSet{};
}
