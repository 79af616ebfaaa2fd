// Large tables taken from the system in whole pages and given back to it
// when freed, so that the memory of one stage of a run (the index build)
// is not still held by the next one (the charts).
#pragma once

#include <cstddef>

// size bytes of zeros; nullptr when the system has no memory for them.
void* pagesAlloc(size_t size);
// Gives back a table of pagesAlloc with its size; nullptr is left alone.
void pagesFree(void* table, size_t size);
