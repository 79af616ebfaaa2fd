// The heap report printed when a large buffer cannot be allocated.
#pragma once

void heapDump(const char* source, int line);
