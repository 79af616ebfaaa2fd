#include "platform/rawfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"

int rawOpenForUpdate(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (faultWatches(path)) faultWatchDescriptor(fd);
  return fd;
}

int rawCreateExclusively(const std::string& path, int flags, int permissions) {
  const int createFlags = flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), createFlags, static_cast<mode_t>(permissions));
  if (fd >= 0 || errno != EEXIST) return fd;
  // Something stands there (a stale file, a link, a FIFO): removed, then
  // the file is made anew.  What could not be removed is the reason.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return open(path.c_str(), createFlags, static_cast<mode_t>(permissions));
}

int rawCreateForUpdate(const std::string& path, int permissions) {
  int fd = rawCreateExclusively(path, O_RDWR, permissions);
  if (fd < 0) return -1;
  if (faultWatches(path)) faultWatchDescriptor(fd);
  return fd;
}

bool rawReadAt(int fd, void* data, size_t n, int64_t offset) {
  if (faultWatchesDescriptor(fd) && faultHits(true, n)) return false;
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

bool rawWriteAt(int fd, const void* data, size_t n, int64_t offset) {
  if (faultWatchesDescriptor(fd) && faultHits(false, n)) return false;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t written = pwrite(fd, p, n, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    p += written;
    n -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

int rawClose(int fd) {
  if (fd < 0) return 0;
  if (faultWatchesDescriptor(fd)) faultWatchDescriptor(-1);
  return close(fd);
}

unsigned char* rawMapShared(int fd, size_t size) {
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
}

void rawUnmap(unsigned char* map, size_t size) {
  if (map) munmap(map, size);
}
