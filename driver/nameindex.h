// The closing report: the name lines sorted and paged into "pedigree.ndx".
#pragma once

#include <string>

#include "platform/stream.h"
#include "run/settings.h"
#include "sort/sortkeys.h"  // compareNoCase, the order of the index

extern const char* const kIndexReportName;      // "pedigree.ndx"
extern const char* const kSortedNamesFileName;  // "temp2.$$$"

// Sorts "index.$$$" into "temp2.$$$" (without regard to case, each line
// once) and removes "index.$$$".
void sortNameLines();
// Every line of "temp2.$$$" in order, without its line feed.
void readSortedNames(void (*onLine)(const std::string& line, void* context), void* context);
// Prints "pedigree.ndx" from "temp2.$$$", then removes "temp2.$$$"; 0, or
// -1 when it could not be removed.
int printNameIndex(const RunContext& run);
// Both: sortNameLines, then printNameIndex.
int writeNameIndex(const RunContext& run);
int writeIndexHeader(Stream* report);
