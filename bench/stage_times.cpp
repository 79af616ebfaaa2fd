// stage_times GEDCOM: times the record index stage of a run on its own, in
// the current directory, and prints
//
//   <first seconds> <second seconds>
//
// first: any index files of GEDCOM are removed, then buildIndex builds them
// and openIndex opens them, as the first run over a new file does; second:
// the same two calls again with the files now current, as a second run over
// an unchanged file does (the build is skipped).  Each includes closeIndex.
//
// Why a separate tool: a run of the program cannot say how its time divides
// between indexing and charts.  Taking the difference of a run that builds
// the index and one that finds it current gives the build, but not what the
// second run still spends on the index; calling the library's own index
// functions gives both directly, with the same code the program runs.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "gedcom/gedhash.h"
#include "platform/files.h"

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The name of the first "0 @NAME@ ..." line, "" when there is none.
std::string firstCrossReference(const std::string& gedcom) {
  FILE* in = fopen(gedcom.c_str(), "rb");
  if (!in) return "";
  char line[512];
  std::string name;
  while (name.empty() && fgets(line, sizeof line, in)) {
    if (strncmp(line, "0 @", 3) != 0) continue;
    const char* end = strchr(line + 3, '@');
    if (end) name.assign(line + 3, static_cast<size_t>(end - (line + 3)));
  }
  fclose(in);
  return name;
}

// lookup: a name to look up after opening, or "" for none.
double indexStage(RecordIndex& index, const std::string& gedcom, const std::string& lookup) {
  double begin = now();
  buildIndex(index, gedcom);
  openIndex(index, gedcom);
  if (!lookup.empty()) {
    GedcomOffset offset;
    findTag(index, lookup, offset);
  }
  closeIndex(index, false);
  return now() - begin;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s GEDCOM\n", argv[0]);
    return 2;
  }
  const std::string gedcom = argv[1];
  for (const char* extension : {".gdi", ".gdr", ".gdm"}) removeFile(indexFileName(gedcom, extension));
  const std::string lookup = firstCrossReference(gedcom);
  RecordIndex index;
  indexStartup(index);
  double first = indexStage(index, gedcom, "");
  double second = indexStage(index, gedcom, lookup);
  indexShutdownCheck(index);
  printf("%.6f %.6f\n", first, second);
  return 0;
}
