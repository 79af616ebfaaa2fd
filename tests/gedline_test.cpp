// The GEDCOM line reader: lines, the trailer line, overlong lines, levels,
// values and record heads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gedcom/gedline.h"
#include "platform/workers.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

struct ReadLine {
  std::string text;
  int64_t offset;
};

// Every line readGedLine gives, with lastLineOffset before each.
std::vector<ReadLine> readAll(const std::string& bytes, int size = kRecordLineSize,
                              bool plain = false) {
  TempDir dir;
  writeFile("in.ged", bytes);
  GedcomFile s;
  EXPECT_TRUE(openGedcom("in.ged", plain, s));
  std::vector<ReadLine> lines;
  std::vector<char> buf(size);
  while (readGedLine(s, buf.data(), size)) lines.push_back({buf.data(), s.lastLineOffset});
  closeGedcom(s);
  return lines;
}

std::vector<std::string> textsOf(const std::vector<ReadLine>& lines) {
  std::vector<std::string> texts;
  for (const ReadLine& line : lines) texts.push_back(line.text);
  return texts;
}

TEST(GedLine, TrailerRule) {
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"1 A\n0 TRLR\n1 B\n", {"1 A"}},          // 7 bytes as read: the end
      {"1 A\n0 TRLR", {"1 A"}},                 // last line without a line feed
      {"1 A\r\n0 TRLR\r\n1 B\n", {"1 A"}},      // CR LF counts as one byte
      {"0  TRLR\n1 B\n", {"0  TRLR", "1 B"}},   // 8 bytes: not the trailer
      {" 0 TRLR\n1 B\n", {" 0 TRLR", "1 B"}},
      {"0 TRLR \n1 B\n", {"0 TRLR ", "1 B"}},
      {"0 TRL\n1 B\n", {"0 TRL", "1 B"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(textsOf(readAll(c.bytes)), c.lines) << c.bytes;
}

TEST(GedLine, CrLfAndLfGiveTheSameLinesAtRawOffsets) {
  std::string lf = "0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n0 TRLR\n";
  std::vector<ReadLine> plain = readAll(lf);
  std::vector<ReadLine> dos = readAll(crlf(lf));
  EXPECT_EQ(textsOf(plain), textsOf(dos));
  ASSERT_EQ(dos.size(), 3u);
  EXPECT_EQ(plain[2].offset, 19);
  EXPECT_EQ(dos[2].offset, 21);
}

TEST(GedLine, OverlongLineGivesItsStartAndPassesOverTheRest) {
  for (size_t length : {300u, 100000u}) {
    std::string longLine = "2 NOTE " + std::string(length - 7, 'x');
    std::vector<ReadLine> lines = readAll("1 A\n" + longLine + "\n1 FAMC @F1@\n");
    ASSERT_EQ(lines.size(), 3u) << length;
    EXPECT_EQ(lines[1].text, longLine.substr(0, 255));
    EXPECT_EQ(lines[1].offset, 4);
    EXPECT_EQ(lines[2].text, "1 FAMC @F1@");
    EXPECT_EQ(lines[2].offset, static_cast<int64_t>(4 + length + 1));
  }
  // A line of exactly size - 1 bytes is whole; its line feed is not a line.
  std::string exact(255, 'y');
  EXPECT_EQ(textsOf(readAll(exact + "\n1 B\n")), (std::vector<std::string>{exact, "1 B"}));
}

TEST(GedLine, LfCrLfAndLoneCrEndLinesAtRawOffsets) {
  std::string mac = "0 HEAD\r0 @I1@ INDI\r1 NAME A /B/\r" + std::string(300, 'z') +
                    "\r1 SEX M\r0 TRLR\r1 X\r";
  std::vector<ReadLine> lines = readAll(mac);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(textsOf(lines), (std::vector<std::string>{"0 HEAD", "0 @I1@ INDI", "1 NAME A /B/",
                                                      std::string(255, 'z'), "1 SEX M"}));
  EXPECT_EQ(lines[1].offset, 7);
  EXPECT_EQ(lines[3].offset, 32);
  EXPECT_EQ(lines[4].offset, 333);  // the overlong line was passed over to its CR

  // CR, LF and CR LF in one file; CR CR LF is a line end and an empty line.
  std::vector<ReadLine> mixed = readAll("1 A\r1 B\n1 C\r\n1 D\r\r\n1 E");
  EXPECT_EQ(textsOf(mixed), (std::vector<std::string>{"1 A", "1 B", "1 C", "1 D", "", "1 E"}));
  std::vector<int64_t> offsets;
  for (const ReadLine& line : mixed) offsets.push_back(line.offset);
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 4, 8, 13, 17, 19}));
}

// UTF-16 text as the same lines in UTF-8, at the raw offsets of the UTF-16
// file; the byte order mark is part of no line.
TEST(GedLine, Utf16IsReadAsUtf8AtRawOffsets) {
  const std::string text = "0 HEAD\r\n0 @I1@ INDI\r1 NAME J\xc3\xb6rg /\xf0\x9f\x98\x80/\n0 TRLR\n1 X\n";
  for (bool bigEndian : {false, true}) {
    std::vector<ReadLine> lines = readAll(utf16Of(text, bigEndian));
    ASSERT_EQ(lines.size(), 3u) << bigEndian;
    EXPECT_EQ(textsOf(lines), (std::vector<std::string>{"0 HEAD", "0 @I1@ INDI",
                                                        "1 NAME J\xc3\xb6rg /\xf0\x9f\x98\x80/"}));
    EXPECT_EQ(lines[0].offset, 2);
    EXPECT_EQ(lines[1].offset, 2 + 2 * 8);
    EXPECT_EQ(lines[2].offset, 2 + 2 * 20);
  }
  // An overlong line keeps the whole characters of its first 255 bytes, as
  // its UTF-8 conversion would.
  std::string longLine = "2 NOTEx ";
  for (int i = 0; i < 200; ++i) longLine += "\xc3\xa9";
  longLine += "\n1 B\n";
  std::vector<ReadLine> cut = readAll(utf16Of(longLine, false));
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].text.size(), 254u);
  EXPECT_EQ(cut[1].text, "1 B");
}

TEST(GedLine, Utf8TextIsCutBeforeAWholeCharacterOnly) {
  std::string note = "2 NOTEx ";
  for (int i = 0; i < 200; ++i) note += "\xc3\xa9";
  const struct {
    std::string header;
    size_t kept;
  } cases[] = {{"0 HEAD\n1 CHAR UTF-8\n", 254}, {"0 HEAD\n1 CHAR ANSEL\n", 255}};
  for (const auto& c : cases) {
    std::vector<ReadLine> lines = readAll(c.header + note + "\n1 B\n");
    ASSERT_EQ(lines.size(), 4u) << c.header;
    EXPECT_EQ(lines[2].text.size(), c.kept) << c.header;
    EXPECT_EQ(lines[3].text, "1 B");
  }
}

// --plain: lines decoded to UTF-8 from the file's set, cross-references
// kept as they are, offsets raw; a cut line loses a character it split.
TEST(GedLine, PlainDecodesLinesOutsideCrossReferences) {
  const std::string ansel = "0 HEAD\n1 CHAR ANSEL\n1 NOTE see @N\xe8" "1@ and M\xe8uller\n"
                            "1 NAME a@b c@d M\xe8u\n2 NOTE " + std::string(247, 'x') + "\xe8u\n1 B\n";
  std::vector<ReadLine> lines = readAll(ansel, kRecordLineSize, true);
  EXPECT_EQ(textsOf(lines), (std::vector<std::string>{
                                "0 HEAD", "1 CHAR ANSEL", "1 NOTE see @N\xe8" "1@ and M\xc3\xbcller",
                                "1 NAME a@b c@d M\xc3\xbc", "2 NOTE " + std::string(247, 'x'), "1 B"}));
  EXPECT_TRUE(textIsUtf8);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3].offset, static_cast<int64_t>(ansel.find("1 NAME")));
  EXPECT_EQ(lines[5].offset, static_cast<int64_t>(ansel.find("1 B")));
  // The 247 one-byte letters kept are 494 bytes in UTF-8: whole ones up to 255.
  lines = readAll("0 HEAD\n1 CHAR ANSI\n2 NOTEx " + std::string(246, '\xe9') + "\n1 B\n",
                  kRecordLineSize, true);
  ASSERT_EQ(lines.size(), 4u);
  std::string accents;
  for (int i = 0; i < 123; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(lines[2].text, "2 NOTEx " + accents);
  EXPECT_EQ(lines[3].text, "1 B");
  textIsUtf8 = false;
}

// A file that names no set is UTF-8 only when all of it is: past the part
// of its start that is looked at, and across the blocks it is read in.
TEST(GedLine, PlainCharsetOfAnUndeclaredFileByAllOfIt) {
  const std::string start = "0 HEAD\n0 @I1@ INDI\n1 NOTE ";
  const size_t kMegabyte = 1 << 20;
  const struct {
    std::string bytes;
    Charset charset;
  } cases[] = {
      {start + std::string(70000, 'a') + "\xfc\n", Charset::Windows1252},
      {start + std::string(kMegabyte - 1 - start.size(), 'a') + "\xc3\xa9\n", Charset::Utf8},
      {start + std::string(kMegabyte - 1 - start.size(), 'a') + "\xc3\n", Charset::Windows1252},
      {start + "\xc3\xa9" + std::string(70000, 'a') + "\x1a\xfc", Charset::Utf8},  // data ends at ^Z
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile("in.ged", c.bytes);
    GedcomFile s;
    ASSERT_TRUE(openGedcom("in.ged", true, s));
    EXPECT_EQ(charsetName(s.text.charset), charsetName(c.charset)) << c.bytes.size();
    closeGedcom(s);
  }
  textIsUtf8 = false;
}

TEST(GedLine, WhatMakesTheTextUtf8) {
  const struct {
    std::string start;
    bool utf8;
  } cases[] = {
      {"0 HEAD\n1 CHAR UTF-8\n", true},
      {"0 HEAD\r1 SOUR X\r2 VERS 1\r1 CHAR utf8  \r", true},
      {"0 HEAD\n1 GEDC\n2 VERS 7.0\n0 @I1@ INDI\n", true},
      {"\xEF\xBB\xBF" "0 HEAD\n", true},
      {"\xFF\xFE" "0\0", true},
      {"\xFE\xFF\0" "0", true},
      {"0 HEAD\n1 CHAR ANSEL\n", false},
      {"0 HEAD\n1 CHAR UTF-16\n", false},
      {"0 HEAD\n1 SOUR X\n2 VERS 7.1\n", false},         // a program's version
      {"0 HEAD\n1 GEDC\n2 VERS 5.5.1\n", false},
      {"0 HEAD\n0 @I1@ INDI\n1 CHAR UTF-8\n", false},  // not in the header
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile("in.ged", c.start);
    textIsUtf8 = !c.utf8;
    GedcomFile s;
    ASSERT_TRUE(openGedcom("in.ged", false, s));
    EXPECT_EQ(textIsUtf8, c.utf8) << c.start;
    closeGedcom(s);
  }
  textIsUtf8 = false;
}

TEST(GedLine, ParseLevel) {
  struct Case {
    const char* line;
    int level;
    const char* rest;  // what the cursor points at after advancing
  };
  const Case cases[] = {
      {"1 NAME John", 1, "NAME John"},
      {"  12\t DATE x", 12, "DATE x"},
      {"0 @I12@ INDI", 0, "@I12@ INDI"},
      {"0 @S1@ SOUR", 0, "@S1@ SOUR"},
      {"0 HEAD", -1, nullptr},
      {"0 TRLR", -1, nullptr},
      {"0 @I12 INDI", -1, nullptr},  // one "@" only
      {"0 @@ INDI", 0, "@@ INDI"},
      {"x1 NAME", -1, nullptr},
      {"", -1, nullptr},
      {"   ", -1, nullptr},
      {"3", 3, ""},
      {"2  \tPLAC x", 2, "PLAC x"},
      {"7 ", 7, ""},
      {"1\tNAME", 1, "NAME"},
      {"99999 NAME", kMaxLevel, "NAME"},
      {"65536 @I1@ INDI", kMaxLevel, "@I1@ INDI"},  // never wraps round to 0
  };
  for (const Case& c : cases) {
    const char* cursor = c.line;
    EXPECT_EQ(parseLevel(cursor, false), c.level) << c.line;
    EXPECT_EQ(cursor, c.line);
    EXPECT_EQ(parseLevel(cursor, true), c.level) << c.line;
    if (c.rest) {
      EXPECT_STREQ(cursor, c.rest);
    } else {
      EXPECT_EQ(cursor, c.line);
    }
  }
}

// The lines read from held stretches from offset on, with the offset of
// each, through the stream or held; held lines pass over those of levels
// above deepest.
std::vector<ReadLine> linesFrom(GedcomFile& s, HeldLines* held, int64_t offset, int deepest,
                                size_t most) {
  std::vector<ReadLine> lines;
  char buf[kRecordLineSize];
  if (held) {
    EXPECT_TRUE(seekHeldLines(*held, offset));
  } else {
    EXPECT_TRUE(streamSeek(s.stream, offset, SEEK_SET));
  }
  while (lines.size() < most) {
    int read = held ? readHeldLine(*held, buf, sizeof buf, deepest) : readGedLine(s, buf, sizeof buf);
    if (!read) break;
    lines.push_back({std::string(buf), held ? held->file.lastLineOffset : s.lastLineOffset});
  }
  return lines;
}

// Held lines are the stream's, from any offset: the same texts (cut where
// the stream cuts them), offsets, line ends, trailer and end of the data,
// wherever a stretch ends; lines passed over as deeper are those that
// begin with a digit above the depth and a blank, and no others.
TEST(GedLine, HeldLinesAreTheStreamsLines) {
  const std::string x255(255, 'x');
  std::vector<std::string> files = {
      crlf("0 @I1@ INDI\n1 NAME A /B/\n2 GIVN A\n3 X\n1 BIRT\n2 DATE 1 JAN 1900\n0 TRLR\n1 A\n"),
      "0 @I1@ INDI\r1 NAME A\r2 SURN B\r\r\n1 SEX M\r\n\n2 X\r",
      "0 @I1@ INDI\n1 NAME A\x1a/B/\n1 SEX M\n",
      "0 @I1@ INDI\n2 NAME A\x1a/B/\n1 SEX M\n",
      "0 @I1@ INDI\n1 X\r\x1a" "1 Y\n",
      "0 @I1@ INDI\n2 DATE x\n\x1a" "1 Y\n",
      std::string("0 @I1@ INDI\n1 NA\0ME x\n2 \0DATE\n2\0 X\n 2 Y\n22 Z\n9 W\n", 47),
      "0 @I1@ INDI\n1 " + std::string(252, 'a') + "\r\n2 " + std::string(252, 'b') + "\r\n1 " +
          std::string(253, 'c') + "\r\n2 " + std::string(253, 'd') + "\r\n1 " + x255 + "\r\n2 " + x255 +
          "\r1 " + x255 + "\r\r\n1 " + x255 + "\x1a",
      "0 HEAD\n1 CHAR UTF-8\n1 " + std::string(251, 'a') + "\xc3\xa9\xc3\xa9\n2 " +
          std::string(251, 'b') + "\xc3\xa9\n1 Z\n10 TRLR",
      "\xEF\xBB\xBF" "0 @I1@ INDI\n1 NAME A\n0 TRLR",
      "0 @I1@ INDI\n1 A\n2 B\n0 TRLR\r\n1 C\n",
      "2 A\n1 B\n2 C",
  };
  // Lines ending, cut and passed over at a stretch's edge.
  const std::string filler = "1 NOTE " + std::string(1000, 'n') + "\r\n";
  for (size_t pad = 262144 - 300; pad <= 262144 + 4; pad += 7) {
    std::string big;
    while (big.size() + filler.size() < pad) big += filler;
    big += "2 X " + std::string(pad - big.size(), 'p') + "\r\n1 Y\r\n2 " + x255 + x255 + "\r\n" +
           "1 " + x255 + "\r\n2 DATE x\r\n";
    files.push_back(big);
  }
  TempDir dir;
  for (size_t i = 0; i < files.size(); ++i) {
    writeFile("in.ged", files[i]);
    GedcomFile s;
    ASSERT_TRUE(openGedcom("in.ged", false, s));
    HeldLines held;
    ASSERT_TRUE(openHeldLines(s, held));
    EXPECT_TRUE(held.held);
    const bool big = files[i].size() > 262144;
    std::vector<int64_t> starts = {0, 1};
    for (const ReadLine& line : linesFrom(s, nullptr, 0, kMaxLevel, SIZE_MAX)) {
      if (!big || line.offset > 262144 - 1400) starts.push_back(line.offset);
    }
    for (size_t at = 3; at < std::min<size_t>(files[i].size(), 2000); at += 37) starts.push_back(at);
    for (int64_t start : starts) {
      const size_t most = big ? 12 : SIZE_MAX;
      std::vector<ReadLine> expected = linesFrom(s, nullptr, start, kMaxLevel, most);
      const std::vector<ReadLine> got = linesFrom(s, &held, start, kMaxLevel, most);
      ASSERT_EQ(got.size(), expected.size()) << "file " << i << " from " << start;
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].text, expected[k].text) << "file " << i << " from " << start;
        EXPECT_EQ(got[k].offset, expected[k].offset) << "file " << i << " from " << start;
      }
      if (big) continue;  // cut short: the lines passed over would not match
      std::erase_if(expected, [&](const ReadLine& line) {
        return line.text.size() >= 2 && line.text[0] >= '2' && line.text[0] <= '9' &&
               line.text[1] == ' ';
      });
      ASSERT_EQ(linesFrom(s, &held, start, 1, SIZE_MAX).size(), expected.size())
          << "file " << i << " from " << start << ", depth 1";
      std::vector<ReadLine> shallow = linesFrom(s, &held, start, 1, SIZE_MAX);
      for (size_t k = 0; k < shallow.size(); ++k) {
        EXPECT_EQ(shallow[k].text, expected[k].text) << "file " << i << " from " << start;
      }
    }
    closeHeldLines(held);
    closeGedcom(s);
  }
  textIsUtf8 = false;
}

// The same for files made of the bytes that decide where lines end, are
// cut, are passed over or end the data, in random order and lengths.
TEST(GedLine, HeldLinesAreTheStreamsLinesOfAnyBytes) {
  const std::string pieces[] = {"\n", "\r", "\r\n", "\x1a", std::string(1, '\0'), " ", "0 ", "1 ",
                                "2 ", "3 ", "@", "TRLR", "NAME", "\xc3\xa9", "12 ",
                                std::string(120, 'a'), std::string(253, 'b')};
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  TempDir dir;
  for (int file = 0; file < 300; ++file) {
    std::string bytes = file % 2 ? "0 HEAD\n1 CHAR UTF-8\n" : "";
    const size_t count = 1 + next() % 60;
    for (size_t i = 0; i < count; ++i) bytes += pieces[next() % std::size(pieces)];
    writeFile("in.ged", bytes);
    GedcomFile s;
    ASSERT_TRUE(openGedcom("in.ged", false, s));
    HeldLines held;
    ASSERT_TRUE(openHeldLines(s, held));
    for (int start = 0; start < 6; ++start) {
      const int64_t at = start == 0 ? 0 : static_cast<int64_t>(next() % (bytes.size() + 2));
      const std::vector<ReadLine> expected = linesFrom(s, nullptr, at, kMaxLevel, SIZE_MAX);
      const std::vector<ReadLine> got = linesFrom(s, &held, at, kMaxLevel, SIZE_MAX);
      ASSERT_EQ(got.size(), expected.size()) << "file " << file << " from " << at;
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].text, expected[k].text) << "file " << file << " from " << at;
        ASSERT_EQ(got[k].offset, expected[k].offset) << "file " << file << " from " << at;
      }
    }
    closeHeldLines(held);
    closeGedcom(s);
  }
  textIsUtf8 = false;
}

TEST(GedLine, Value) {
  const std::pair<const char*, const char*> cases[] = {
      {"1 NAME John /Smith/", "John /Smith/"},
      {"2 DATE 12 JAN 1900", "12 JAN 1900"},
      {"1 SEX", ""},
      {" 1  SEX \t M ", "M "},
      {"1 _UID 123", "_UID 123"},  // "_" is not a letter: the tag step stops at once
  };
  for (const auto& [line, value] : cases) EXPECT_STREQ(gedValue(line), value) << line;
}

TEST(GedLine, NextRecordHeadAndItsOffset) {
  TempDir dir;
  writeFile("in.ged", crlf("0 HEAD\n1 SOUR X\n0 @I1@ INDI\n1 NAME A\n0 @N3@ NOTE\n"
                           "0 NOHEAD\n0 @F1@ FAM\n0 TRLR\n0 @I9@ INDI\n"));
  GedcomFile s;
  ASSERT_TRUE(openGedcom("in.ged", false, s));
  char buf[kRecordHeadLineSize];
  std::vector<std::pair<std::string, int64_t>> heads;
  while (nextRecordHead(s, buf)) heads.emplace_back(buf, s.lastLineOffset);
  EXPECT_EQ(heads, (std::vector<std::pair<std::string, int64_t>>{
                       {"0 @I1@ INDI", 18}, {"0 @N3@ NOTE", 41}, {"0 @F1@ FAM", 64}}));
  // Seeking to a head's offset reads that head again.
  ASSERT_TRUE(streamSeek(s.stream, 41, SEEK_SET));
  ASSERT_EQ(readGedLine(s, buf, kRecordHeadLineSize), 1);
  EXPECT_STREQ(buf, "0 @N3@ NOTE");
  closeGedcom(s);
}

using Heads = std::vector<std::pair<std::string, int64_t>>;

Heads headsByLine(const std::string& path) {
  GedcomFile s;
  EXPECT_TRUE(openGedcom(path, false, s));
  char buf[kRecordHeadLineSize];
  Heads heads;
  while (nextRecordHead(s, buf)) heads.emplace_back(buf, s.lastLineOffset);
  closeGedcom(s);
  return heads;
}

Heads headsByScan(const std::string& path, int scanThreads = -1) {
  GedcomFile s;
  EXPECT_TRUE(openGedcom(path, false, s));
  Heads heads;
  scanRecordHeads(
      s,
      [](const char* line, int64_t offset, void* context) {
        static_cast<Heads*>(context)->emplace_back(line, offset);
      },
      &heads, scanThreads);
  closeGedcom(s);
  return heads;
}

// The block scan of the index build gives what the line-by-line scan
// gives, also where lines meet the edges of its 1 MB blocks or the end of
// a block's first read (64 KB), behind which a larger file is read on.
TEST(GedLine, ScanOfRecordHeadsMatchesLineByLine) {
  const std::string longHead = "0 @L1@ INDI " + std::string(300, 'y');
  const std::string filler = "1 NOTE " + std::string(1000, 'n') + "\r\n";
  std::vector<std::string> files = {
      crlf("0 HEAD\n0 @I1@ INDI\n1 NAME A\n0 @F1@ FAM\n0 TRLR\n0 @I9@ INDI\n"),
      "0 @I1@ INDI\n  0 @I2@ INDI\r\n\t0 @I3@\rINDI\r\n00 @I4@ FAM\n01 @I5@ INDI\n",
      "0 @I1@ INDI\n 0 TRLR\n0 TRLR \n0  TRLR\n0 @I2@ INDI\n1TRLR0 \n0 @I3@ INDI",
      "0 @I1@ INDI\n" + longHead + "\r\n0 @I2@ INDI\r\n" + longHead,
      "0 @I1@ INDI\n0 @I2@ IN\x1a" "DI\n0 @I3@ INDI\n",
      std::string("0 @I1@ INDI\n0 @I\0@ INDI\n0 @I2\0@ FAM\n\r\n\n", 37),
      "0 @I1@ INDI\r\r\n0 @I2@ INDI\r",
      "0 @I1@ INDI\n\v0 @I2@ INDI\n\f0 @I3@ FAM\nTRLR0 \n0 @I4@ INDI\n",
      "0 HEAD\r0 @I1@ INDI\r1 NAME A\r0 @I2@ INDI\r" + longHead + "\r0 @I3@ FAM\r0 TRLR\r0 @I4@ INDI\r",
      "\xEF\xBB\xBF" "0 @I1@ INDI\n0 @I2@ INDI\n",
      "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI " + std::string(240, 'a') + "\xc3\xa9\xc3\xa9\n0 @I2@ INDI\n",
  };
  // Heads, an overlong line and a CR LF on both sides of a block's edge.
  std::vector<size_t> pads = {1048576 - 320, 1048576 - 200, 1048576 - 40, 65536 - 320, 65536 - 40};
  for (size_t edge : {size_t{65536}, size_t{1048576}}) {
    for (size_t pad = edge - 12; pad <= edge + 2; ++pad) pads.push_back(pad);
  }
  for (size_t pad : pads) {
    std::string big;
    while (big.size() + filler.size() < pad) big += filler;
    big += "1 X " + std::string(pad - big.size(), 'p') + "\r\n0 @E1@ INDI\r\n";
    files.push_back(big + longHead + "\r\n0 @E2@ FAM\r\n");
    // The same with lone CRs: a CR on the block's last byte ends its line.
    std::string mac = big + longHead + "\r\n0 @E2@ FAM\r\n";
    for (size_t at = 0; (at = mac.find("\r\n", at)) != std::string::npos;) mac.erase(at + 1, 1);
    files.push_back(mac);
  }
  TempDir dir;
  for (size_t i = 0; i < files.size(); ++i) {
    writeFile("in.ged", files[i]);
    Heads expected = headsByLine("in.ged");
    EXPECT_EQ(expected, headsByScan("in.ged")) << "file " << i;
    EXPECT_FALSE(expected.empty()) << "file " << i;
  }
}

// Files of several 1 MB pieces scanned by three threads: the heads and
// their order do not depend on which thread scans which piece.  Each
// piece's edge falls elsewhere: on a head's first byte, inside a CR LF,
// behind a lone CR, inside an overlong head.
TEST(GedLine, ScanByThreadsMatchesLineByLine) {
  const std::string filler = "1 NOTE " + std::string(200, 'n') + "\r\n";
  const std::string longHead = "0 @L1@ INDI " + std::string(300, 'y') + "\r\n";
  const std::vector<std::pair<int, std::string>> edges = {
      {0, "0 @B1@ INDI\r\n"}, {-1, "\r\n0 @B2@ FAM\r\n"}, {-1, "\r0 @B3@ INDI\r"},
      {-100, longHead},        {-2, "\n0 @B5@ INDI\n"},   {1, "0 @B6@ FAM\n"}};
  std::string text = "0 HEAD\r\n";
  int k = 0;
  for (size_t piece = 1; piece <= edges.size(); ++piece) {
    size_t edge = piece * 1048576 + edges[piece - 1].first;
    while (text.size() + filler.size() + 20 < edge) {
      text += "0 @I" + std::to_string(++k) + "@ INDI\r\n";
      text += filler.substr(0, std::min(filler.size(), edge - text.size() - 20));
      if (text.back() != '\n') text += "\r\n";
    }
    text += "1 X " + std::string(edge - text.size() - 6, 'p') + "\r\n";
    text += edges[piece - 1].second;
  }
  TempDir dir;
  WorkerLimit three(3);
  for (const std::string& file :
       {text, text + "0 TRLR\n0 @X1@ INDI\n", text + "\x1a" "0 @X2@ FAM\n"}) {
    writeFile("in.ged", file);
    Heads expected = headsByLine("in.ged");
    const unsigned before = workerSeam().started;
    Heads threaded = headsByScan("in.ged", 3);
    EXPECT_EQ(workerSeam().started - before, 3u);
    EXPECT_TRUE(expected == threaded) << expected.size() << " " << threaded.size();
    for (const char* name : {"B1", "B2", "B3", "L1", "B5", "B6"}) {
      EXPECT_TRUE(std::any_of(threaded.begin(), threaded.end(), [&](const auto& head) {
        return head.first.find(std::string("@") + name + "@") != std::string::npos;
      })) << name;
    }
  }
}

// What the scan takes from each head: the cross-reference and whether
// "INDI" or "FAM" stands anywhere behind it, the common endings and the
// others alike.
TEST(GedLine, ScanTakesHeadsApart) {
  struct Case {
    const char* line;
    const char* xref;
    bool individual;
    bool family;
  };
  const Case cases[] = {
      {"0 @I1@ INDI", "I1", true, false},      {"0 @F1@ FAM", "F1", false, true},
      {"0 @I2@ INDI ", "I2", true, false},     {"0 @I3@INDI", "I3", true, false},
      {"0 @F2@ FAMILY", "F2", false, true},    {"0 @X1@ INDI FAM", "X1", true, true},
      {"0 @S1@ SOUR", "S1", false, false},     {"  00 @I4@ INDI", "I4", true, false},
      {"0 @@ FAM", "", false, true},           {"0 x@N1@y@ NOTE INDI", "N1", true, false},
      {"0 @I5@ IND", "I5", false, false},      {"0 @F3@ FA", "F3", false, false},
  };
  std::string file;
  for (const Case& c : cases) file += std::string(c.line) + "\r\n1 NAME A\r\n";
  TempDir dir;
  writeFile("in.ged", file);
  GedcomFile s;
  ASSERT_TRUE(openGedcom("in.ged", false, s));
  std::vector<Case> taken;
  std::vector<std::string> xrefs;
  struct Found {
    std::vector<std::string>* xrefs;
    std::vector<Case>* kinds;
  } found{&xrefs, &taken};
  scanRecordHeadsTaken(
      s,
      [](const RecordHead* heads, size_t count, void* context) {
        Found& found = *static_cast<Found*>(context);
        for (size_t i = 0; i < count; ++i) {
          found.xrefs->emplace_back(heads[i].xref, heads[i].xrefLength);
          found.kinds->push_back({heads[i].line, "", heads[i].individual, heads[i].family});
        }
      },
      &found);
  closeGedcom(s);
  ASSERT_EQ(taken.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(xrefs[i], cases[i].xref) << cases[i].line;
    EXPECT_EQ(taken[i].individual, cases[i].individual) << cases[i].line;
    EXPECT_EQ(taken[i].family, cases[i].family) << cases[i].line;
  }
}

// The estimate of a file's heads from samples: close for a file whose
// parts differ (long records, then short ones), none for a small file.
TEST(GedLine, RecordHeadsEstimatedFromSamples) {
  std::string text = "0 HEAD\n";
  int64_t heads = 0;
  while (text.size() < (size_t{6} << 20)) {
    text += "0 @I" + std::to_string(++heads) + "@ INDI\n1 NAME A /B/\n1 NOTE " +
            std::string(120, 'n') + "\n";
  }
  while (text.size() < (size_t{12} << 20)) text += "0 @F" + std::to_string(++heads) + "@ FAM\n";
  TempDir dir;
  writeFile("big.ged", text);
  writeFile("small.ged", text.substr(0, 1 << 20));
  GedcomFile s;
  ASSERT_TRUE(openGedcom("big.ged", false, s));
  int64_t estimate = estimateRecordHeads(s);
  EXPECT_GT(estimate, heads * 95 / 100) << heads;
  EXPECT_LT(estimate, heads * 105 / 100) << heads;
  closeGedcom(s);
  ASSERT_TRUE(openGedcom("small.ged", false, s));
  EXPECT_EQ(estimateRecordHeads(s), 0);
  closeGedcom(s);
}

TEST(GedLine, OnlyARegularFileIsAGedcomFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo("pipe.ged", 0600), 0);
  for (const std::string& path : {dir.path, std::string("missing.ged"), std::string("/dev/zero"),
                                  std::string("pipe.ged")}) {
    GedcomFile s;
    EXPECT_FALSE(openGedcom(path, false, s)) << path;
    EXPECT_EQ(s.stream, nullptr) << path;
  }
}

}  // namespace
