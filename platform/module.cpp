#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "platform/files.h"

namespace {

// The folder of the running program, "" when the system does not tell.
std::string programFolder() {
  std::vector<char> path(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < path.size()) {
      std::string program(path.data(), static_cast<size_t>(n));
      size_t slash = program.rfind('/');
      return slash == std::string::npos ? "" : program.substr(0, slash);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

void* loadModuleEntry(const std::string& file, const std::string& installDir,
                      const char* entryName, std::string& error) {
  const std::string folder = programFolder();
  if (folder.empty()) {
    error = "the program's folder is not known";
    return nullptr;
  }
  for (const std::string& dir : {folder, folder + "/" + installDir}) {
    const std::string path = dir + "/" + file;
    FileStatus status;
    if (!fileStatus(path, status) || !status.isRegularFile) continue;
    // RTLD_NOW: a symbol the module needs and cannot find fails here, not
    // in the middle of a run.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = dlerror();
      error = why ? why : path;
      return nullptr;
    }
    void* entry = dlsym(module, entryName);
    if (!entry) error = path + " has no " + entryName;
    return entry;
  }
  error = file + " is in neither " + folder + " nor " + folder + "/" + installDir;
  return nullptr;
}
