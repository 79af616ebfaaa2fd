// The closing report: the name lines sorted and paged into "pedigree.ndx".
#pragma once

#include "platform/stream.h"

extern const char* const kIndexReportName;      // "pedigree.ndx"
extern const char* const kSortedNamesFileName;  // "temp2.$$$"

int writeNameIndex();
int writeIndexHeader(Stream* report);
int compareNoCase(const char* a, const char* b);
