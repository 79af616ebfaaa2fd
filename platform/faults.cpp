/*
 * Holds one fault in file-wide variables and counts the watched transfers down against its byte
 * budget.
 */
#include "platform/faults.h"

#include <cerrno>

namespace {
std::string faultPath;
bool faultOnRead = false;
int64_t faultBudget = 0;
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
  // A transfer larger than what is left fails whole: with 10 bytes allowed, two transfers of 4
  // pass and a third fails.
  if (faultBudget >= static_cast<int64_t>(n)) {
    faultBudget -= static_cast<int64_t>(n);
    return false;
  }
  errno = faultError;
  return true;
}
