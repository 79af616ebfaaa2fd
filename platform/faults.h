// Test seam: read or write failures of one file, injected below the
// streams, the raw files and the write-behind thread, so that tests reach
// the failure paths of a full disk or a failing disk without a real one,
// with every production path (maps, read-ahead, write-behind) on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// From now on, once `afterBytes` bytes have been read (onRead) or written
// through handles opened on path (as spelt), every further transfer of
// that direction fails with error.  One fault at a time; a path of ""
// clears it.
void injectFileFault(const std::string& path, bool onRead, int64_t afterBytes, int error);

// For the file layers: whether handles opened on path are watched, and for
// a watched handle whether a transfer of n bytes fails now (errno set).
// Safe from any thread: the write-behind thread's writes are watched.
bool faultWatches(const std::string& path);
bool faultHits(bool onRead, size_t n);
// For a watched handle's writes that may be cut short, as a full disk
// cuts one: how many of the n bytes are written before the fault; when
// fewer than n, errno is the fault's error.
size_t faultWritable(size_t n);

// The raw file (platform/rawfile.h) opened on the watched path, or -1.
void faultWatchDescriptor(int fd);
bool faultWatchesDescriptor(int fd);
