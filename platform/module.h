// Loading a module of the program's own, a shared library built with it.
//
// A module is looked for in two folders only, both found from the running
// program's own file (/proc/self/exe), never from the environment, the
// working directory or the command line: the program's folder (the build
// tree) and installDir, a path relative to that folder (an install's
// library folder, so that a moved install still finds its modules).  The
// first folder that holds the file is the one loaded from.
#pragma once

#include <string>

// The address of the exported C function entryName of module file (a file
// name, no folders), or nullptr with error set to why it was not loaded.
// A loaded module stays loaded until the process ends.
void* loadModuleEntry(const std::string& file, const std::string& installDir,
                      const char* entryName, std::string& error);
