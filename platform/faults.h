// Test seam: read or write failures of one file, injected below the
// streams and the raw files, so that tests reach the failure paths of a
// full disk or a failing disk without a real one.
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
bool faultWatches(const std::string& path);
bool faultHits(bool onRead, size_t n);
