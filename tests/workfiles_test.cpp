// The chart work files: their bytes on disk, their range rules and their
// failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>

#include "chart/workfiles.h"
#include "gedcom/records.h"
#include "platform/faults.h"
#include "support/test_support.h"

namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error; the cast keeps
// the low eight bits. Appending char by char also keeps zero bytes, which a string literal would
// end at.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

ChartPositionRecord positionOf(const WorkFiles& files, int32_t rin) {
  ChartPositionRecord rec{-1, 99, 99};
  EXPECT_EQ(readPosition(files, rec, rin), 1);
  return rec;
}

void expectPosition(const WorkFiles& files, int32_t rin, int chart, int position, int placed) {
  ChartPositionRecord rec = positionOf(files, rin);
  EXPECT_EQ(rec.chart, chart) << "rin " << rin;
  EXPECT_EQ(rec.position, position) << "rin " << rin;
  EXPECT_EQ(rec.placed, placed) << "rin " << rin;
}

TEST(PositionFile, CreatedWithAZeroRecordPerRinFromZero) {
  TempDir dir;
  WorkFiles files;
  rin_max = 3;
  createPositionFile(files);
  EXPECT_EQ(readFile("rin_file.$$$"), std::string(16, '\0'));
  expectPosition(files, 3, 0, 0, 0);
  expectPosition(files, 1, 0, 0, 0);
  removePositionFile(files);
  EXPECT_FALSE(std::filesystem::exists("rin_file.$$$"));

  // Sizes around the blocks the zero records are written in.
  for (int32_t max : {16382, 16383, 16384, 40000}) {
    rin_max = max;
    createPositionFile(files);
    EXPECT_EQ(readFile("rin_file.$$$"), std::string(4 * (size_t{1} + max), '\0')) << max;
    removePositionFile(files);
  }
}

TEST(PositionFile, WriteChangesOnlyItsOwnFourBytes) {
  TempDir dir;
  WorkFiles files;
  rin_max = 6;
  createPositionFile(files);
  EXPECT_EQ(writePosition(files, {2, 9, 1}, 5), 1);
  EXPECT_EQ(readFile("rin_file.$$$"),
            std::string(20, '\0') + bytes({0x02, 0x00, 0x09, 0x01}) + std::string(4, '\0'));
  expectPosition(files, 5, 2, 9, 1);
  expectPosition(files, 4, 0, 0, 0);
  expectPosition(files, 6, 0, 0, 0);

  // The later write wins; the chart number is two's complement.
  EXPECT_EQ(writePosition(files, {-2, 14, 1}, 5), 1);
  expectPosition(files, 5, -2, 14, 1);
  EXPECT_EQ(readFile("rin_file.$$$").substr(20, 4), bytes({0xFE, 0xFF, 0x0E, 0x01}));
}

TEST(PositionFile, RinWithoutARecordReadsZeroAndIsNotWritten) {
  TempDir dir;
  WorkFiles files;
  rin_max = 2;
  createPositionFile(files);
  writePosition(files, {3, 1, 1}, 2);
  for (int32_t rin : {3, 1000, -5}) {
    expectPosition(files, rin, 0, 0, 0);
    EXPECT_EQ(writePosition(files, {7, 7, 1}, rin), 0) << rin;
  }
  EXPECT_EQ(readFile("rin_file.$$$").size(), 12u);
  expectPosition(files, 2, 3, 1, 1);
}

// Makes most fields depend on i, so a record read from the wrong index is noticed: queued(2) is
// {6, 7, 4, 8, 2, 5}.
ContinuationRecord queued(int i) {
  return ContinuationRecord{i * 3, i * 3 + 1, static_cast<int16_t>(i + 2), 8,
                            static_cast<int16_t>(i), 5};
}

void expectQueued(const WorkFiles& files, int32_t index, const ContinuationRecord& want) {
  ContinuationRecord got{};
  ASSERT_EQ(readContinuation(files, got, index), 1) << index;
  EXPECT_EQ(got.personRin, want.personRin) << index;
  EXPECT_EQ(got.spouseRin, want.spouseRin) << index;
  EXPECT_EQ(got.newChart, want.newChart) << index;
  EXPECT_EQ(got.fromPosition, want.fromPosition) << index;
  EXPECT_EQ(got.fromChart, want.fromChart) << index;
  EXPECT_EQ(got.generation, want.generation) << index;
}

TEST(ContinuationQueue, RecordLayout) {
  TempDir dir;
  WorkFiles files;
  createContinuationQueue(files);
  appendContinuation(files, {12, 13, 2, 8, 1, 5});
  appendContinuation(files, {-1, 0x01020304, -2, 15, 300, 9});
  EXPECT_EQ(readFile("contfile.$$$"),
            bytes({0x0C, 0, 0, 0, 0x0D, 0, 0, 0, 0x02, 0, 0x08, 0, 0x01, 0, 0x05, 0}) +
                bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0x0F, 0,
                       0x2C, 0x01, 0x09, 0}));
  expectQueued(files, 1, {-1, 0x01020304, -2, 15, 300, 9});
}

TEST(ContinuationQueue, ReadByIndexFirstInFirstOut) {
  TempDir dir;
  WorkFiles files;
  createContinuationQueue(files);
  ContinuationRecord untouched{77, 77, 77, 77, 77, 77};
  EXPECT_EQ(readContinuation(files, untouched, 0), 0);
  EXPECT_EQ(untouched.personRin, 77);
  EXPECT_EQ(readFile("contfile.$$$"), "");

  for (int i = 0; i < 3; ++i) appendContinuation(files, queued(i));
  EXPECT_EQ(readFile("contfile.$$$").size(), 48u);
  expectQueued(files, 2, queued(2));
  EXPECT_EQ(readContinuation(files, untouched, 3), 0);
  EXPECT_EQ(readContinuation(files, untouched, -1), 0);

  // Records appended while the queue is read come back behind the others.
  expectQueued(files, 0, queued(0));
  appendContinuation(files, queued(3));
  appendContinuation(files, queued(4));
  for (int i = 1; i < 5; ++i) expectQueued(files, i, queued(i));
  EXPECT_EQ(files.queuedCount, 5);

  // A new queue forgets the old one.
  createContinuationQueue(files);
  EXPECT_EQ(files.queuedCount, 0);
  EXPECT_EQ(readFile("contfile.$$$"), "");
  EXPECT_EQ(readContinuation(files, untouched, 0), 0);
  removeContinuationQueue(files);
  EXPECT_FALSE(std::filesystem::exists("contfile.$$$"));
}

TEST(ContinuationQueue, HoldsMoreThanSixteenBitOffsetsReach) {
  TempDir dir;
  WorkFiles files;
  createContinuationQueue(files);
  const int count = 5000;  // 16 * 4096 is the first offset past 16 bits
  for (int i = 0; i < count; ++i) appendContinuation(files, queued(i));
  for (int i : {4095, 4096, count - 1}) expectQueued(files, i, queued(i));
  ContinuationRecord out{};
  EXPECT_EQ(readContinuation(files, out, count), 0);
}

// Failures end the run with 255; the work files' own messages are on
// standard output, moved to standard error here so the death test sees them.
void onStderr() { dup2(2, 1); }

TEST(WorkFileFailures, EndTheRunWithTheirMessage) {
  struct Case {
    const char* blocked;  // a directory in place of this file; nullptr: no file
    void (*action)(WorkFiles&);
    const char* message;
  };
  const Case cases[] = {
      {"rin_file.$$$", [](WorkFiles& files) { createPositionFile(files); },
       "Unable to add to tmp file rin_file"},
      {nullptr,
       [](WorkFiles& files) {
         ChartPositionRecord r;
         readPosition(files, r, 1);
       },
       "Unable to open tmp file rin_file"},
      {"rin_file.$$$",
       [](WorkFiles& files) {
         writePosition(files, {1, 1, 1}, 1);
       },
       "Unable to open tmp file rin_file"},
      {"contfile.$$$", [](WorkFiles& files) { createContinuationQueue(files); },
       "Unable to open tmp file contfile"},
      {"contfile.$$$", [](WorkFiles& files) { appendContinuation(files, {}); },
       "Unable to add to tmp file contfile"},
      {nullptr,
       [](WorkFiles& files) {
         files.queuedCount = 1;
         ContinuationRecord r;
         readContinuation(files, r, 0);
       },
       "Unable read chart continuation file contfile"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    TempDir dir;
    WorkFiles files;
    rin_max = 3;
    if (c.blocked) std::filesystem::create_directory(c.blocked);
    EXPECT_RUN_EXIT((onStderr(), c.action(files)), testing::ExitedWithCode(255), c.message);
  }
}

TEST(WorkFileFailures, FullDiskIsAWriteFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  WorkFiles files;
  rin_max = 3;
  EXPECT_RUN_EXIT((injectFileFault("rin_file.$$$", false, 0, ENOSPC), createPositionFile(files)),
                  testing::ExitedWithCode(255), "Unable to write to rin_file\\.\\$\\$\\$");
  EXPECT_RUN_EXIT((injectFileFault("contfile.$$$", false, 0, ENOSPC),
                   createContinuationQueue(files), appendContinuation(files, {})),
                  testing::ExitedWithCode(255), "Unable to write to contfile\\.\\$\\$\\$");
}

}  // namespace
