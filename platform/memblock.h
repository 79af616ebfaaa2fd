// The allocation layer for the program's large buffers (the record index's
// bucket table, the sort's buffers, the wildcard vector).  It records every
// block it hands out, so that the heap report can list them, and it has a
// seam through which tests make chosen allocations fail.
#pragma once

#include <cstddef>
#include <vector>

// Allocates size bytes for the buffer called tag ("hashPointers1", "strPtrs",
// "readBuf1", "stringBuf", "wildVector", ...); nullptr (errno ENOMEM) when
// the memory cannot be had or the test seam says the allocation fails.
void* blockAlloc(size_t size, const char* tag);
void blockFree(void* block);

struct HeldBlock {
  const void* address;
  size_t size;
  const char* tag;
};
// The blocks currently held, in the order they were allocated.
std::vector<HeldBlock> heldBlocks();
// Bytes the allocator still has free for small allocations (0 if unknown).
size_t allocatorFreeBytes();

// Test seam: from now on every allocation whose tag begins with prefix fails
// (after passing `allowed` such allocations); nullptr clears it.
void failAllocations(const char* prefix, int allowed = 0);
