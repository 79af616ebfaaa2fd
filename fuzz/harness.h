// What the fuzz targets share.  libFuzzer calls a target many times in one
// process; every run of the program starts from objects of its own and
// ends at the top of the run (runPedigree, or runAtTop for a target that
// calls parts of the run directly), which returns its status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Once per process: removes what harnesses that are gone left behind, makes
// a private working directory (on a memory file system when there is one,
// removed when the process exits), points the sort's TMP there and sends
// the program's standard output to /dev/null.  Returns the directory's path.
const std::string& harnessDirectory();

// Runs body, one run of the program from its top, in the working directory,
// and returns the status body returns.  Aborts (a finding) when a block of
// the allocation layer is still held afterwards or the status is not one
// the program gives (0 or 255).
int runAsProgram(const std::function<int()>& body);

// Removes everything inside the working directory.
void clearDirectory();
// Writes the bytes as the file at path, replacing what was there.
void writeWholeFile(const std::string& path, const uint8_t* data, size_t size);
// The entries of the working directory, sorted.
std::vector<std::string> directoryEntries();
// Reports the message through the sanitizers' report stream and aborts: a
// finding of the target.
[[noreturn]] void finding(const std::string& message);
