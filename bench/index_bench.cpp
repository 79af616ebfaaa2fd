// Measures the record index build: writes a generated GEDCOM file of N
// individuals (or takes an existing file), builds its index in a fresh
// temporary directory and prints throughput and peak resident memory.
//
//   index_bench 100000        generated file of 100,000 individuals
//   index_bench path/to.ged   an existing file
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gedcom/gedhash.h"
#include "platform/files.h"

namespace {

// Couples of individuals, each couple a family with one child that is the
// husband of the next family: a long line of generations, CR LF line ends
// as exports have them.
bool writeGenerated(const std::string& path, long individuals) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  fprintf(out, "0 HEAD\r\n1 SOUR BENCH\r\n1 CHAR ASCII\r\n");
  for (long i = 1; i <= individuals; ++i) {
    long family = (i + 1) / 2;
    fprintf(out,
            "0 @I%ld@ INDI\r\n1 NAME Given%ld Middle /Surname%ld/\r\n1 SEX %c\r\n"
            "1 BIRT\r\n2 DATE %ld JAN %ld\r\n2 PLAC Town %ld, County, Country\r\n"
            "1 FAMS @F%ld@\r\n",
            i, i, i % 97, i % 2 ? 'M' : 'F', 1 + i % 28, 1600 + i % 400, i % 1000, family);
    if (i > 2) fprintf(out, "1 FAMC @F%ld@\r\n", family - 1);
  }
  for (long f = 1; f <= (individuals + 1) / 2; ++f) {
    fprintf(out, "0 @F%ld@ FAM\r\n1 HUSB @I%ld@\r\n", f, 2 * f - 1);
    if (2 * f <= individuals) fprintf(out, "1 WIFE @I%ld@\r\n", 2 * f);
    fprintf(out, "1 MARR\r\n2 DATE %ld\r\n", 1620 + f % 400);
  }
  fprintf(out, "0 TRLR\r\n");
  // On the disk before the build is timed, which would otherwise share the
  // disk with the writing back of the file it reads.
  bool synced = fflush(out) == 0 && fsync(fileno(out)) == 0;
  return fclose(out) == 0 && synced;
}

long peakResidentKilobytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s individuals|file.ged\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/index-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  std::string arg = argv[1];
  std::string gedcom;
  if (fileExists(arg)) {
    gedcom = std::filesystem::absolute(arg).string();
  } else {
    gedcom = dir + "/bench.ged";
    if (!writeGenerated(gedcom, strtol(arg.c_str(), nullptr, 10))) return 1;
  }
  if (chdir(dir.c_str()) != 0) return 1;
  FileStatus status;
  fileStatus(gedcom, status);

  RecordIndex index;
  indexStartup(index);
  auto start = std::chrono::steady_clock::now();
  buildIndex(index, gedcom);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long records = index.rinCount + index.max_mrin;
  printf("file %s: %.1f MB, %d individuals, %d families\n", arg.c_str(), status.size / 1e6,
         index.rinCount, index.max_mrin);
  printf("build %.3f s: %.2f MB/s, %.0f records/s\n", seconds, status.size / 1e6 / seconds,
         records / seconds);
  printf("peak resident memory %ld KB\n", peakResidentKilobytes());
  indexShutdownCheck(index);
  std::filesystem::remove_all(dir);
  return 0;
}
