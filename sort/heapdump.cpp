// Placeholder until the heap report lands.
#include "sort/heapdump.h"

void heapDump(const char*, int) {}
