// The one exit path of the program.  Every failure prints its own message
// where it belongs and then ends the run here with its status (255 for
// every failure, 0 for a complete run).
#pragma once

[[noreturn]] void endRun(int status);

// Test seam: a hook called instead of leaving the process (a fuzz target
// jumps back into its loop from here).  The hook must not return.
using EndRunHook = void (*)(int status);
void setEndRunHook(EndRunHook hook);
