#include "harness.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/memblock.h"

namespace {

void removeDirectory() {
  std::error_code ec;
  std::filesystem::remove_all(harnessDirectory(), ec);
}

std::string makeDirectory() {
  std::error_code ec;
  std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/pedigree-fuzz-XXXXXX";
  std::vector<char> work(pattern.begin(), pattern.end());
  work.push_back('\0');
  if (!mkdtemp(work.data())) finding("no working directory");
  setenv("TMP", work.data(), 1);
  int devNull = open("/dev/null", O_WRONLY);
  if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) finding("no /dev/null");
  close(devNull);
  return work.data();
}

}  // namespace

const std::string& harnessDirectory() {
  static const std::string directory = makeDirectory();
  // Registered after the path, so that it runs before the path is destroyed.
  static const int removedAtExit = atexit(removeDirectory);
  (void)removedAtExit;
  return directory;
}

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
  for (const auto& entry : std::filesystem::directory_iterator(harnessDirectory())) {
    std::filesystem::remove_all(entry.path());
  }
}

std::vector<std::string> directoryEntries() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(harnessDirectory())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Standard error may be closed for the target (-close_fd_mask=2); the
// sanitizers' report stream is not.
void finding(const std::string& message) {
  __sanitizer_report_error_summary(("fuzz finding: " + message).c_str());
  abort();
}
