// nameindex_bench NAMES [REPEATS]: times the closing stage of a run on a
// file of name lines as a run leaves it in "index.$$$", in the current
// directory, and prints
//
//   sort <best seconds>  index <best seconds>  total <best seconds>
//
// sort is sortNameLines ("index.$$$" into "temp2.$$$"), index is
// printNameIndex ("temp2.$$$" into "pedigree.ndx"); each of REPEATS rounds
// (default 7) copies NAMES to "index.$$$" first, outside the times.
//
// Why a separate tool: in a run the stage is a few percent of the time and
// drowns in the noise of the charts; timed alone it shows what a change to
// the sort or the index printer buys.  A name file comes from a run whose
// "temp2.$$$" is a directory: the run stops there and leaves "index.$$$".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "driver/nameindex.h"
#include "run/namelines.h"

namespace {

double secondsOf(void (*step)()) {
  auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: nameindex_bench NAMES [REPEATS]\n", stderr);
    return 2;
  }
  int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
  double bestSort = 1e9, bestIndex = 1e9, bestTotal = 1e9;
  for (int i = 0; i < repeats; ++i) {
    std::filesystem::copy_file(argv[1], kNameLinesFileName,
                               std::filesystem::copy_options::overwrite_existing);
    double sort = secondsOf(sortNameLines);
    double index = secondsOf([] { printNameIndex(RunContext{}); });
    bestSort = std::min(bestSort, sort);
    bestIndex = std::min(bestIndex, index);
    bestTotal = std::min(bestTotal, sort + index);
  }
  printf("sort %.4f  index %.4f  total %.4f\n", bestSort, bestIndex, bestTotal);
  return 0;
}
