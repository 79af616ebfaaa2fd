// One run per directory: a run holds an exclusive lock (flock) on the
// current directory itself from its start to its end, so that two runs
// never share the work files, the index files or the reports.  No lock
// file is made; the lock goes with the process, however it ends.
#pragma once

// True when the lock is held now; false when another process holds it.
// A directory that cannot be opened for the lock (no read access to it)
// is run in unlocked.
bool lockCurrentDirectory();
// Lets go of the lock (for a harness running the program again).
void unlockCurrentDirectory();
