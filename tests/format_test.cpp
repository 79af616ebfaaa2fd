// Names, dates and places cut to the sheet's fields.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "chart/format.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

// Value-initialising p zeroes the name fields, and strncpy copies at most size minus one bytes, so
// even an overlong name stays terminated.
Person named(const char* given, const char* middle, const char* surname) {
  Person p{};
  strncpy(p.givenName, given, sizeof p.givenName - 1);
  strncpy(p.middleNames, middle, sizeof p.middleNames - 1);
  strncpy(p.surname, surname, sizeof p.surname - 1);
  return p;
}

TEST(PlaceText, ShortensPiecesToTheLimit) {
  struct Case {
    const char* place;
    const char* expected;
  };
  // A limit of 31 allows 31 characters: the Stratford result has exactly that many. In the
  // five-piece case, each piece after a comma keeps its leading blank, so the text is 58 long.
  // Nine rounds over the middle pieces take 27 characters and a tenth starts with one from piece
  // 2, counted from 0. That leaves " B", " " and " D", 30 characters in all.
  const Case cases[] = {
      {"Salt Lake City, Salt Lake, Utah", "Salt Lake City, Salt Lak, Utah"},
      {"Salt Lake City, Salt Lake County", "Salt Lake Ci, Salt Lake County"},
      {"Manchester, Lancashire England United Kingdom", "M, Lancashire England United Ki"},
      {"Provo, Utah County, Utah, United States of America", "Pro, , , United States of Ameri"},
      {"Stratford upon Avon Warwickshire England", "Stratford upon Avon Warwickshir"},
      {"Ogden, Utah,", "Ogden, Utah"},
      {"", ""},
      {"  ", " "},
      {"Short, Place", "Short, Place"},
      // Trailing blanks go before the place is measured.
      {"Salt Lake City, Salt Lake, Utah   ", "Salt Lake City, Salt Lak, Utah"},
      // Five pieces: the middle ones lose characters in the order 2, 3, 1.
      {"Aaaaaaaaaa, Bbbbbbbbbb, Cccccccccc, Dddddddddd, Eeeeeeeeee",
       "Aaaaaaaaaa, B, , D, Eeeeeeeeee"},
      // Twelve pieces: only the first ten are kept.
      {"a,b,c,d,e,f,g,h,i,j,k,l", "a,b,c,d,e,f,g,h,i,j"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeText(c.place, 31), c.expected) << "place '" << c.place << "'";
  }
}

// The limit is a goal, not a bound: eleven characters come back for a limit of 5. In "P, " the one
// character left of the second piece is the blank after its comma.
TEST(PlaceText, StopsWhenEveryPieceIsDownToOneCharacter) {
  EXPECT_EQ(placeText("aa,bb,cc,dd,ee,ff", 5), "a,b,c,d,e,f");
  EXPECT_EQ(placeText("Provo, Utah", 1), "P, ");
}

TEST(ChartName, GivenNameFirstCutToLimitLessOne) {
  struct Case {
    const char *given, *middle, *surname, *expected;
  };
  // In the Johann case 52 characters must become 30: the middle names give 19 and the given name
  // 3, and the surname keeps its 24.
  const Case cases[] = {
      {"John", "Henry", "Smith", "John Henry Smith"},
      {"Johann", "Maximilian Alexander", "Wolfeschlegelsteinhausen",
       "Joh M Wolfeschlegelsteinhausen"},
      {"", "", "Smith", " Smith"},
      {"John", "", "", "John"},
      {"John", "", "Smith", "John Smith"},
      {"", "", "", ""},
      // The surname gives up characters only when both given parts are down to one.
      {"Bartholomew", "", "Aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd",
       "B Aaaaaaaaaabbbbbbbbbbcccccccc"},
  };
  for (const Case& c : cases) {
    std::string name = chartName(named(c.given, c.middle, c.surname), 31);
    EXPECT_EQ(name, c.expected);
    // Unlike placeText, which may fill all 31, a chart name stays one short of its limit.
    EXPECT_LE(name.size(), 30u);
  }
}

// An empty surname still leaves its separating blank, as in " John", but empty given or middle
// names add none.
TEST(IndexName, SurnameFirst) {
  EXPECT_EQ(indexName(named("John", "Henry", "Smith")), "Smith John Henry");
  EXPECT_EQ(indexName(named("John", "", "")), " John");
  EXPECT_EQ(indexName(named("", "", "Smith")), "Smith");
  EXPECT_EQ(indexName(named("", "Henry", "Smith")), "Smith Henry");
}

TEST(EventDate, TextAsReadOrEmpty) {
  Event e{};
  EXPECT_EQ(eventDate(e), "");
  strcpy(e.date, "ABT 3 MAR 1850");
  EXPECT_EQ(eventDate(e), "ABT 3 MAR 1850");
}

TEST(TrimRight, RemovesTrailingBlanksButNeverTheFirstCharacter) {
  struct Case {
    const char *in, *out;
  };
  // Only blanks are trimmed, so a tab stops the trimming.
  const Case cases[] = {{"", ""}, {"   ", " "}, {"a  ", "a"}, {" a b ", " a b"}, {"a\t ", "a\t"}};
  for (const Case& c : cases) {
    std::string text = c.in;
    trimRight(text);
    EXPECT_EQ(text, c.out) << "'" << c.in << "'";
  }
}

TEST(ReadLine, DropsLineFeedAndSplitsLongLines) {
  TempDir dir;
  writeFile("lines.txt", crlf("first\n" + std::string(300, 'x') + "\nlast"));
  Stream* s = streamOpen("lines.txt", "r");
  ASSERT_NE(s, nullptr);
  std::vector<std::string> lines;
  // A limit of 255 yields at most 254 characters a call, so the 300 come back as 254 and 46. The
  // last line counts even without a line feed.
  std::string line;
  while (readLine(line, 255, s)) lines.push_back(line);
  streamClose(s);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", std::string(254, 'x'), std::string(46, 'x'),
                                             "last"}));
  // The call that meets the end of the file also empties the string.
  EXPECT_EQ(line, "");
}

// The number writers give what printf's "%*ld" and "%.*d" give (for a
// precision of at least 1: the lines use 2 and 3).
TEST(Format, NumbersAsPrintfWritesThem) {
  struct Case {
    long n;
    size_t width;
  };
  // The width is a minimum, so 12345 at width 3 is written whole. LONG_MIN is included because its
  // negation does not fit in a long.
  const Case cases[] = {{0, 1},  {7, 3},     {-7, 3},     {12345, 3},           {-12345, 8},
                        {25, 8}, {-1, 1},    {99, 2},     {LONG_MIN, 4},        {LONG_MAX, 25}};
  for (const Case& c : cases) {
    char text[64];
    const int w = static_cast<int>(c.width);
    char* end = putNumber(text, c.n, c.width);
    char expected[64];
    snprintf(expected, sizeof expected, "%*ld", w, c.n);
    // The writers return the end of their output, so the string is built from that range and needs
    // no terminator.
    EXPECT_EQ(std::string(text, end), expected) << c.n << " width " << c.width;
    // The same number now serves as precision: -7 with 3 gives " -7" above but "-007" here.
    end = putDigits(text, c.n, c.width);
    snprintf(expected, sizeof expected, "%.*ld", w, c.n);
    EXPECT_EQ(std::string(text, end), expected) << c.n << " precision " << c.width;
  }
}

std::string padLeft(const std::string& text, size_t width) {
  char out[64];
  return std::string(out, putPadLeft(out, text, width));
}

std::string padRight(std::string text, size_t width) {
  // Room for the padding must exist before the pointer is taken, since resizing may move the text.
  // The end passed on excludes that room, and the final resize drops what was not used.
  text.resize(text.size() + width);
  char* start = text.data();
  text.resize(padRightInPlace(start, start + text.size() - width, width) - start);
  return text;
}

}  // namespace

// In a UTF-8 file fields are filled by characters, in any other by bytes.
TEST(Format, PadsByCharactersInUtf8Text) {
  // The sample is four bytes but three characters, so width 5 needs two blanks here and one when
  // bytes are counted.
  textIsUtf8 = true;
  EXPECT_EQ(padLeft("L\xc3\xa4n", 5), "  L\xc3\xa4n");
  EXPECT_EQ(padRight("L\xc3\xa4n", 5), "L\xc3\xa4n  ");
  EXPECT_EQ(padRight("toolong", 3), "toolong");
  // The flag is global to the process, so this also leaves it off for tests that run later.
  textIsUtf8 = false;
  EXPECT_EQ(padLeft("L\xc3\xa4n", 5), " L\xc3\xa4n");
}
