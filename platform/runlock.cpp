#include "platform/runlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

DirectoryLock::~DirectoryLock() { unlockDirectory(*this); }

bool lockCurrentDirectory(DirectoryLock& lock) {
  if (lock.fd >= 0) return true;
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
  lock.fd = fd;  // a file system without flock is run in unlocked
  return true;
}

void unlockDirectory(DirectoryLock& lock) {
  if (lock.fd < 0) return;
  close(lock.fd);
  lock.fd = -1;
}
