#include "platform/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <vector>

namespace {

bool statusOf(const std::string& path, FileStatus& status, bool followLinks) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  status.size = st.st_size;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.mtimeSeconds = st.st_mtim.tv_sec;
  status.mtimeNanoseconds = st.st_mtim.tv_nsec;
  status.isDirectory = S_ISDIR(st.st_mode);
  status.isRegularFile = S_ISREG(st.st_mode);
  return true;
}

}  // namespace

bool fileStatus(const std::string& path, FileStatus& status) {
  return statusOf(path, status, true);
}

bool linkStatus(const std::string& path, FileStatus& status) {
  return statusOf(path, status, false);
}

bool sameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool renameFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool fileExists(const std::string& path) {
  FileStatus status;
  return fileStatus(path, status);
}

bool modifiedLater(const FileStatus& a, const FileStatus& b) {
  // Nanoseconds decide only between equal seconds: 6 s and 100 ns is later than 5 s and 900 ns.
  if (a.mtimeSeconds != b.mtimeSeconds) return a.mtimeSeconds > b.mtimeSeconds;
  return a.mtimeNanoseconds > b.mtimeNanoseconds;
}

int removeFile(const std::string& path) {
  return unlink(path.c_str()) == 0 ? 0 : -1;
}

bool makePrivateDirectory(std::string& pathTemplate) {
  // mkdtemp writes the new name over its argument, so it gets a zero-terminated copy, and
  // pathTemplate changes only on success.
  std::vector<char> work(pathTemplate.begin(), pathTemplate.end());
  work.push_back('\0');
  if (!mkdtemp(work.data())) return false;
  pathTemplate = work.data();
  return true;
}

const char* environmentValue(const char* name) { return getenv(name); }

CalendarDate localDate() {
  struct tm local;
  const char* fixed = getenv("SOURCE_DATE_EPOCH");
  char* end = nullptr;
  long long seconds = fixed && *fixed ? strtoll(fixed, &end, 10) : -1;
  if (seconds >= 0 && end && *end == '\0') {
    time_t at = static_cast<time_t>(seconds);
    gmtime_r(&at, &local);
  } else {
    time_t now = time(nullptr);
    localtime_r(&now, &local);
  }
  return CalendarDate{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}
