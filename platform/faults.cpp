#include "platform/faults.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// The one fault, while it is set.  `armed` lets the file layers pass the
// seam with one load when no test uses it.
struct FaultSeam {
  std::atomic<bool> armed{false};
  std::mutex mutex;
  std::string path;
  bool onRead = false;
  int64_t budget = 0;
  int error = 0;
  std::atomic<int> rawFd{-1};
};

FaultSeam& seam() {
  static FaultSeam& faults = *new FaultSeam;  // never destroyed, as threads may watch it
  return faults;
}

}  // namespace

void injectFileFault(const std::string& path, bool onRead, int64_t afterBytes, int error) {
  FaultSeam& f = seam();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.path = path;
  f.onRead = onRead;
  f.budget = afterBytes;
  f.error = error;
  f.rawFd = -1;
  f.armed = !path.empty();
}

bool faultWatches(const std::string& path) {
  FaultSeam& f = seam();
  if (!f.armed) return false;
  std::lock_guard<std::mutex> lock(f.mutex);
  return path == f.path;
}

bool faultHits(bool onRead, size_t n) {
  FaultSeam& f = seam();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.armed || onRead != f.onRead) return false;
  if (f.budget >= static_cast<int64_t>(n)) {
    f.budget -= static_cast<int64_t>(n);
    return false;
  }
  errno = f.error;
  return true;
}

size_t faultWritable(size_t n) {
  FaultSeam& f = seam();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.armed || f.onRead) return n;
  if (f.budget >= static_cast<int64_t>(n)) {
    f.budget -= static_cast<int64_t>(n);
    return n;
  }
  size_t passed = static_cast<size_t>(f.budget);
  f.budget = 0;
  errno = f.error;
  return passed;
}

void faultWatchDescriptor(int fd) { seam().rawFd = fd; }

bool faultWatchesDescriptor(int fd) {
  FaultSeam& f = seam();
  return fd >= 0 && f.armed.load(std::memory_order_relaxed) && f.rawFd == fd;
}
