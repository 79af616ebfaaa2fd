#include "sort/tempdir.h"

#include <cstdio>
#include <cstring>

#include "platform/cleanup.h"
#include "platform/files.h"
#include "sort/fsort.h"

namespace {

// Consulted in this order; names are matched exactly.
const char* const kTempVariables[] = {"TMP", "tmp", "TEMP", "temp"};

// mkdtemp replaces the six X's.
const char* const kPrivateDirTemplate = "sortXXXXXX";
const char* const kRunFilePrefix = "/S";
// "%x" of the run number: 4 digits as long as the merges number fewer than
// 65536 files, that is for inputs of up to 32768 runs.
constexpr size_t kRunNumberDigits = 4;
const char* const kRunFileSuffix = ".TMP";

// What follows tempDir in the longest run-file name, its zero included.
const size_t kRunFileNameTail = strlen(kPrivateDirTemplate) + strlen(kRunFilePrefix) +
                                kRunNumberDigits + strlen(kRunFileSuffix) + 1;

// Made when the first run file is needed, so that a sort without run
// files (an empty input) needs no usable directory.
void makePrivateDir(SortDirectory& d) {
  std::string dir = d.tempDir + kPrivateDirTemplate;
  if (!makePrivateDirectory(dir)) sortOpenFailure(d.tempDir + kPrivateDirTemplate);
  d.privateDir = dir;
  d.tempPrefix = d.privateDir + kRunFilePrefix;
  addCleanupDirectory(d.privateDir, d.tempPrefix, kRunFileSuffix);
}

bool usableDirectory(const std::string& path) {
  if (path.size() + 1 + kRunFileNameTail > kRunFileNameSize) return false;
  FileStatus status;
  return fileStatus(path, status);
}

}  // namespace

std::string chooseTempDir(bool report) {
  std::string tempDir = kDefaultTempDir;
  for (const char* name : kTempVariables) {
    if (const char* value = environmentValue(name)) {
      tempDir = value;
      break;
    }
  }
  if (usableDirectory(tempDir)) {
    tempDir += "/";
    return tempDir;
  }
  if (report) {
    fprintf(stderr, "Can't access tmp directory \"%s\"\n", tempDir.c_str());
    fprintf(stderr, "Tmp files normally go in %s\n", kDefaultTempDir);
    fputs("or as specified by TMP or TEMP environmental variables\n", stderr);
    fputs("Defaulting to current directory\n", stderr);
  }
  return "";
}

void sortTempPrefix(SortDirectory& d) {
  d.tempDir = chooseTempDir(true);
  removeSortDirectory(d);
  d.tempPrefix.clear();
}

std::string runFileName(SortDirectory& d, int run) {
  if (d.privateDir.empty()) makePrivateDir(d);
  if (run >= d.runFilesNamed) {
    d.runFilesNamed = run + 1;
    setCleanupFileCount(d.privateDir, d.runFilesNamed);
  }
  char number[16];
  snprintf(number, sizeof number, "%x", static_cast<unsigned>(run));
  return d.tempPrefix + number + kRunFileSuffix;
}

void removeSortDirectory(SortDirectory& d) {
  if (d.privateDir.empty()) return;
  // Only the sort writes here, so whatever is inside is a run file; they
  // go by their names first, so a directory that cannot be listed empties.
  removeNow(d.privateDir);
  d.privateDir.clear();
  d.runFilesNamed = 0;
}

SortDirectory::~SortDirectory() { removeSortDirectory(*this); }
