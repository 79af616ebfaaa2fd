// Arbitrary bytes as a GEDCOM file, through a whole run with number 1's
// spouse given (-s2): the index build, the lookups, the record readers,
// every chart the file gives and the name index.  Besides crashes, leaks
// and undefined behaviour, a complete run (status 0) must leave exactly the
// GEDCOM file and the two reports: no work file, no index file (the run
// deletes them with -d), nothing else.
#include <cstddef>
#include <cstdint>

#include "driver/run.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  clearDirectory();
  writeWholeFile(harnessDirectory() + "/f.ged", data, size);
  char program[] = "pedigree";
  char deleteIndex[] = "-d";
  char spouse[] = "-s2";
  char file[] = "f.ged";
  char* argv[] = {program, deleteIndex, spouse, file, nullptr};
  int status = runAsProgram([&] { return runPedigree(4, argv); });
  if (status == 0) {
    const std::vector<std::string> expected = {"f.ged", "pedigree.ndx", "pedigree.rpt"};
    std::vector<std::string> left = directoryEntries();
    if (left != expected) {
      std::string names;
      for (const std::string& name : left) names += " " + name;
      finding("a complete run left:" + names);
    }
  }
  return 0;
}
