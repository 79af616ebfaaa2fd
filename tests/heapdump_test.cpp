// The heap report: its heading, one line per held block, the closing line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/memblock.h"
#include "platform/heapdump.h"

namespace {

// The report with the free byte count (which varies) replaced by "N".
std::string reportOf(const char* source, int line) {
  testing::internal::CaptureStdout();
  heapDump(source, line);
  std::string report = testing::internal::GetCapturedStdout();
  size_t start = report.find("Near heap ");
  if (start == std::string::npos) return report;
  start += 10;
  size_t end = report.find_first_not_of("0123456789", start);
  if (end == start || end == std::string::npos || report[end] != '\n') return report;
  return report.replace(start, end - start, "N");
}

TEST(HeapDump, ListsHeldBlocksAsUsed) {
  void* block = blockAlloc(0x8010, "readBuf1");
  void* small = blockAlloc(10, "wildVector");
  char lines[128];
  snprintf(lines, sizeof lines,
           "  USED block at %p of size 0X8010\n  USED block at %p of size 0X000A\n", block, small);
  std::string report = reportOf("fsort", 973);
  blockFree(block);
  blockFree(small);
  EXPECT_EQ(report, std::string("Heap dump from fsort line 973\nNear heap N\n") + lines +
                        "OK - end of heap\n");
}

TEST(HeapDump, NoBlockHeldIsAnEmptyHeap) {
  EXPECT_EQ(reportOf("gedhash", 249),
            "Heap dump from gedhash line 249\nNear heap N\nOK - empty heap\n");
}

}  // namespace
