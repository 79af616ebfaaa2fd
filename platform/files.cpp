#include "platform/files.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <sys/stat.h>
#include <vector>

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

bool makePrivateDirectory(std::string& pathTemplate) {
  std::vector<char> work(pathTemplate.begin(), pathTemplate.end());
  work.push_back('\0');
  if (!mkdtemp(work.data())) return false;
  pathTemplate = work.data();
  return true;
}

void removeDirectoryAndFiles(const std::string& dir) {
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      removeFile(dir + "/" + entry->d_name);
    }
    closedir(listing);
  }
  rmdir(dir.c_str());
}

const char* environmentValue(const char* name) { return getenv(name); }

CalendarDate localDate() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return CalendarDate{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}
