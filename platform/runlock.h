// One run per directory: a run holds an exclusive lock (flock) on the
// current directory itself from its start to its end, so that two runs
// never share the work files, the index files or the reports.  No lock
// file is made; the lock goes with the process, however it ends.
#pragma once

// The lock of one run, held by the run's owner from before its first file
// is touched until after its last clean-up, and let go when it is
// destroyed.
struct DirectoryLock {
  int fd = -1;  // the directory, locked; -1 while not held
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();
};

// True when lock holds the current directory now; false when another
// process holds it.  A directory that cannot be opened for the lock (no
// read access to it), or a file system without flock, is run in unlocked.
bool lockCurrentDirectory(DirectoryLock& lock);
// Lets go of the lock early.
void unlockDirectory(DirectoryLock& lock);
