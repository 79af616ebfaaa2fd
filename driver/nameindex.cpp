// "pedigree.ndx": the name lines of "index.$$$" sorted without regard to
// case, each line once, into "temp2.$$$", then printed in pages.  Every page
// begins with the four-line heading; the line that brings the page's count
// (heading included) to indexPageLines starts a new page and is not counted
// there, so the first page holds 50 name lines and every later one 51.  A
// page break follows every page, the last one included.
#include "driver/nameindex.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "printer/printer.h"
#include "run/namelines.h"
#include "run/settings.h"
#include "sort/fsort.h"
#include "sort/sortkeys.h"

const char* const kSortedNamesFileName = "temp2.$$$";
const char* const kIndexReportName = "pedigree.ndx";

namespace {
constexpr int kIndexLineSize = 256;  // a line of the sorted file: at most 255 characters
// The sort keeps its runs in memory up to this many bytes (some 150,000
// name lines of 80 bytes), past which they go to run files.
constexpr uint32_t kNameRunsInMemory = 16u << 20;

const char* const kIndexHeading[] = {
    "                        INDEX OF NAMES ON PEDIGREE CHART\n",
    "================================================================================\n",
    "Name                                  RIN Chrt           Born           Died\n",
    "--------------------------------------------------------------------------------\n",
};

Stream* openedOrStop(Stream* s, const char* name) {
  if (!s) {
    fprintf(stderr, "Unable to open %s\n", name);
    endRun(255);
  }
  return s;
}

}  // namespace

int writeIndexHeader(Stream* report) {
  for (const char* line : kIndexHeading) streamPuts(report, line);
  return static_cast<int>(std::size(kIndexHeading));
}

void sortNameLines() {
  SortSpec spec;
  sortInitSpec(spec);
  strcpy(spec.inputName, kNameLinesFileName);
  strcpy(spec.outputName, kSortedNamesFileName);
  spec.unique = 1;
  spec.compare = compareNoCase;
  spec.memoryForRuns = kNameRunsInMemory;
  // A name line of UTF-8 text has up to four bytes to a character: it is
  // read whole with room for a line of the sorted file.
  if (textIsUtf8) spec.maxRecordLength = kIndexLineSize;
  // Its threads, memory and run files go with it, also at an early end.
  NameSort sort(spec);
  sortFile(sort);
  removeNameLines();
}

void readSortedNames(void (*onLine)(const std::string& line, void* context), void* context) {
  // Read to its end: only the regular file the sort wrote is taken.
  Stream* sorted =
      openedOrStop(streamOpenWorkFile(kSortedNamesFileName, "r"), kSortedNamesFileName);
  char buffer[kIndexLineSize];
  std::string_view line;
  std::string text;  // one for every line: no allocation per line
  while (streamNextLine(sorted, buffer, sizeof buffer, line) > 0) {
    text.assign(line);
    onLine(text, context);
  }
  streamClose(sorted);
}

namespace {

struct IndexPrinting {
  Stream* report;
  int16_t pageLines;
  int16_t indexPageLines;
};

void printIndexLine(const std::string& line, void* context) {
  IndexPrinting& p = *static_cast<IndexPrinting*>(context);
  ++p.pageLines;
  if (p.pageLines >= p.indexPageLines) {
    writeFormFeed(p.report);
    p.pageLines = 0;
    p.pageLines += writeIndexHeader(p.report);
  }
  streamPutLine(p.report, line.c_str());  // up to a zero byte, as "%s\n" writes it
}

}  // namespace

int printNameIndex(const RunContext& run) {
  Stream* report =
      openedOrStop(streamOpenReport(kIndexReportName, run.plainReports()), kIndexReportName);
  IndexPrinting printing{report, 0, run.settings.indexPageLines};
  printing.pageLines += writeIndexHeader(printing.report);
  readSortedNames(printIndexLine, &printing);
  writeFormFeed(printing.report);
  closeWritten(printing.report);
  return removeListedFile(kSortedNamesFileName);
}

int writeNameIndex(const RunContext& run) {
  sortNameLines();
  return printNameIndex(run);
}
