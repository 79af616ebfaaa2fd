/*
 * Holds an flock on the current directory through one descriptor, kept open in lockedDirectory
 * until unlockCurrentDirectory closes it and so drops the lock.
 */
#include "platform/runlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {
int lockedDirectory = -1;
}

bool lockCurrentDirectory() {
  // A second open would count as another holder, and flock would refuse it the lock this process
  // already has.
  if (lockedDirectory >= 0) return true;
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    close(fd);
    return false;
  }
  lockedDirectory = fd;  // a file system without flock is run in unlocked
  return true;
}

void unlockCurrentDirectory() {
  if (lockedDirectory < 0) return;
  close(lockedDirectory);
  lockedDirectory = -1;
}
