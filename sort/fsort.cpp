// Placeholder until the external sort lands.
#include "sort/fsort.h"

void sortInitSpec(SortSpec&) {}
int sortFile(SortSpec&) { return 0; }
int compareExact(const char*, const char*) { return 0; }
