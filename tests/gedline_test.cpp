// The GEDCOM line reader: lines, the trailer line, overlong lines, levels,
// values and record heads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "gedcom/gedline.h"
#include "support/test_support.h"

namespace {

struct ReadLine {
  std::string text;
  int64_t offset;
};

// Every line readGedLine gives, with lastLineOffset before each.
std::vector<ReadLine> readAll(const std::string& bytes, int size = kRecordLineSize) {
  TempDir dir;
  writeFile("in.ged", bytes);
  Stream* s = openGedcom("in.ged");
  EXPECT_NE(s, nullptr);
  std::vector<ReadLine> lines;
  std::vector<char> buf(size);
  while (readGedLine(s, buf.data(), size)) lines.push_back({buf.data(), lastLineOffset});
  streamClose(s);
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

TEST(GedLine, CrOnlyFileIsOneOverlongLine) {
  std::string mac = "0 HEAD\r0 @I1@ INDI\r1 NAME A /B/\r" + std::string(300, 'z') + "\r0 TRLR\r";
  std::vector<ReadLine> lines = readAll(mac);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, mac.substr(0, 255));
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
  Stream* s = openGedcom("in.ged");
  ASSERT_NE(s, nullptr);
  char buf[kRecordHeadLineSize];
  std::vector<std::pair<std::string, int64_t>> heads;
  while (nextRecordHead(s, buf)) heads.emplace_back(buf, lastLineOffset);
  EXPECT_EQ(heads, (std::vector<std::pair<std::string, int64_t>>{
                       {"0 @I1@ INDI", 18}, {"0 @N3@ NOTE", 41}, {"0 @F1@ FAM", 64}}));
  // Seeking to a head's offset reads that head again.
  ASSERT_TRUE(streamSeek(s, 41, SEEK_SET));
  ASSERT_EQ(readGedLine(s, buf, kRecordHeadLineSize), 1);
  EXPECT_STREQ(buf, "0 @N3@ NOTE");
  streamClose(s);
}

using Heads = std::vector<std::pair<std::string, int64_t>>;

Heads headsByLine(const std::string& path) {
  Stream* s = openGedcom(path);
  char buf[kRecordHeadLineSize];
  Heads heads;
  while (nextRecordHead(s, buf)) heads.emplace_back(buf, lastLineOffset);
  streamClose(s);
  return heads;
}

Heads headsByScan(const std::string& path) {
  Stream* s = openGedcom(path);
  Heads heads;
  scanRecordHeads(
      s,
      [](const char* line, int64_t offset, void* context) {
        static_cast<Heads*>(context)->emplace_back(line, offset);
      },
      &heads);
  streamClose(s);
  return heads;
}

// The block scan of the index build gives what the line-by-line scan
// gives, also where lines meet the edges of its 1 MB blocks.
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
  };
  // Heads, an overlong line and a CR LF on both sides of a block's edge.
  std::vector<size_t> pads = {1048576 - 320, 1048576 - 200, 1048576 - 40};
  for (size_t pad = 1048576 - 12; pad <= 1048576 + 2; ++pad) pads.push_back(pad);
  for (size_t pad : pads) {
    std::string big;
    while (big.size() + filler.size() < pad) big += filler;
    big += "1 X " + std::string(pad - big.size(), 'p') + "\r\n0 @E1@ INDI\r\n";
    files.push_back(big + longHead + "\r\n0 @E2@ FAM\r\n");
  }
  TempDir dir;
  for (size_t i = 0; i < files.size(); ++i) {
    writeFile("in.ged", files[i]);
    Heads expected = headsByLine("in.ged");
    EXPECT_EQ(expected, headsByScan("in.ged")) << "file " << i;
    EXPECT_FALSE(expected.empty()) << "file " << i;
  }
}

TEST(GedLine, OnlyARegularFileIsAGedcomFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo("pipe.ged", 0600), 0);
  for (const std::string& path : {dir.path, std::string("missing.ged"), std::string("/dev/zero"),
                                  std::string("pipe.ged")}) {
    EXPECT_EQ(openGedcom(path), nullptr) << path;
  }
}

}  // namespace
