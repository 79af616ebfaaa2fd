// External sort of a text file of lines in bounded memory: sorted runs in
// run files, merged pairwise, copied to the output.
#pragma once

#include <cstdint>

#include "platform/stream.h"

using CompareHook = int (*)(const char* a, const char* b);
using ReadHook = int (*)(Stream* s, char* place, int maxRecordLength);
using WriteHook = int (*)(Stream* s, const char* record);

struct SortSpec {
  char inputName[128];
  char outputName[128];  // empty: standard output
  CompareHook compare;
  ReadHook readRecord;
  WriteHook writeRecord;
  CompareHook compareDuplicates;
  uint16_t maxRecordLength;  // 0: 134
  uint16_t unique;
};

void sortInitSpec(SortSpec& spec);
int sortFile(SortSpec& spec);
int compareExact(const char* a, const char* b);
