// A file written behind the caller's back: the bytes of a stdio stream go
// to a thread of its own, which writes them to the file in order, so that
// the program's own thread never waits for the kernel to take a large
// report.  For regular files only: a device or a pipe is written as it
// takes the bytes.
//
// A write that failed is not seen by the write that handed its bytes over:
// the next one fails with its errno (so does the close), and every byte
// after the failure is dropped.  The caller learns of a failure one
// buffer late, but never misses one, and a complete file is one whose
// close succeeded.  At most kMaxBehindBytes wait for the thread: a caller
// that gets further ahead waits.  The first kDirectBytes are written by the
// caller itself, as they are handed over, and the thread is started only
// for a file that grows past them: a small report costs no thread.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t kMaxBehindBytes = size_t{4} << 20;
constexpr size_t kDirectBytes = size_t{64} << 10;

// A stream writing to fd (which it owns from then on, and closes at
// fclose); nullptr, fd untouched, when it cannot be made.  A thread that
// cannot be started when the file grows past kDirectBytes leaves the
// caller writing the rest itself.
// With faultWatched, the thread's writes meet the fault a test injected
// (platform/faults.h) as they would meet a full disk.
FILE* openWriteBehind(int fd, bool faultWatched = false);
