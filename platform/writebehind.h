// A file written behind the caller's back: the caller fills pieces of
// memory and hands them over whole, and a thread of the file's own writes
// them to the file in order, so that the program's own thread never waits
// for the kernel to take a large report.  For regular files only: a device
// or a pipe is written as it takes the bytes.
//
// A write that failed is not seen by the hand-over that queued its bytes:
// a later one fails with its errno (so does the close), and every byte
// after the failure is dropped.  The caller learns of a failure a few
// pieces late (the thread is woken for a few pieces at a time), but never
// misses one, and a complete file is one whose close succeeded.  At most
// kMaxBehindBytes wait for the thread: a caller that gets further ahead
// waits.  The first kDirectBytes are written by the caller itself, as they
// are handed over, and the thread is started only for a file that grows
// past them: a small report costs no thread.
#pragma once

#include <cstddef>
#include <memory>

constexpr size_t kMaxBehindBytes = size_t{4} << 20;
constexpr size_t kDirectBytes = size_t{64} << 10;
// The size of the pieces handed over past the first kDirectBytes: few
// hand-overs, and few wake-ups of the thread, for a large report.
constexpr size_t kBehindPiece = size_t{256} << 10;

struct WriteBehind;

// Writing to fd, which it owns from then on and closes at
// closeWriteBehind.  A thread that cannot be started when the file grows
// past kDirectBytes leaves the caller writing the rest itself.
// With faultWatched, the writes meet the fault a test injected
// (platform/faults.h) as they would meet a full disk.
WriteBehind* openWriteBehind(int fd, bool faultWatched = false);
// Hands over the first n bytes of piece (kBehindPiece bytes).  piece is
// the file's from then on; the caller gets back in piece another one of
// kBehindPiece bytes to fill (the one it gave, when it was written at
// once).  False, errno set, once a write has failed.
bool handOverPiece(WriteBehind& b, std::unique_ptr<char[]>& piece, size_t n);
// Writes what was handed over, closes the file and frees b: 0, or -1 with
// errno of the first failure.
int closeWriteBehind(WriteBehind* b);
