// The heap report printed when a large buffer cannot be allocated.
#pragma once

// Writes the report on standard output and flushes it: a heading with the
// failing module and line, the allocator's free bytes, one line per block
// the program holds through the allocation layer, and a closing line.  The
// caller ends the run afterwards.
void heapDump(const char* source, int line);
