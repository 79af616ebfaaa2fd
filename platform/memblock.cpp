#include "platform/memblock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <malloc.h>
#include <mutex>
#include <string>

namespace {

// Every block handed out and not yet freed.  Like the allocator's own heap
// it is the process's, not a run's: the heap report lists what every owner
// holds, and the record index, the sort and the wildcards each hold some.
struct HeldBlockList {
  std::mutex mutex;
  std::vector<HeldBlock> blocks;
};

HeldBlockList& held() {
  // Never destroyed: no exit handler frees it under a thread.
  static HeldBlockList& list = *new HeldBlockList;
  return list;
}

// The test seam of failAllocations.
struct AllocationSeam {
  std::mutex mutex;
  bool failing = false;
  std::string prefix;
  int allowed = 0;
};

AllocationSeam& seam() {
  static AllocationSeam& allocations = *new AllocationSeam;
  return allocations;
}

bool seamSaysFail(const char* tag) {
  AllocationSeam& a = seam();
  std::lock_guard<std::mutex> lock(a.mutex);
  if (!a.failing || strncmp(tag, a.prefix.c_str(), a.prefix.size()) != 0) return false;
  if (a.allowed > 0) {
    --a.allowed;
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
  HeldBlockList& list = held();
  std::lock_guard<std::mutex> lock(list.mutex);
  try {
    list.blocks.push_back(HeldBlock{p, size, tag});
  } catch (const std::bad_alloc&) {
    free(p);
    errno = ENOMEM;
    return nullptr;
  }
  return p;
}

void blockFree(void* block) {
  if (!block) return;
  HeldBlockList& list = held();
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    for (auto it = list.blocks.begin(); it != list.blocks.end(); ++it) {
      if (it->address == block) {
        list.blocks.erase(it);
        break;
      }
    }
  }
  free(block);
}

std::vector<HeldBlock> heldBlocks() {
  HeldBlockList& list = held();
  std::lock_guard<std::mutex> lock(list.mutex);
  return list.blocks;
}

size_t allocatorFreeBytes() {
  struct mallinfo2 info = mallinfo2();
  return info.fordblks;
}

void failAllocations(const char* prefix, int allowed) {
  AllocationSeam& a = seam();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.failing = prefix != nullptr;
  a.prefix = prefix ? prefix : "";
  a.allowed = allowed;
}
