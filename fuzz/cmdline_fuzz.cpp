// Arbitrary bytes as a command line: split at NUL bytes and line feeds into
// the argument vector (program path first), then the wildcard expansion,
// the option loop and the settings print, in a directory that holds a few
// GEDCOM files and a subdirectory.  When the option loop accepts the line,
// at least one file name must remain.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "args/doswld.h"
#include "driver/options.h"
#include "driver/run.h"
#include "harness.h"

namespace {

void makeFiles() {
  static bool made = false;
  if (made) return;
  made = true;
  const std::string& dir = harnessDirectory();
  std::filesystem::create_directories(dir + "/sub/deeper");
  for (const char* name : {"A.GED", "b.ged", "Family.ged", "notes.txt", "sub/C.GED",
                           "sub/deeper/D.GED", "a-name-longer-than-eight.gedcom"}) {
    std::ofstream(dir + "/" + name) << "0 HEAD\n0 TRLR\n";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  makeFiles();
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      arguments.emplace_back();
    } else {
      arguments.back() += c;
    }
  }
  std::vector<char*> vector;
  for (std::string& argument : arguments) vector.push_back(argument.data());
  vector.push_back(nullptr);

  runAsProgram([&] {
    return runAtTop([&] {
      int argc = static_cast<int>(arguments.size());
      char** argv = vector.data();
      WildcardExpansion expansion;
      dosWld(expansion, argc, argv);
      OptionScanner scanner;
      RunContext run;
      scanOptions(scanner, run, argc, argv);
      if (scanner.index >= argc) finding("options accepted without a file name");
      for (int i = scanner.index; i < argc; ++i) {
        if (argv[i] == nullptr) finding("a file name is missing from the vector");
      }
      printSettings(run.settings);
      return 0;
    });
  });
  return 0;
}
