// The heap report: its heading, one line per held block, the closing line.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "platform/memblock.h"
#include "sort/heapdump.h"

namespace {

std::string reportOf(const char* source, int line) {
  testing::internal::CaptureStdout();
  heapDump(source, line);
  return testing::internal::GetCapturedStdout();
}

TEST(HeapDump, ListsHeldBlocksAsUsed) {
  void* block = blockAlloc(0x8010, "readBuf1");
  void* small = blockAlloc(10, "wildVector");
  char first[64];
  char second[64];
  snprintf(first, sizeof first, "  USED block at %p of size 0X8010\n", block);
  snprintf(second, sizeof second, "  USED block at %p of size 0X000A\n", small);
  std::string report = reportOf("fsort", 973);
  blockFree(block);
  blockFree(small);
  std::smatch near;
  ASSERT_TRUE(std::regex_search(report, near, std::regex("Near heap [0-9]+\n")));
  EXPECT_EQ(report, "Heap dump from fsort line 973\n" + near.str() + first + second +
                        "OK - end of heap\n");
}

TEST(HeapDump, NoBlockHeldIsAnEmptyHeap) {
  std::string report = reportOf("gedhash", 249);
  EXPECT_TRUE(std::regex_match(report, std::regex("Heap dump from gedhash line 249\n"
                                                  "Near heap [0-9]+\nOK - empty heap\n")))
      << report;
}

}  // namespace
