// Byte searches 64 and 16 bytes at a time, checked against a plain scan at
// every length and position around the chunk edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytefinder.h"

namespace {

TEST(ByteFinder, FindsEveryOccurrenceInOrder) {
  for (size_t length : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    for (size_t step : {1u, 7u, 64u}) {
      std::string bytes(length, 'x');
      std::vector<size_t> expected;
      for (size_t i = step - 1; i < length; i += step) {
        bytes[i] = i % 3 ? '\n' : '\r';
        expected.push_back(i);
      }
      // Both bytes at once, and one of them alone.
      ByteFinder finder;
      startFinding(finder, bytes.data(), bytes.data() + length, '\n', '\r');
      std::vector<size_t> found;
      while (const char* at = nextFound(finder)) found.push_back(at - bytes.data());
      EXPECT_EQ(expected, found) << length << " " << step;
      std::vector<size_t> lineFeeds;
      for (size_t i : expected) {
        if (bytes[i] == '\n') lineFeeds.push_back(i);
      }
      startFinding(finder, bytes.data(), bytes.data() + length, '\n');
      found.clear();
      while (const char* at = nextFound(finder)) found.push_back(at - bytes.data());
      EXPECT_EQ(lineFeeds, found) << length << " " << step;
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
