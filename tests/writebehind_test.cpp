// Writing behind: the file gets every byte in order, and a write that
// failed shows at a later hand-over and at the close, never not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/faults.h"
#include "platform/stream.h"
#include "platform/workers.h"
#include "platform/writebehind.h"
#include "support/test_support.h"

namespace {

TEST(WriteBehind, WritesEveryByteInOrderPastTheQueueLimit) {
  TempDir dir;
  std::string expected;
  for (int i = 0; expected.size() < 3 * kMaxBehindBytes; ++i) {
    expected += "line " + std::to_string(i) + " of the report\n";
  }
  int fd = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  WriteBehind* b = openWriteBehind(fd);
  ASSERT_NE(b, nullptr);
  auto piece = std::make_unique<char[]>(kBehindPiece);
  // In pieces of every size from one byte up to a whole piece.
  for (size_t at = 0, n = 1; at < expected.size(); at += n, n = n * 7 % kBehindPiece + 1) {
    const size_t size = std::min(n, expected.size() - at);
    memcpy(piece.get(), expected.data() + at, size);
    ASSERT_TRUE(handOverPiece(*b, piece, size));
    ASSERT_NE(piece, nullptr);
  }
  EXPECT_EQ(closeWriteBehind(b), 0);
  EXPECT_EQ(readFile("out.txt"), expected);
}

// The thread is woken for a few pieces at a time: pieces fewer than that,
// left queued when the file closes, are written by the close all the same.
TEST(WriteBehind, TheCloseWritesPiecesTooFewToWakeTheThread) {
  TempDir dir;
  for (int queued : {1, 3, 4, 5, 9}) {
    int fd = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    WriteBehind* b = openWriteBehind(fd);
    ASSERT_NE(b, nullptr);
    auto piece = std::make_unique<char[]>(kBehindPiece);
    std::string expected(kDirectBytes, 'd');  // written by the caller
    memcpy(piece.get(), expected.data(), kDirectBytes);
    ASSERT_TRUE(handOverPiece(*b, piece, kDirectBytes));
    for (int i = 0; i < queued; ++i) {
      const std::string text = "piece " + std::to_string(i) + "\n";
      memcpy(piece.get(), text.data(), text.size());
      ASSERT_TRUE(handOverPiece(*b, piece, text.size()));
      expected += text;
    }
    EXPECT_EQ(closeWriteBehind(b), 0);
    EXPECT_EQ(readFile("out.txt"), expected) << queued << " pieces queued";
  }
}

TEST(WriteBehind, AFailedWriteFailsALaterHandOverAndTheClose) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  WriteBehind* b = openWriteBehind(fd);
  ASSERT_NE(b, nullptr);
  auto piece = std::make_unique<char[]>(kBehindPiece);
  memset(piece.get(), 'x', kBehindPiece);
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) {
    failed = !handOverPiece(*b, piece, 4096);
    if (!failed) usleep(100);
  }
  EXPECT_TRUE(failed);
  errno = 0;
  EXPECT_NE(closeWriteBehind(b), 0);
  EXPECT_EQ(errno, ENOSPC);
}

// A report that is a regular file goes through the thread; its bytes are
// those of a report written directly, CR LF line ends included.
TEST(WriteBehind, ReportStreamsKeepTheirBytes) {
  TempDir dir;
  Stream* report = streamOpenReport("report.txt");
  ASSERT_NE(report, nullptr);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    std::string line = "row " + std::to_string(i);
    ASSERT_TRUE(streamPutLine(report, line.c_str()));
    expected += line + "\r\n";
  }
  EXPECT_EQ(streamClose(report), 0);
  EXPECT_EQ(readFile("report.txt"), expected);
}

// A fault that a test injects is met by the thread, as a full disk would
// be: the report stays written behind, the file holds every byte up to the
// fault and none after, and the close reports it.
TEST(WriteBehind, AFaultIsMetByTheCallerOrTheThread) {
  TempDir dir;
  // Within the first kDirectBytes the caller writes and meets the fault
  // itself; past them, the thread.
  const int64_t direct = static_cast<int64_t>(kDirectBytes);
  for (int64_t budget : {int64_t{0}, int64_t{1}, direct + 1, direct + 100000}) {
    injectFileFault("report.txt", false, budget, ENOSPC);
    const unsigned before = workerSeam().started;
    Stream* report = streamOpenReport("report.txt");
    ASSERT_NE(report, nullptr);
    std::string expected;
    bool written = true;
    for (int i = 0; i < 20000 && written; ++i) {
      std::string line = "row " + std::to_string(i);
      written = streamPutLine(report, line.c_str());
      expected += line + "\r\n";
    }
    EXPECT_EQ(streamClose(report), -1) << budget;
    EXPECT_EQ(workerSeam().started, before + (budget > direct ? 1 : 0)) << budget;
    injectFileFault("", false, 0, 0);
    EXPECT_TRUE(readFile("report.txt") == expected.substr(0, static_cast<size_t>(budget))) << budget;
  }
}

}  // namespace
