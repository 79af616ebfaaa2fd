// Files written in place by offset, without a stream: a work file that is
// kept open for many small writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens an existing file for reading and writing; its descriptor, or -1
// (errno set).
int rawOpenForUpdate(const std::string& path);
// Writes all n bytes at offset; false (errno set) when they could not all
// be written.
bool rawWriteAt(int fd, const void* data, size_t n, int64_t offset);
// 0, or -1 when the close failed.  A descriptor of -1 is left alone.
int rawClose(int fd);
