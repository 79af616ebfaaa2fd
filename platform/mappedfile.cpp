#include "platform/mappedfile.h"

#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/endrun.h"
#include "platform/faults.h"

thread_local sigjmp_buf* mapped_detail::recovery = nullptr;

namespace {

// The maps a bus error may come from, with the names of their files.  The
// main flow fills an entry before it marks it used, and unmarks it before
// unmapping, so the handler never reads a half-written entry.  A file that
// finds no free entry is not mapped.
constexpr int kMaxGuardedMaps = 8;
struct GuardedMap {
  volatile sig_atomic_t used = 0;
  volatile sig_atomic_t failed = 0;  // faulted outside useMapped
  uintptr_t start = 0;
  uintptr_t end = 0;
  char name[PATH_MAX] = {};
};
GuardedMap guarded[kMaxGuardedMaps];
bool handlerInstalled = false;
struct sigaction previousAction;

// A bus error is synchronous: it stops the thread at a load.  A load from
// a map within useMapped jumps back to it, which looks at the file from
// the main flow.  (SA_NODEFER: the jump leaves the handler, and the next
// fault must reach it again.)  A load from a map outside useMapped has no
// place to jump to: the map's pages are replaced by zeros, so that the
// load goes on, and the map is marked failed; its owner's next useMapped
// gives kFailed, and the run ends with the read error from its own flow.
// Any other bus error goes to whatever handled it before: the load faults
// again on return and meets that one.
void onBusError(int sig, siginfo_t* info, void*) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedMap& g : guarded) {
    if (!g.used || at < g.start || at >= g.end) continue;
    if (mapped_detail::recovery) siglongjmp(*mapped_detail::recovery, 1);
    g.failed = 1;
    mmap(reinterpret_cast<void*>(g.start), g.end - g.start, PROT_READ,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return;
  }
  sigaction(SIGBUS, &previousAction, nullptr);
  if (info->si_code <= 0) raise(sig);  // sent, not a fault: it will not come again
}

bool installHandler() {
  if (handlerInstalled) return true;
  struct sigaction action = {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &previousAction) != 0) return false;
  handlerInstalled = true;
  return true;
}

uintptr_t pageSize() {
  static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

MapRead mapped_detail::afterFault(const MappedFile& map, size_t end) {
  struct stat st;
  if (fstat(map.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < end) return MapRead::kShrunk;
  return MapRead::kFailed;
}

bool mapped_detail::faultHitsRead(size_t n) { return faultHits(true, n); }

bool mapped_detail::failedOutsideUse(const MappedFile& map) {
  return map.bytes && guarded[map.guard].failed;
}

void mappedReadFailed(const MappedFile& map) {
  fflush(stdout);
  fprintf(stderr, "Error reading %s\n", guarded[map.guard].name);
  endRun(255);
}

bool mapFile(int fd, size_t size, const std::string& name, MappedFile& map) {
  map = MappedFile{};
  if (size == 0 || name.size() >= PATH_MAX || !installHandler()) return false;
  int guard = 0;
  while (guard < kMaxGuardedMaps && guarded[guard].used) ++guard;
  if (guard == kMaxGuardedMaps) return false;
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (bytes == MAP_FAILED) return false;
  madvise(bytes, size, MADV_SEQUENTIAL);
  GuardedMap& g = guarded[guard];
  g.start = reinterpret_cast<uintptr_t>(bytes);
  g.end = g.start + size;
  memcpy(g.name, name.c_str(), name.size() + 1);
  g.failed = 0;
  g.used = 1;
  map = MappedFile{static_cast<const unsigned char*>(bytes), size, fd, guard, faultWatches(name)};
  return true;
}

void unmapFile(MappedFile& map) {
  if (!map.bytes) return;
  guarded[map.guard].used = 0;
  munmap(const_cast<unsigned char*>(map.bytes), map.size);
  map = MappedFile{};
}

void releaseMappedPages(const MappedFile& map, size_t offset, size_t n) {
  if (!map.bytes || offset >= map.size) return;
  const uintptr_t page = pageSize();
  const uintptr_t base = reinterpret_cast<uintptr_t>(map.bytes);
  uintptr_t first = (base + offset + page - 1) / page * page;
  // The map's last page goes with the stretch that ends the map.
  uintptr_t last = n >= map.size - offset ? (base + map.size + page - 1) / page * page
                                          : (base + offset + n) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
