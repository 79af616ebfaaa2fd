#include "platform/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/endrun.h"
#include "platform/files.h"

namespace {

// One listed path.  The main flow fills an entry and then marks it used;
// it unmarks an entry before changing it.  The handler reads used entries
// only, so it never sees a half-written path.
struct CleanupEntry {
  volatile sig_atomic_t used = 0;
  volatile sig_atomic_t fileCount = 0;  // numbered files made in a directory
  bool atEveryEnd = false;
  bool directory = false;
  char path[PATH_MAX] = {};
  char filePrefix[PATH_MAX] = {};
  char fileSuffix[16] = {};
};
CleanupEntry entries[kMaxCleanupEntries];

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

bool copyInto(char* to, size_t room, const std::string& from) {
  // The size must leave room for the final zero, so 16 bytes take at most 15 characters. A path
  // with a zero inside would be cut short and name another file.
  if (from.size() >= room || from.find('\0') != std::string::npos) return false;
  memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

CleanupEntry* find(const std::string& path) {
  for (CleanupEntry& e : entries) {
    if (e.used && path == e.path) return &e;
  }
  return nullptr;
}

CleanupEntry* add(const std::string& path, bool atEveryEnd, bool directory,
                  const std::string& prefix, const std::string& suffix) {
  // A path already listed keeps its first settings; the new arguments are ignored.
  if (CleanupEntry* listed = find(path)) return listed;
  for (CleanupEntry& e : entries) {
    if (e.used) continue;
    if (!copyInto(e.path, sizeof e.path, path) ||
        !copyInto(e.filePrefix, sizeof e.filePrefix, prefix) ||
        !copyInto(e.fileSuffix, sizeof e.fileSuffix, suffix)) {
      return nullptr;
    }
    e.atEveryEnd = atEveryEnd;
    e.directory = directory;
    e.fileCount = 0;
    e.used = 1;
    return &e;
  }
  return nullptr;
}

// From here on only async-signal-safe calls: the handler runs these.

// prefix, n in lower-case hex, suffix into out (PATH_MAX + 32 bytes).
void numberedName(const CleanupEntry& e, int n, char* out) {
  size_t at = strlen(e.filePrefix);
  memcpy(out, e.filePrefix, at);
  // Eight digits hold any 32-bit value. They come out lowest first and are copied backwards: 26
  // gives 'a', then '1', and is written "1a".
  char digits[8];
  int count = 0;
  unsigned u = static_cast<unsigned>(n);
  do {
    digits[count++] = "0123456789abcdef"[u % 16];
    u /= 16;
  } while (u != 0);
  while (count > 0) out[at++] = digits[--count];
  size_t tail = strlen(e.fileSuffix);
  memcpy(out + at, e.fileSuffix, tail + 1);
}

void removeDirectory(const CleanupEntry& e) {
  char name[PATH_MAX + 32];
  for (int n = 0; n < e.fileCount; ++n) {
    numberedName(e, n, name);
    unlink(name);
  }
  if (rmdir(e.path) == 0) return;
  // Reached when rmdir failed, for example because other files are left. O_NOFOLLOW keeps a
  // symbolic link at this path from having its target emptied.
  int fd = open(e.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      ssize_t got = getdents64(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* n = entry->d_name;
        // Without AT_REMOVEDIR a subdirectory is not removed, and the last rmdir then fails and
        // leaves the directory in place.
        if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0) unlinkat(fd, n, 0);
      }
    }
    close(fd);
  }
  rmdir(e.path);
}

void removeEntry(CleanupEntry& e) {
  if (e.directory) {
    removeDirectory(e);
  } else {
    unlink(e.path);
  }
}

void removeListed(bool signalled) {
  for (CleanupEntry& e : entries) {
    if (e.used && (signalled || e.atEveryEnd)) {
      removeEntry(e);
      // Unmarked only after the removal, so a signal that arrives in between repeats it instead of
      // skipping it.
      e.used = 0;
    }
  }
}

void onSignal(int sig) {
  removeListed(true);
  signal(sig, SIG_DFL);
  // The signal is blocked while its own handler runs, so without this the raise would stay
  // pending. The _exit is reached only if the raise does not end the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}


}  // namespace

bool addCleanupFile(const std::string& path, bool atEveryEnd) {
  return add(path, atEveryEnd, false, "", "") != nullptr;
}

bool addCleanupDirectory(const std::string& path, const std::string& filePrefix,
                         const std::string& fileSuffix) {
  return add(path, true, true, filePrefix, fileSuffix) != nullptr;
}

void setCleanupFileCount(const std::string& directory, int count) {
  if (CleanupEntry* e = find(directory)) e->fileCount = count;
}

void dropCleanup(const std::string& path) {
  if (CleanupEntry* e = find(path)) e->used = 0;
}

int removeListedFile(const std::string& path) {
  int removed = removeFile(path);
  dropCleanup(path);
  return removed;
}

void removeNow(const std::string& path) {
  if (CleanupEntry* e = find(path)) {
    removeEntry(*e);
    e->used = 0;
  }
}

void clearCleanupList() {
  for (CleanupEntry& e : entries) e.used = 0;
}

void cleanUpAtEnd() { removeListed(false); }

void installRunGuards() {
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kCleanupSignals) {
    // A signal ignored by whoever started the run (nohup) stays ignored.
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}
