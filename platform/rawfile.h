// Files written in place, without a stream: a work file that is kept open
// for many small writes, by offset or through a shared memory map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens an existing regular file for reading and writing, never through a
// link (a work file of a shared directory); its descriptor, or -1 (errno
// set).
int rawOpenForUpdate(const std::string& path);
// Creates a new work file for reading and writing as streamCreateWorkFile
// does (whatever stands at path removed, then created exclusively, never
// through a link, with the permissions given before the umask); its
// descriptor, or -1 (errno set).
int rawCreateForUpdate(const std::string& path, int permissions);
// The creation itself, with the open flags given besides (O_RDWR,
// O_WRONLY): whatever stands at path is removed only when something does.
int rawCreateExclusively(const std::string& path, int flags, int permissions);
// Reads n bytes at offset; false (errno set, or 0 at the end of the file)
// when they could not all be read.
bool rawReadAt(int fd, void* data, size_t n, int64_t offset);
// Writes all n bytes at offset; false (errno set) when they could not all
// be written.
bool rawWriteAt(int fd, const void* data, size_t n, int64_t offset);
// 0, or -1 when the close failed.  A descriptor of -1 is left alone.
int rawClose(int fd);

// Maps size bytes of the file from its start, shared: a store into the map
// is in the file at once, for every reader of it.  nullptr on failure.
// The file must hold size bytes already.
unsigned char* rawMapShared(int fd, size_t size);
void rawUnmap(unsigned char* map, size_t size);
