#include "platform/heapdump.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "platform/memblock.h"

// Report lines:
//   "Heap dump from %s line %d\n"
//   "Near heap %u\n"                         free bytes, capped at UINT_MAX
//   "%6s block at %p of size 0X%4.4X\n"      one per held block, all USED
//   "OK - end of heap\n" or "OK - empty heap\n" when no block is held
// The allocation layer knows only the blocks it handed out and those are in
// use, so the walk never ends in one of the heap-damage results.
void heapDump(const char* source, int line) {
  printf("Heap dump from %s line %d\n", source, line);
  size_t freeBytes = allocatorFreeBytes();
  printf("Near heap %u\n", freeBytes > UINT_MAX ? UINT_MAX : static_cast<unsigned>(freeBytes));
  std::vector<HeldBlock> blocks = heldBlocks();
  for (const HeldBlock& block : blocks) {
    printf("%6s block at %p of size 0X%4.4X\n", "USED", block.address,
           static_cast<unsigned>(block.size));
  }
  fputs(blocks.empty() ? "OK - empty heap\n" : "OK - end of heap\n", stdout);
  fflush(stdout);
}
