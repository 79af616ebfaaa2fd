// Notes pages printed after every chart from "notes.$$$".
#pragma once

#include <cstdint>

#include "platform/stream.h"

extern const char* const kNotesFileName;  // "notes.$$$"
// The notes file of the chart being made, created empty for it; the run
// ends when it cannot be.  endChartNotes checks that it was written
// completely; closeChartNotes closes it before it is removed.
Stream* beginChartNotes();
void endChartNotes(Stream* notes);
void closeChartNotes();
// For running the program many times in one process: forgets the held
// notes stream (closeAllStreams closes it).
void forgetChartNotes();
void addPersonNotes(int slotIndex, int32_t rin, Stream* notes);
void printNotesPages(Stream* report);
