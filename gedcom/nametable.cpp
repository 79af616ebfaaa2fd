#include "gedcom/nametable.h"

#include <cstdio>
#include <cstring>

#include "gedcom/indexformat.h"
#include "platform/endrun.h"
#include "platform/pages.h"

namespace {

constexpr size_t kFirstSlots = 1 << 10;
constexpr size_t kBlockBytes = size_t{kEntrySize} * kEntriesPerBlock;

void* tableOrEnd(size_t size) {
  void* table = pagesAlloc(size);
  if (!table) {
    fputs("Out of memory for the record index\n", stderr);
    endRun(255);
  }
  return table;
}

size_t nameLength(const unsigned char* entry) {
  return strnlen(reinterpret_cast<const char*>(entry), kIndexNameSize);
}

uint64_t slotOf(int32_t k, uint32_t hash) {
  return static_cast<uint64_t>(hash) << 32 | static_cast<uint32_t>(k);
}

void place(uint64_t* slots, size_t capacity, uint64_t slot) {
  size_t mask = capacity - 1;
  size_t i = (slot >> 32) & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = slot;
}

}  // namespace

uint32_t nameHash(const char* name, size_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 16777619u;
  }
  return h;
}

void prefetchName(const NameSet& set, uint32_t hash) {
  if (set.capacity != 0) __builtin_prefetch(&set.slots[hash & (set.capacity - 1)]);
}

unsigned char* appendEntry(EntryStore& store) {
  if (store.count % kEntriesPerBlock == 0) {
    store.blocks.push_back(static_cast<unsigned char*>(tableOrEnd(kBlockBytes)));
  }
  ++store.count;
  return const_cast<unsigned char*>(entryBytes(store, store.count));
}

unsigned char* appendEntries(EntryStore& store, int32_t n) {
  unsigned char* first = appendEntry(store);
  store.count += n - 1;
  return first;
}

void clearEntries(EntryStore& store) {
  for (unsigned char* block : store.blocks) pagesFree(block, kBlockBytes);
  store.blocks.clear();
  store.blocks.shrink_to_fit();
  store.count = 0;
}

int32_t findName(const NameSet& set, const EntryStore& store, const char* name, size_t length,
                 uint32_t hash) {
  if (set.capacity == 0) return 0;
  size_t mask = set.capacity - 1;
  for (size_t i = hash & mask; set.slots[i] != 0; i = (i + 1) & mask) {
    uint64_t slot = set.slots[i];
    if (static_cast<uint32_t>(slot >> 32) != hash) continue;
    int32_t k = static_cast<int32_t>(slot & 0xFFFFFFFFu);
    const unsigned char* entry = entryBytes(store, k);
    if (nameLength(entry) == length && memcmp(entry, name, length) == 0) return k;
  }
  return 0;
}

void reserveNames(NameSet& set, size_t count) {
  size_t capacity = set.capacity == 0 ? kFirstSlots : set.capacity;
  while (4 * count > 3 * capacity) capacity *= 2;
  if (capacity == set.capacity) return;
  uint64_t* grown = static_cast<uint64_t*>(tableOrEnd(capacity * sizeof(uint64_t)));
  for (size_t i = 0; i < set.capacity; ++i) {
    if (set.slots[i] != 0) place(grown, capacity, set.slots[i]);
  }
  pagesFree(set.slots, set.capacity * sizeof(uint64_t));
  set.slots = grown;
  set.capacity = capacity;
}

void addName(NameSet& set, const EntryStore& store, int32_t k) {
  if (4 * (set.used + 1) > 3 * set.capacity) reserveNames(set, 2 * (set.used + 1));
  const unsigned char* entry = entryBytes(store, k);
  place(set.slots, set.capacity,
        slotOf(k, nameHash(reinterpret_cast<const char*>(entry), nameLength(entry))));
  ++set.used;
}

bool addNameIfNew(NameSet& set, const EntryStore& store, int32_t k) {
  if (4 * (set.used + 1) > 3 * set.capacity) reserveNames(set, 2 * (set.used + 1));
  const unsigned char* entry = entryBytes(store, k);
  size_t length = nameLength(entry);
  uint32_t hash = nameHash(reinterpret_cast<const char*>(entry), length);
  size_t mask = set.capacity - 1;
  size_t i = hash & mask;
  for (; set.slots[i] != 0; i = (i + 1) & mask) {
    uint64_t slot = set.slots[i];
    if (static_cast<uint32_t>(slot >> 32) != hash) continue;
    const unsigned char* other = entryBytes(store, static_cast<int32_t>(slot & 0xFFFFFFFFu));
    if (nameLength(other) == length && memcmp(other, entry, length) == 0) return false;
  }
  set.slots[i] = slotOf(k, hash);
  ++set.used;
  return true;
}

void clearNames(NameSet& set) {
  pagesFree(set.slots, set.capacity * sizeof(uint64_t));
  set = NameSet{};
}
