// What the fuzz targets share.  libFuzzer calls a target many times in one
// process, while the program is written to run once: every run ends through
// a RunEnd that the top of the run catches (a target that calls parts of
// the run directly catches it here), and resetForNextRun puts every module back into its start
// state before the next input.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Once per process: makes a private working directory (on a memory file
// system when there is one, removed when the process exits), points the
// sort's TMP there and sends the program's standard output to /dev/null.  Returns the directory's path.
const std::string& harnessDirectory();

// Runs body as one run of the program, in the working directory, and
// returns its exit status: the value body returns, or the status of the
// endRun that cut it short.  Then resets every module and aborts (a
// finding) when a block of the allocation layer is still held or the
// status is not one the program gives (0 or 255).
int runAsProgram(const std::function<int()>& body);

// Removes everything inside the working directory.
void clearDirectory();
// The entries of the working directory, sorted.
std::vector<std::string> directoryEntries();
// Reports the message through the sanitizers' report stream and aborts: a
// finding of the target.
[[noreturn]] void finding(const std::string& message);
