// Placeholder until the notes pages land.
#include "chart/notes.h"

const char* const kNotesFileName = "notes.$$$";

void addPersonNotes(int, int32_t, Stream*) {}
void printNotesPages(Stream*) {}
