// Notes pages printed after every chart from "notes.$$$".
#pragma once

#include <cstdint>

#include "platform/stream.h"

extern const char* const kNotesFileName;  // "notes.$$$"
void addPersonNotes(int slotIndex, int32_t rin, Stream* notes);
void printNotesPages(Stream* report);
