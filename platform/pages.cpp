#include "platform/pages.h"

#include <sys/mman.h>

void* pagesAlloc(size_t size) {
  void* table = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return table == MAP_FAILED ? nullptr : table;
}

void pagesFree(void* table, size_t size) {
  if (table) munmap(table, size);
}
