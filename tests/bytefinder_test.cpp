// Byte searches 64 and 16 bytes at a time, checked against a plain scan at
// every length and position around the chunk edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytefinder.h"

namespace {

// Line starts after LF and CR whose byte is '0' or below (a line end
// aside) or 'T', at every length and at positions around the 64-byte chunk
// edges, with and without a line begun at the start.  The bytes are drawn
// from every class: line ends, bytes below and at the bound, the extra byte,
// bytes above, and bytes of 128 and more (which count as above).
TEST(ByteFinder, LineStartsBeginningWithChosenBytes) {
  const std::string alphabet = "\n\r\t 0T1Ax\x80\xff";
  for (size_t length : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
      for (bool beginsLine : {false, true}) {
        std::string bytes(length, 'x');
        unsigned state = seed;
        for (size_t i = 0; i < length; ++i) {
          state = state * 1103515245u + 12345u;
          bytes[i] = alphabet[(state >> 16) % alphabet.size()];
        }
        std::vector<size_t> expected;
        for (size_t i = 0; i < length; ++i) {
          bool atStart = i == 0 ? beginsLine : bytes[i - 1] == '\n' || bytes[i - 1] == '\r';
          unsigned char c = static_cast<unsigned char>(bytes[i]);
          bool wanted = (c <= '0' && c != '\n' && c != '\r') || c == 'T';
          if (atStart && wanted) expected.push_back(i);
        }
        LineStartFinder finder;
        startFindingLineStarts(finder, bytes.data(), bytes.data() + length, beginsLine, '0', 'T');
        std::vector<size_t> found;
        while (const char* at = nextLineStart(finder)) found.push_back(at - bytes.data());
        EXPECT_EQ(expected, found) << length << " " << seed << " " << beginsLine;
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
