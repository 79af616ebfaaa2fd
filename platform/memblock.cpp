/*
 * Wraps malloc and free with a list of the blocks handed out: blockAlloc adds an entry, blockFree
 * drops it and heldBlocks returns a copy of the list.
 */
#include "platform/memblock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

namespace {

std::vector<HeldBlock> blocks;
std::string failPrefix;
bool failing = false;
int failAllowed = 0;

bool seamSaysFail(const char* tag) {
  if (!failing || strncmp(tag, failPrefix.c_str(), failPrefix.size()) != 0) return false;
  // With failAllowed at 2, the first two matching tags pass and bring it to 0; later ones fail.
  if (failAllowed > 0) {
    --failAllowed;
    return false;
  }
  return true;
}

}  // namespace

void* blockAlloc(size_t size, const char* tag) {
  if (seamSaysFail(tag)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = malloc(size);
  if (!p) {
    errno = ENOMEM;
    return nullptr;
  }
  // Only the tag's pointer is kept, so its text must outlive the entry.
  blocks.push_back(HeldBlock{p, size, tag});
  return p;
}

void blockFree(void* block) {
  if (!block) return;
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->address == block) {
      blocks.erase(it);
      break;
    }
  }
  free(block);
}

std::vector<HeldBlock> heldBlocks() { return blocks; }

size_t allocatorFreeBytes() {
  struct mallinfo2 info = mallinfo2();
  return info.fordblks;
}

void failAllocations(const char* prefix, int allowed) {
  failing = prefix != nullptr;
  failPrefix = prefix ? prefix : "";
  failAllowed = allowed;
}
