// Files read in place: a read-only map of a file's bytes, for the passes
// over a whole index file, which then cost memory loads and no copies.
//
// A file can shrink under the run, or its disk fail behind the map: the
// pages it no longer gives fault (SIGBUS).  Every read of a map goes
// through useMapped, which turns such a fault into what a read of the file
// would have given: too few bytes when the file is now shorter than the
// stretch read, else the read error of the file, which mappedReadFailed
// ends the run with as a failed read of its stream would: "Error reading
// %s\n" (the name given at mapping) on standard error, the run's clean-up,
// status 255.  A load from a map outside useMapped that faults reads zeros
// from then on and marks the map failed: its next useMapped gives kFailed.
// A fault outside the maps stays the crash it is.
//
// Touched pages count as the process's resident memory until released;
// they stay in the system's page cache, and a later read maps them again
// without reading the disk.  The system may map many pages at a fault (a
// file's cache is kept in blocks of up to 2 MB), so a map read at scattered
// places soon holds most of its file: read whole stretches, then release
// them.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <string>

struct MappedFile {
  const unsigned char* bytes = nullptr;  // nullptr: not mapped
  size_t size = 0;
  int fd = -1;  // the file's descriptor, owned by whoever opened it
  int guard = -1;
  // Test seam (platform/faults.h): the file's reads are made to fail, and
  // the map's with them, at the same budget of bytes.
  bool faultWatched = false;
};

// Maps the first size bytes of the file open on fd (which must stay open
// while mapped); false (map empty) when size is 0 or the system refuses,
// for the caller to read the file through its stream instead.
bool mapFile(int fd, size_t size, const std::string& name, MappedFile& map);
// Unmaps; an empty map is left alone.
void unmapFile(MappedFile& map);
// Lets the whole pages within [offset, offset + n) of the map leave the
// resident memory.
void releaseMappedPages(const MappedFile& map, size_t offset, size_t n);

enum class MapRead {
  kDone,    // use() returned
  kShrunk,  // a page faulted, the file being now shorter than the stretch
  kFailed,  // a page faulted, the file still long enough: a read error
};

namespace mapped_detail {
extern thread_local sigjmp_buf* recovery;
MapRead afterFault(const MappedFile& map, size_t end);
bool faultHitsRead(size_t n);
bool failedOutsideUse(const MappedFile& map);
}  // namespace mapped_detail

// Calls use(), which reads the map's bytes from begin to below end (at
// most map.size).  At a fault use() stops at that read, and what it did
// must be thrown away: use() must hold nothing that needs freeing and call
// nothing that takes locks (stdio, the allocator).  Safe in any thread.  A
// map of a watched file reads as the file would: once its budget is spent,
// kFailed before use() is called.
template <typename Use>
MapRead useMapped(const MappedFile& map, size_t begin, size_t end, Use use) {
  if (mapped_detail::failedOutsideUse(map)) return MapRead::kFailed;
  if (map.faultWatched && mapped_detail::faultHitsRead(end - begin)) return MapRead::kFailed;
  sigjmp_buf here;
  sigjmp_buf* outer = mapped_detail::recovery;
  if (sigsetjmp(here, 0) != 0) {
    mapped_detail::recovery = outer;
    return mapped_detail::afterFault(map, end);
  }
  mapped_detail::recovery = &here;
  use();
  mapped_detail::recovery = outer;
  return MapRead::kDone;
}

// Ends the run with the map's read error (kFailed), from the main thread.
[[noreturn]] void mappedReadFailed(const MappedFile& map);
