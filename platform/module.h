// Loading a module of the program's own, a shared library built with it.
//
// A module is looked for in two folders only, both found from the running
// program's own file (/proc/self/exe), never from the environment, the
// working directory or the command line: the program's folder (the build
// tree) and installDir, a path relative to that folder (an install's
// library folder, so that a moved install still finds its modules).  The
// first folder that holds the file is the one loaded from.
//
// Beside the module its build (and its install, for the copy it installs)
// records what it made, in "FILE.id": the module's size in bytes and the
// SHA-256 of its bytes, in hexadecimal, one space between, a line feed
// after.  The module is checked against that record before it is mapped,
// and loaded from the very file checked: a module cut short would end the
// process by SIGBUS inside the loader, and a changed one would be run.
#pragma once

#include <cstdint>
#include <string>

struct LoadedModule {
  void* handle = nullptr;
  std::string path;  // the file loaded
};

// Loads module file (a file name, no folders) into module, or returns
// false with error set to why it was not loaded: not found, without its
// record, not the file its build made, or refused by the loader.  A loaded
// module stays loaded until the process ends.
bool loadModule(const std::string& file, const std::string& installDir, LoadedModule& module,
                std::string& error);
// The address of the module's exported symbol name; nullptr if it has none.
void* moduleSymbol(const LoadedModule& module, const char* name);

// SHA-256 of bytes, fed in any pieces: 64 hexadecimal digits at the end.
struct Sha256 {
  uint32_t state[8];
  unsigned char block[64];
  size_t blockUsed = 0;
  uint64_t total = 0;
};
void sha256Begin(Sha256& hash);
void sha256Add(Sha256& hash, const void* data, size_t size);
std::string sha256Hex(Sha256& hash);
