// File status, deletion, environment lookup and the local calendar date.
#pragma once

#include <cstdint>
#include <string>

struct FileStatus {
  int64_t size = 0;
  int64_t mtimeSeconds = 0;      // modification time, full precision:
  int64_t mtimeNanoseconds = 0;  // seconds and nanoseconds since the epoch
  bool isDirectory = false;
  bool isRegularFile = false;  // not a directory, device, pipe or socket
  uint64_t device = 0;         // the file's identity: device and inode
  uint64_t inode = 0;
};

// Fills status and returns true when path can be examined; false (errno
// set) when it cannot.  An empty path cannot be examined.
bool fileStatus(const std::string& path, FileStatus& status);
bool fileExists(const std::string& path);
// The same for the path itself: a symbolic link is not followed.
bool linkStatus(const std::string& path, FileStatus& status);
// Whether two statuses are of the same file (device and inode).
bool sameFile(const FileStatus& a, const FileStatus& b);
// True when a was modified later than b (seconds, then nanoseconds).
bool modifiedLater(const FileStatus& a, const FileStatus& b);

// Deletes a file, never a directory (as on MS-DOS: a directory that stands
// where a work or index file is expected is the user's); 0 on success, -1
// (errno set) on failure.
int removeFile(const std::string& path);

// Gives a file a new name, replacing whatever file has that name; false
// (errno set) on failure.
bool renameFile(const std::string& from, const std::string& to);

// Makes a new directory, mode 0700, from a path ending in "XXXXXX" (the X's
// are replaced by a fresh, unpredictable name); false (errno set) on failure.
bool makePrivateDirectory(std::string& pathTemplate);

// The value of the environment variable of exactly this name, or nullptr.
const char* environmentValue(const char* name);

struct CalendarDate {
  int day;    // 1..31
  int month;  // 1..12
  int year;   // four digits
};
// Today's date by the local time of the system clock, or, when
// SOURCE_DATE_EPOCH holds a whole number of seconds since 1970 (the usual
// convention for reproducible output), the UTC date of that moment.
CalendarDate localDate();
