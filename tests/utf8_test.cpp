// Counting, cutting and padding UTF-8 text by characters; UTF-16 decoding.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf8, CountsAndCutsByCharacters) {
  const struct {
    std::string text;
    size_t length;       // characters
    size_t firstThree;   // bytes of the first three characters
  } cases[] = {
      {"abc", 3, 3},
      {"L\xc3\xa4n", 3, 4},                      // 2-byte letter
      {"\xe2\x82\xac\xf0\x9f\x98\x80x", 3, 8},   // 3-byte and 4-byte characters
      {"\x80\x80" "a", 3, 3},                    // stray continuation bytes: one each
      {"\xc3" "ab", 3, 3},                       // a lead without its continuation
      {"\xff\xfe", 2, 2},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Length(c.text), c.length) << c.text;
    EXPECT_EQ(utf8PrefixBytes(c.text, 3), c.firstThree) << c.text;
  }
}

TEST(Utf8, FitNeverEndsInsideACharacter) {
  const std::string lan = "L\xc3\xa4n";
  EXPECT_EQ(utf8FitBytes(lan, 1), 1u);
  EXPECT_EQ(utf8FitBytes(lan, 2), 1u);  // the "ä" would not fit whole
  EXPECT_EQ(utf8FitBytes(lan, 3), 3u);
  EXPECT_EQ(utf8FitBytes(lan, 10), 4u);
  // A piece cut from a longer text: its cut-off last character is left out.
  EXPECT_EQ(utf8FitBytes("ab\xe2\x82", 4), 2u);
  EXPECT_EQ(utf8FitBytes("ab\xf0\x9f\x98\x80", 6), 6u);
}

// With room for the whole text only its end is looked at: the same answer
// as walking it character by character, for every short text of leads,
// continuations and ASCII.
TEST(Utf8, FitOfAWholeTextCutsOnlyItsLastCharacter) {
  const char bytes[] = {'a', '\x80', '\xbf', '\xc3', '\xe2', '\xf0', '\xf8', '\xff'};
  std::vector<std::string> texts = {""};
  for (size_t from = 0; from < texts.size() && texts[from].size() < 6; ++from) {
    for (char c : bytes) texts.push_back(texts[from] + c);
  }
  for (const std::string& text : texts) {
    size_t walked = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t bytes = utf8CharBytes(text, at);
      // Cut off when more continuations would still belong to it.
      if (at + bytes == text.size() &&
          utf8CharBytes(text.substr(at) + "\x80\x80\x80", 0) > bytes) {
        break;
      }
      at += bytes;
      walked = at;
    }
    ASSERT_EQ(utf8FitBytes(text, text.size()), walked) << testing::PrintToString(text);
    ASSERT_EQ(utf8FitBytes(text, text.size() + 7), walked);
  }
}

TEST(Utf16, DecodesEitherByteOrderAndSurrogatePairs) {
  const struct {
    std::string bytes;  // little-endian
    uint32_t cp;
    size_t took;
  } cases[] = {
      {std::string("A\0", 2), 'A', 2},
      {std::string("\xe4\x00", 2), 0xE4, 2},
      {std::string("\x3d\xd8\x00\xde", 4), 0x1F600, 4},  // a pair
      {std::string("\x3d\xd8" "A\0", 4), kReplacementChar, 2},  // a high surrogate alone
      {std::string("\x00\xde", 2), kReplacementChar, 2},  // a low surrogate first
      {"\x3d\xd8", kReplacementChar, 2},            // cut off by the end
      {"A", 0, 0},
  };
  for (const auto& c : cases) {
    std::string big = c.bytes;
    for (size_t i = 0; i + 1 < big.size(); i += 2) std::swap(big[i], big[i + 1]);
    for (const auto& [bytes, order] : {std::pair{c.bytes, Utf16Order::kLittle},
                                       std::pair{big, Utf16Order::kBig}}) {
      uint32_t cp = 0;
      EXPECT_EQ(decodeUtf16(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            order, cp),
                c.took);
      if (c.took) {
        EXPECT_EQ(cp, c.cp);
      }
    }
  }
  std::string out;
  for (uint32_t cp : {0x41u, 0xE4u, 0x20ACu, 0x1F600u}) appendUtf8(out, cp);
  EXPECT_EQ(out, "A\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80");
}

}  // namespace
