// Sorts a generated file of N name lines the way the name index does
// (without regard to case, repeats dropped) and prints the time, the runs
// and the peak memory.  Usage: sort_bench N  (default 1000000)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/nameindex.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "sort/fsort.h"

namespace {

const char* const kInputName = "sort_bench.in";
const char* const kOutputName = "sort_bench.out";

// Lines like those of "index.$$$": name, RIN, chart, birth and death dates.
void generate(long count) {
  Stream* out = streamOpen(kInputName, "w");
  if (!out) {
    perror(kInputName);
    exit(1);
  }
  const char* const surnames[] = {"Smith", "SMITH", "Jones", "Miller", "van der Berg", "O'Brien",
                                  "Schmidt", "Dubois", "Rossi", "Nakamura"};
  // The fixed start value gives every run of the program the same input, so times can be compared.
  unsigned seed = 2024;
  auto next = [&seed](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short cycles, so the lowest eight are
    // dropped before the remainder is taken.
    return (seed >> 8) % range;
  };
  for (long i = 0; i < count; ++i) {
    char given[12];
    for (int k = 0; k < 8; ++k) given[k] = static_cast<char>((k ? 'a' : 'A') + next(26));
    given[8] = '\0';
    std::string name = std::string(surnames[next(10)]) + " " + given;
    char born[16];
    snprintf(born, sizeof born, "%u JAN %u", 1 + next(28), 1600 + next(400));
    // The name fills exactly 32 columns and the empty death date 14 blanks; with count up to
    // 99999999 a line has 32 + 9 + 5 + 15 + 15 = 76 characters, well within the 256 of
    // outputIsSorted.
    streamPrintf(out, "%-32.32s %8ld %4u %14s %14s\n", name.c_str(), i + 1, 1 + next(5000), born, "");
  }
  if (streamClose(out) != 0) {
    fprintf(stderr, "cannot write %s\n", kInputName);
    exit(1);
  }
}

// Compares each line with the one before it and reads on after a misplaced one, so that lines
// counts the whole output. Equal neighbours pass as sorted. When the file cannot be opened, lines
// keeps the caller's value.
bool outputIsSorted(long& lines) {
  Stream* in = streamOpen(kOutputName, "r");
  if (!in) return false;
  char previous[256] = "";
  char line[256];
  bool sorted = true;
  lines = 0;
  while (streamReadLine(in, line, sizeof line) > 0) {
    if (lines++ > 0 && compareNoCase(previous, line) > 0) sorted = false;
    strcpy(previous, line);
  }
  streamClose(in);
  return sorted;
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? atol(argv[1]) : 1000000;
  generate(count);

  SortSpec spec;
  sortInitSpec(spec);
  strcpy(spec.inputName, kInputName);
  strcpy(spec.outputName, kOutputName);
  spec.compare = compareNoCase;
  spec.unique = 1;
  NameSort sort(spec);
  auto start = std::chrono::steady_clock::now();
  sortFile(sort);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  long lines = 0;
  bool sorted = outputIsSorted(lines);
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("lines %ld  runs %d  time %.3f s  peak memory %ld KB  output %ld lines, %s\n", count,
         sort.runsWritten, seconds, usage.ru_maxrss, lines, sorted ? "sorted" : "NOT SORTED");
  removeFile(kInputName);
  removeFile(kOutputName);
  return sorted ? 0 : 1;
}
