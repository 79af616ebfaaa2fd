#include "platform/rawfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

int rawOpenForUpdate(const std::string& path) { return open(path.c_str(), O_RDWR | O_CLOEXEC); }

bool rawWriteAt(int fd, const void* data, size_t n, int64_t offset) {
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

int rawClose(int fd) { return fd < 0 ? 0 : close(fd); }

unsigned char* rawMapShared(int fd, size_t size) {
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
}

void rawUnmap(unsigned char* map, size_t size) {
  if (map) munmap(map, size);
}
