// Text and binary streams: the on-disk form of text files, and reading
// them back with CR LF, bare LF, lone CR and Ctrl-Z.
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string_view>

#include "platform/faults.h"
#include "platform/stream.h"
#include "support/test_support.h"

namespace {

std::vector<std::string> readAllLines(const std::string& path, const char* mode, int n = 256) {
  Stream* s = streamOpen(path, mode);
  EXPECT_NE(s, nullptr);
  std::vector<std::string> lines;
  std::vector<char> buf(n);
  int len;
  while ((len = streamReadLine(s, buf.data(), n)) > 0) lines.emplace_back(buf.data(), len);
  streamClose(s);
  return lines;
}

TEST(Stream, TextWriteGivesCrLfOnDisk) {
  TempDir dir;
  Stream* s = streamOpen("t.txt", "w");
  ASSERT_NE(s, nullptr);
  streamPrintf(s, "one\ntwo %d\n", 2);
  streamPuts(s, "lone\rcr\n\n");
  EXPECT_EQ(streamClose(s), 0);
  EXPECT_EQ(readFile("t.txt"), "one\r\ntwo 2\r\nlone\rcr\r\n\r\n");
}

TEST(Stream, BinaryWriteIsUntouched) {
  TempDir dir;
  Stream* s = streamOpen("b.bin", "wb");
  streamWrite(s, "a\nb\r\n", 5);
  EXPECT_EQ(streamClose(s), 0);
  EXPECT_EQ(readFile("b.bin"), "a\nb\r\n");
}

TEST(Stream, TextReadTranslatesLineEnds) {
  TempDir dir;
  writeFile("mixed.txt", "crlf\r\nlf\nlone\rcr\r\nlast");
  EXPECT_EQ(readAllLines("mixed.txt", "r"),
            (std::vector<std::string>{"crlf\n", "lf\n", "lone\rcr\n", "last"}));
  // The binary view keeps every byte.
  EXPECT_EQ(readAllLines("mixed.txt", "rb"),
            (std::vector<std::string>{"crlf\r\n", "lf\n", "lone\rcr\r\n", "last"}));
}

TEST(Stream, CtrlZEndsTextData) {
  TempDir dir;
  writeFile("z.txt", "before\r\nin\x1a" "after\r\n");
  EXPECT_EQ(readAllLines("z.txt", "r"), (std::vector<std::string>{"before\n", "in"}));
  EXPECT_EQ(readAllLines("z.txt", "rb").size(), 2u);  // binary: 0x1A is data
}

TEST(Stream, LineReadLimitCountsTranslatedBytes) {
  TempDir dir;
  // "abcd\r\n" is five bytes once translated: a limit of 6 takes it whole.
  writeFile("l.txt", "abcd\r\nefghij\r\n");
  EXPECT_EQ(readAllLines("l.txt", "r", 6),
            (std::vector<std::string>{"abcd\n", "efghi", "j\n"}));
}

TEST(Stream, TellAndSeekUseRawOffsets) {
  TempDir dir;
  writeFile("o.txt", "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME x\r\n");
  Stream* s = streamOpen("o.txt", "r");
  char buf[256];
  streamReadLine(s, buf, sizeof buf);
  int64_t second = streamTell(s);
  EXPECT_EQ(second, 8);
  streamReadLine(s, buf, sizeof buf);
  EXPECT_EQ(streamTell(s), 21);
  ASSERT_TRUE(streamSeek(s, second, SEEK_SET));
  ASSERT_GT(streamReadLine(s, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "0 @I1@ INDI\n");
  streamClose(s);
}

TEST(Stream, ZeroBytesAreCounted) {
  TempDir dir;
  writeFile("n.txt", std::string("a\0b\n", 4));
  Stream* s = streamOpen("n.txt", "r");
  char buf[16];
  EXPECT_EQ(streamReadLine(s, buf, sizeof buf), 4);
  streamClose(s);
}

// Reads are buffered in blocks of a few KB: a CR LF, a lone CR or a Ctrl-Z
// on either side of a block's edge reads as anywhere else, and seeks back
// into the data read give the same lines again.
TEST(Stream, LineEndsAcrossBufferEdges) {
  TempDir dir;
  for (size_t lead : {4094u, 4095u, 8190u, 8191u, 8192u, 16383u, 16384u, 65535u, 65536u}) {
    std::string head(lead, 'a');
    writeFile("e.txt", head + "\r\nb\rc\r\nd\x1a" "e\n");
    EXPECT_EQ(readAllLines("e.txt", "r", 70000),
              (std::vector<std::string>{head + "\n", "b\rc\n", "d"}))
        << lead;
    Stream* s = streamOpen("e.txt", "r");
    char buf[16];
    ASSERT_TRUE(streamSeek(s, static_cast<int64_t>(lead) - 2, SEEK_SET));
    EXPECT_EQ(streamReadLine(s, buf, sizeof buf), 3) << lead;  // "aa\n"
    EXPECT_EQ(streamTell(s), static_cast<int64_t>(lead) + 2);
    streamSkipLine(s);  // "b\rc"
    EXPECT_EQ(streamReadLine(s, buf, sizeof buf), 1);
    EXPECT_EQ(streamReadLine(s, buf, sizeof buf), 0);  // the Ctrl-Z
    EXPECT_EQ(streamTell(s), static_cast<int64_t>(lead) + 8);
    ASSERT_TRUE(streamSeek(s, 1, SEEK_CUR));  // past it: the data goes on
    EXPECT_EQ(streamReadLine(s, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "e\n");
    ASSERT_TRUE(streamSeek(s, -3, SEEK_END));
    unsigned char raw[3];
    EXPECT_EQ(streamRead(s, raw, 3), 3u);
    EXPECT_EQ(raw[0], 0x1a);
    streamClose(s);
  }
}

TEST(Stream, WriteFailureIsReportedAtClose) {
  Stream* s = streamOpenReport("/dev/full");
  if (!s) GTEST_SKIP() << "no /dev/full";
  streamPuts(s, "some text\n");
  EXPECT_EQ(streamClose(s), -1);
}

// Text written in bulk: line feeds anywhere (in runs, at the edges of the
// sixteen-byte steps and of the pieces written), lone CRs kept, and the
// lines of a page gathered into one write, in both modes.
TEST(Stream, BulkWritesTranslateEveryLineFeed) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "ab\r\ncdefghijklmnopq\n\n"[(i * 7 + i / 13) % 23];
  text += "\n";
  auto crlfOf = [](const std::string& t) {
    std::string out;
    for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  Stream* s = streamOpen("w.txt", "w");
  streamPuts(s, text);
  EXPECT_EQ(streamClose(s), 0);
  EXPECT_TRUE(readFile("w.txt") == crlfOf(text));

  const std::string wide(7000, 'x');
  const std::string_view lines[] = {"", "row one", std::string_view(text).substr(0, 9000),
                                    "a\nb", wide, ""};
  std::string joined;
  for (std::string_view line : lines) joined.append(line).append("\n");
  for (const char* mode : {"w", "wb"}) {
    s = streamOpen("p.txt", mode);
    EXPECT_TRUE(streamPutLines(s, lines, std::size(lines)));
    EXPECT_EQ(streamClose(s), 0);
    EXPECT_TRUE(readFile("p.txt") == (mode[1] ? joined : crlfOf(joined))) << mode;
  }
}

// A write that fails part way through a bulk write: the call says so, the
// stream remembers it, and what reached the file is a beginning of the text.
TEST(Stream, BulkWriteFailingPartWay) {
  TempDir dir;
  const std::string line(3000, 'z');
  const std::string_view lines[] = {line, line, line, line};
  injectFileFault("f.txt", false, 6000, ENOSPC);
  Stream* s = streamOpen("f.txt", "w");
  EXPECT_FALSE(streamPutLines(s, lines, std::size(lines)));
  EXPECT_TRUE(streamWriteFailed(s));
  EXPECT_FALSE(streamPuts(s, "more\n"));
  EXPECT_EQ(streamClose(s), -1);
  injectFileFault("", false, 0, 0);
  const std::string whole = line + "\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n";
  const std::string written = readFile("f.txt");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LE(written.size(), 6000u);
  EXPECT_EQ(written, whole.substr(0, written.size()));
}

// A run that ends early leaves its streams to the top of the run, which
// closes them all: the bytes written to each are in its file, those of a
// report written behind included, and standard output is flushed.
TEST(Stream, CloseAllStreamsKeepsWhatWasWritten) {
  TempDir dir;
  Stream* report = streamOpenReport("report.txt");
  Stream* work = streamCreateWorkFile("work.$$$", "w", kWorkFilePermissions, true);
  Stream* plain = streamOpen("plain.txt", "wb");
  Stream* input = streamOpen("plain.txt", "rb");
  Stream* out = streamStdout();
  ASSERT_TRUE(report && work && plain && input && out);
  const std::string big(300000, 'r');
  EXPECT_TRUE(streamPutLine(report, big));
  EXPECT_TRUE(streamPuts(work, "work\n"));
  EXPECT_TRUE(streamPuts(plain, "plain\n"));
  closeAllStreams();
  EXPECT_TRUE(readFile("report.txt") == big + "\r\n");
  EXPECT_EQ(readFile("work.$$$"), "work\r\n");
  EXPECT_EQ(readFile("plain.txt"), "plain\n");
  closeAllStreams();  // nothing is left to close twice
}

}  // namespace
