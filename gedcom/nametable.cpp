#include "gedcom/nametable.h"

#include <algorithm>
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

// Tables are made in whole pages of slots.
constexpr size_t kPageSlots = 4096 / sizeof(uint64_t);

void place(uint64_t* slots, size_t capacity, uint64_t slot) {
  size_t i = nameSetHome(slot, capacity);
  while (slots[i] != 0) {
    if (++i == capacity) i = 0;
  }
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
  size_t capacity = std::max(kFirstSlots, (4 * count + 2) / 3);
  capacity = (capacity + kPageSlots - 1) / kPageSlots * kPageSlots;
  if (capacity <= set.capacity) return;
  uint64_t* grown = slotsOrEnd(capacity);
  for (size_t i = 0; i < set.capacity; ++i) {
    if (set.slots[i] != 0) place(grown, capacity, set.slots[i]);
  }
  pagesFree(set.slots, set.capacity * sizeof(uint64_t));
  set.slots = grown;
  set.capacity = capacity;
}

void addName(NameSet& set, uint64_t hash, int32_t k) {
  if (4 * (set.used + 1) > 3 * set.capacity) reserveNames(set, set.capacity * 3 / 2);
  place(set.slots, set.capacity, nameSetSlot(hash, k));
  ++set.used;
}

void clearNames(NameSet& set) {
  pagesFree(set.slots, set.capacity * sizeof(uint64_t));
  set = NameSet{};
}
