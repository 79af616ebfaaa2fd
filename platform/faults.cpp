#include "platform/faults.h"

#include <atomic>
#include <cerrno>

namespace {
std::string faultPath;
bool faultOnRead = false;
std::atomic<int64_t> faultBudget{0};  // spent by the readers of any thread
int faultError = 0;
}  // namespace

void injectFileFault(const std::string& path, bool onRead, int64_t afterBytes, int error) {
  faultPath = path;
  faultOnRead = onRead;
  faultBudget = afterBytes;
  faultError = error;
}

bool faultWatches(const std::string& path) { return !faultPath.empty() && path == faultPath; }

bool faultHits(bool onRead, size_t n) {
  if (onRead != faultOnRead) return false;
  int64_t left = faultBudget.load();
  while (left >= static_cast<int64_t>(n)) {
    if (faultBudget.compare_exchange_weak(left, left - static_cast<int64_t>(n))) return false;
  }
  errno = faultError;
  return true;
}
