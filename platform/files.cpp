#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

bool fileStatus(const std::string& path, FileStatus& status) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  status.size = st.st_size;
  status.mtimeSeconds = st.st_mtim.tv_sec;
  status.mtimeNanoseconds = st.st_mtim.tv_nsec;
  status.isDirectory = S_ISDIR(st.st_mode);
  status.isRegularFile = S_ISREG(st.st_mode);
  return true;
}

bool fileExists(const std::string& path) {
  FileStatus status;
  return fileStatus(path, status);
}

bool modifiedLater(const FileStatus& a, const FileStatus& b) {
  if (a.mtimeSeconds != b.mtimeSeconds) return a.mtimeSeconds > b.mtimeSeconds;
  return a.mtimeNanoseconds > b.mtimeNanoseconds;
}

int removeFile(const std::string& path) {
  return unlink(path.c_str()) == 0 ? 0 : -1;
}

const char* environmentValue(const char* name) { return getenv(name); }

CalendarDate localDate() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return CalendarDate{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}
