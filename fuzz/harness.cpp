#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/memblock.h"

namespace {

// A harness works in "run" inside a directory of its own, on which it holds
// a lock for as long as its process lives (the run locks its own current
// directory, "run").  The lock ends with the process however it ends, so a
// directory whose lock can be taken is a leftover of a process that is gone
// (one that crashed, or was stopped), unless something in it changed in
// the last ten minutes: a harness that takes no lock is left alone while it
// works.
const char* const kPrefix = "pedigree-fuzz-";
constexpr time_t kQuietSeconds = 10 * 60;

struct Place {
  std::string top;  // the directory of the process, locked
  std::string run;  // the working directory, top + "/run"
};

bool changedLately(const std::string& path, time_t now) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && now - st.st_mtime < kQuietSeconds;
}

void removeLeftovers(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (!dir) return;
  const time_t now = time(nullptr);
  std::vector<std::string> gone;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, strlen(kPrefix), kPrefix) != 0) continue;
    const std::string path = base + "/" + name;
    if (changedLately(path, now) || changedLately(path + "/run", now)) continue;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) gone.push_back(path);
    close(fd);
  }
  closedir(dir);
  for (const std::string& path : gone) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

void removeOwnDirectory();

Place makePlace() {
  std::error_code ec;
  std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  removeLeftovers(base);
  std::string pattern = base + "/" + kPrefix + "XXXXXX";
  std::vector<char> work(pattern.begin(), pattern.end());
  work.push_back('\0');
  if (!mkdtemp(work.data())) finding("no working directory");
  Place place{work.data(), std::string(work.data()) + "/run"};
  // Held open, never closed: the lock lasts as long as the process.
  int lock = open(place.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) finding("cannot lock the directory");
  if (mkdir(place.run.c_str(), 0700) != 0) finding("no working directory");
  setenv("TMP", place.run.c_str(), 1);
  int devNull = open("/dev/null", O_WRONLY);
  if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) finding("no /dev/null");
  close(devNull);
  return place;
}

const Place& place() {
  static const Place made = makePlace();
  // Registered after the place, so that it runs before the place is destroyed.
  static const int removedAtExit = atexit(removeOwnDirectory);
  (void)removedAtExit;
  return made;
}

void removeOwnDirectory() {
  std::error_code ec;
  std::filesystem::remove_all(place().top, ec);
}

}  // namespace

const std::string& harnessDirectory() { return place().run; }

int runAsProgram(const std::function<int()>& body) {
  // The run works in the current directory; libFuzzer's own paths (corpus,
  // artifacts) are relative to the directory it was started in.
  int started = open(".", O_RDONLY | O_DIRECTORY);
  if (started < 0 || chdir(harnessDirectory().c_str()) != 0) finding("cannot enter the directory");
  int status = body();
  fflush(stdout);
  if (fchdir(started) != 0) finding("cannot leave the directory");
  close(started);
  if (!heldBlocks().empty()) finding("a block of the allocation layer is still held");
  if (status != 0 && status != 255) finding("exit status " + std::to_string(status));
  return status;
}

void clearDirectory() {
  const std::string& dir = harnessDirectory();
  for (const std::string& name : directoryEntries()) {
    const std::string path = dir + "/" + name;
    if (unlink(path.c_str()) != 0) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
}

void writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) finding("cannot write " + path);
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) finding("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) finding("cannot write " + path);
}

std::vector<std::string> directoryEntries() {
  std::vector<std::string> names;
  DIR* dir = opendir(harnessDirectory().c_str());
  if (!dir) finding("cannot list the directory");
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Standard error may be closed for the target (-close_fd_mask=2); the
// sanitizers' report stream is not.
void finding(const std::string& message) {
  __sanitizer_report_error_summary(("fuzz finding: " + message).c_str());
  abort();
}
