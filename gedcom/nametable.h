// Index entries held in memory, and a hash set over their names.
//
// The build keeps every entry of ".gdi" in memory until it writes the file
// in one sequential pass, and the lookups load the entries of an index
// when they first need them.  Entries are kept in their 32-byte file form
// (indexformat.h), in blocks that never move once allocated.
//
// The name set answers "which entry has this exact name" in constant time,
// whatever the bucket of the name: the bucket table of the file spreads
// names over 16,384 chains by a hash that sees only 7 bits of each byte,
// and a chain walk costs one step per entry of the chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The tables are taken from the system in whole pages (platform/pages.h)
// and given back by clearEntries and clearNames; a run that cannot have
// them ends with "Out of memory for the record index" and status 255.
struct EntryStore {
  std::vector<unsigned char*> blocks;  // of kEntriesPerBlock entries each
  int32_t count = 0;                   // entries 1..count are held
};
constexpr int32_t kEntriesPerBlock = 1 << 15;

// Room for one more entry (number count + 1, counted already).
unsigned char* appendEntry(EntryStore& store);
// Room for n more entries, contiguous; count must be a multiple of
// kEntriesPerBlock and n at most kEntriesPerBlock.
unsigned char* appendEntries(EntryStore& store, int32_t n);
// The 32 bytes of entry k, 1 <= k <= count.
inline const unsigned char* entryBytes(const EntryStore& store, int32_t k) {
  return store.blocks[(k - 1) / kEntriesPerBlock] + 32 * ((k - 1) % kEntriesPerBlock);
}
void clearEntries(EntryStore& store);

// Open addressing with linear probing; a slot holds an entry number (0 is
// free) and the name's hash.  Kept at most three quarters full.
struct NameSet {
  uint64_t* slots = nullptr;
  size_t capacity = 0;  // a power of two, or 0
  size_t used = 0;
};

uint32_t nameHash(const char* name, size_t length);
// Asks the processor to fetch the slot where a lookup of the hash begins,
// so that a lookup made a little later does not wait for memory.
void prefetchName(const NameSet& set, uint32_t hash);
// The number of the entry of store whose name is the length bytes at name
// (hash being nameHash of it), or 0.
int32_t findName(const NameSet& set, const EntryStore& store, const char* name, size_t length,
                 uint32_t hash);
// Adds entry k of store; its name must not be in the set yet.
void addName(NameSet& set, const EntryStore& store, int32_t k);
// Adds entry k of store unless an entry of its name is in the set already;
// true when it was added.
bool addNameIfNew(NameSet& set, const EntryStore& store, int32_t k);
// Makes room for count names, so that adding them needs no growing.
void reserveNames(NameSet& set, size_t count);
void clearNames(NameSet& set);
