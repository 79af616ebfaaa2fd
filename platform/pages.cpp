#include "platform/pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// Tables of this size or more are laid on 2 MB boundaries and offered huge
// pages: a table filled at random places (a hash set) then takes a few
// page faults and TLB entries instead of one per 4 KB.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void* pagesAlloc(size_t size) {
  if (size < kHugePage) {
    void* table = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return table == MAP_FAILED ? nullptr : table;
  }
  size_t reserved = size + kHugePage;
  void* area = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(area);
  uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(area, aligned - start);
  size_t after = reserved - (aligned - start) - size;
  if (after > 0) munmap(reinterpret_cast<void*>(aligned + size), after);
  void* table = reinterpret_cast<void*>(aligned);
  madvise(table, size, MADV_HUGEPAGE);
  return table;
}

void pagesFree(void* table, size_t size) {
  if (table) munmap(table, size);
}
