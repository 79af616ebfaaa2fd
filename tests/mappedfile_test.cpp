// Files read in place: a file that shrinks under its map gives what a read
// of it would, a load from it outside useMapped is the file's read error,
// and other bus errors stay crashes.
#include "platform/mappedfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/workers.h"
#include "support/test_support.h"

namespace {

constexpr size_t kFileSize = 3 * 65536;

// The file "mapped.bin" of kFileSize bytes, open and mapped.
struct MappedFixture {
  TempDir dir;
  int fd = -1;
  MappedFile map;
  MappedFixture() {
    std::string bytes(kFileSize, 'x');
    bytes[kFileSize - 1] = 'z';
    writeFile("mapped.bin", bytes);
    fd = open("mapped.bin", O_RDONLY);
    EXPECT_TRUE(mapFile(fd, kFileSize, "mapped.bin", map));
  }
  ~MappedFixture() {
    unmapFile(map);
    close(fd);
  }
};

TEST(MappedFile, ReadsInPlaceAndAShrunkFileReadsShort) {
  MappedFixture f;
  char last = 0;
  EXPECT_EQ(
      useMapped(f.map, 0, kFileSize, [&] { last = static_cast<char>(f.map.bytes[kFileSize - 1]); }),
      MapRead::kDone);
  EXPECT_EQ(last, 'z');
  releaseMappedPages(f.map, 0, kFileSize);
  ASSERT_EQ(truncate("mapped.bin", 65536), 0);
  EXPECT_EQ(
      useMapped(f.map, 0, kFileSize, [&] { last = static_cast<char>(f.map.bytes[kFileSize - 1]); }),
      MapRead::kShrunk);
  // Within what the file still holds, and again after a fault.
  EXPECT_EQ(useMapped(f.map, 0, 65536, [&] { last = static_cast<char>(f.map.bytes[100]); }),
            MapRead::kDone);
  EXPECT_EQ(last, 'x');
  MappedFile none;
  EXPECT_FALSE(mapFile(f.fd, 0, "mapped.bin", none));
  EXPECT_EQ(none.bytes, nullptr);
}

// The guard works on a worker thread too: its fault is that thread's
// short read, and the run's thread reads on.
TEST(MappedFile, AShrunkFileReadsShortOnAWorker) {
  MappedFixture f;
  ASSERT_EQ(truncate("mapped.bin", 65536), 0);
  MapRead onWorker[2] = {MapRead::kDone, MapRead::kDone};
  {
    WorkerLimit two(2);
    WorkerGroup workers;
    unsigned started = startWorkers(workers, 2, [&](unsigned i) {
      volatile char last = 0;
      onWorker[i] = useMapped(f.map, 0, kFileSize, [&] { last = f.map.bytes[kFileSize - 1]; });
    });
    ASSERT_EQ(started, 2u);
  }
  EXPECT_EQ(onWorker[0], MapRead::kShrunk);
  EXPECT_EQ(onWorker[1], MapRead::kShrunk);
  char first = 0;
  EXPECT_EQ(useMapped(f.map, 0, 65536, [&] { first = static_cast<char>(f.map.bytes[0]); }),
            MapRead::kDone);
  EXPECT_EQ(first, 'x');
}

TEST(MappedFileDeathTest, AFaultOutsideUseMappedIsTheFilesReadError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_RUN_EXIT(
      {
        MappedFixture f;
        if (truncate("mapped.bin", 0) != 0) exit(1);
        volatile unsigned char byte = f.map.bytes[kFileSize - 1];
        (void)byte;
        // The fault is the map's read error at its next use.
        if (useMapped(f.map, 0, 1, [] {}) == MapRead::kFailed) mappedReadFailed(f.map);
        exit(0);
      },
      testing::ExitedWithCode(255), "^Error reading mapped.bin\n$");
  // Whatever handled bus errors before does (the default: a crash; a
  // sanitizer's report), never the read error.
  auto notTheReadError = [](int status) {
    return !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 255);
  };
  EXPECT_RUN_EXIT(
      {
        MappedFixture f;
        raise(SIGBUS);
        exit(0);
      },
      notTheReadError, "");
}

}  // namespace
