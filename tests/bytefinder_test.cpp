// Byte searches 64 and 16 bytes at a time, checked against a plain scan at
// every length and position around the chunk edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytefinder.h"

namespace {

// Line starts after LF and CR, at every length and at positions around
// the 64-byte chunk edges, with and without a line begun at the start.
TEST(ByteFinder, LineStartsBeginningWithChosenBytes) {
  for (size_t length : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    for (size_t step : {1u, 2u, 7u, 64u}) {
      for (bool beginsLine : {false, true}) {
        std::string bytes(length, 'x');
        for (size_t i = 0; i < length; ++i) {
          if (i % step == step - 1) bytes[i] = i % 3 ? '\n' : '\r';
          else if (i % 5 == 0) bytes[i] = i % 2 ? '0' : 'T';
        }
        std::vector<size_t> expected;
        for (size_t i = 0; i < length; ++i) {
          bool atStart = i == 0 ? beginsLine : bytes[i - 1] == '\n' || bytes[i - 1] == '\r';
          if (atStart && (bytes[i] == '0' || bytes[i] == 'T')) expected.push_back(i);
        }
        LineStartFinder finder;
        startFindingLineStarts(finder, bytes.data(), bytes.data() + length, beginsLine, "0T");
        std::vector<size_t> found;
        while (const char* at = nextLineStart(finder)) found.push_back(at - bytes.data());
        EXPECT_EQ(expected, found) << length << " " << step << " " << beginsLine;
      }
    }
  }
}

TEST(ByteFinder, FirstOfThree) {
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (char c : {'\n', '\r', '\x1a'}) {
        std::string bytes(length, 'y');
        if (at < length) bytes[at] = c;
        if (at + 1 < length) bytes[at + 1] = '\n';  // a later hit never counts
        EXPECT_EQ(at, findFirstOf3(bytes.data(), length, '\n', '\r', '\x1a'))
            << length << " " << at;
      }
    }
  }
}

}  // namespace
