// The external sort: record reading, run cutting, merge order, repeated
// records, large inputs, and every failure with its message and the
// removal of the run files.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/faults.h"
#include "platform/files.h"
#include "platform/endrun.h"
#include "platform/memblock.h"
#include "platform/stream.h"
#include "sort/fsort.h"
#include "sort/sortkeys.h"
#include "sort/tempdir.h"
#include "support/test_support.h"

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Every record written by the sort, with the base name of its file.
std::vector<std::pair<std::string, std::string>> writes;

int loggingWrite(Stream* s, const char* record) {
  const std::string& path = streamName(s);
  writes.emplace_back(path.substr(path.rfind('/') + 1), record);
  return writeTextLine(s, record);
}

// The files written, in order, each once.
std::vector<std::string> filesWritten() {
  std::vector<std::string> files;
  for (const auto& w : writes) {
    if (files.empty() || files.back() != w.first) files.push_back(w.first);
  }
  return files;
}

std::vector<std::string> recordsWrittenTo(const std::string& file) {
  std::vector<std::string> records;
  for (const auto& w : writes) {
    if (w.first == file) records.push_back(w.second);
  }
  return records;
}

// Orders records by their first byte only, so the rest shows where an
// equal record came from.
int compareFirstByte(const char* a, const char* b) {
  return static_cast<unsigned char>(a[0]) - static_cast<unsigned char>(b[0]);
}

// A whole sort of spec, by a sort of its own.
int sortOnce(const SortSpec& spec) {
  NameSort sort(spec);
  return sortFile(sort);
}

std::string errorLine(int err) {
  return "Error = " + std::to_string(err) + "  " + strerror(err) + "\n";
}

// Every sort runs in a fresh directory with TMP naming its subdirectory
// "tmp", which must be empty again whenever a sort has ended.
class SortTest : public ::testing::Test {
 protected:
  SortTest() {
    mkdir(tmp.c_str(), 0755);
    const char* old = getenv("TMP");
    if (old) savedTmp = old;
    hadTmp = old != nullptr;
    setenv("TMP", tmp.c_str(), 1);
    writes.clear();
  }
  ~SortTest() override {
    if (hadTmp) {
      setenv("TMP", savedTmp.c_str(), 1);
    } else {
      unsetenv("TMP");
    }
    failAllocations(nullptr);
  }

  static SortSpec spec(const char* output = "out.txt") {
    SortSpec s;
    sortInitSpec(s);
    strcpy(s.inputName, "in.txt");
    strcpy(s.outputName, output);
    return s;
  }

  // Sorts input (as written to disk) and returns the output as on disk;
  // runs and runFilesMade tell how.
  std::string sortText(const std::string& input, const SortSpec& s) {
    writeFile("in.txt", input);
    NameSort sort(s);
    EXPECT_EQ(sortFile(sort), 0);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{}) << "run files left behind";
    runs = sort.runsWritten;
    runFilesMade = !sort.directory.tempPrefix.empty();
    return readFile("out.txt");
  }

  int runs = 0;
  bool runFilesMade = false;

  TempDir dir;
  std::string tmp = dir.file("tmp");
  std::string savedTmp;
  bool hadTmp = false;
};

TEST(SortHooks, CompareExactOrdersUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"A", "B", -1}, {"B", "a", -1}, {"a", "a", 0},     {"Smith", "Smithson", -1},
      {"", "a", -1},  {"b", "a", 1},  {"\xe9", "z", 1},  {"_", "a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareExact(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareExact(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// The sort compares records through key prefixes and words of eight
// bytes: every pair must come out as the hook says, also for the bytes
// next to the letters, letters with the high bit set, and differences on
// either side of the prefix and of a word.
TEST(SortHooks, KeyedComparisonsAgreeWithTheHooks) {
  const char bytes[] = {'@', 'A', 'M', 'Z', '[', '`', 'a', 'z', '{', '_', ' ',
                        '\xc1', '\xda', '\xe1', '\x80', '\xff'};
  std::vector<std::string> records = {"", "a", "A"};
  for (size_t at : {0, 7, 8, 15, 16, 17, 23, 24, 30}) {
    for (char b : bytes) {
      std::string base = "Smithson-Anderson, John Q 123456";
      for (size_t length : {at + 1, base.size()}) {
        std::string r = base.substr(0, length);
        r[at] = b;
        records.push_back(r);
        for (char& c : r) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        records.push_back(r);
      }
    }
  }
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (CompareHook hook : {compareNoCase, compareExact}) {
    const KeyForm form = keyFormOf(hook);
    for (const std::string& a : records) {
      for (const std::string& b : records) {
        RunRecord x = keyedRecord(form, a.c_str(), static_cast<uint32_t>(a.size()));
        RunRecord y = keyedRecord(form, b.c_str(), static_cast<uint32_t>(b.size()));
        ASSERT_EQ(sign(compareRunRecords(form, hook, x, y)), sign(hook(a.c_str(), b.c_str())))
            << a << " vs " << b;
        ASSERT_EQ(repeatsRecord(form, compareExact, x, y), a == b) << a << " vs " << b;
      }
    }
  }
}

TEST(SortHooks, ReadTextLineSplitsLongLines) {
  struct Case {
    std::string input;
    int room;
    std::vector<std::pair<int, std::string>> records;  // count returned, record
  } cases[] = {
      {std::string(200, 'x') + "\r\n", 134, {{133, std::string(133, 'x')}, {68, std::string(67, 'x')}}},
      {"last line without end", 134, {{21, "last line without end"}}},
      {"one\r\ntwo\n\r\n", 134, {{4, "one"}, {4, "two"}, {1, ""}}},
      {"abcdef\n", 4, {{3, "abc"}, {3, "def"}, {1, ""}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile("lines.txt", c.input);
    Stream* s = streamOpen("lines.txt", "r");
    ASSERT_NE(s, nullptr);
    std::vector<std::pair<int, std::string>> got;
    char place[kMaxRecordLength];
    int n;
    while ((n = readTextLine(s, place, c.room)) > 0) got.emplace_back(n, place);
    streamClose(s);
    EXPECT_EQ(got, c.records) << c.input;
  }
}

TEST(SortHooks, RunFileNamesAreHexNumbers) {
  TempDir base;
  setenv("TMP", base.path.c_str(), 1);
  SortDirectory directory;
  sortTempPrefix(directory);
  std::string first = runFileName(directory, 0);
  std::string prefix = first.substr(0, first.size() - strlen("0.TMP"));
  EXPECT_EQ(prefix.rfind(base.path + "/sort", 0), 0u);
  std::pair<int, const char*> cases[] = {
      {0, "0.TMP"}, {9, "9.TMP"}, {10, "a.TMP"}, {15, "f.TMP"}, {16, "10.TMP"}, {26, "1a.TMP"},
  };
  for (const auto& [run, name] : cases) EXPECT_EQ(runFileName(directory, run), prefix + name);
  removeSortDirectory(directory);
  unsetenv("TMP");
}

TEST_F(SortTest, SortsExactByDefault) {
  EXPECT_EQ(sortText("b\r\nA\r\na\nB\r\nc", spec()), crlf("A\nB\na\nb\nc\n"));
}

// A run holds capacity - 1 records; the runs written must be exactly the
// ones needed, also when the input ends right after a run was cut.
TEST_F(SortTest, CutsRunsByPointerCapacity) {
  struct Case {
    int records;
    int capacity;
    int runs;
  } cases[] = {{0, 3, 0}, {1, 3, 1}, {2, 3, 1}, {4, 3, 2}, {5, 3, 3}, {7, 2, 7}};
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (int i = c.records; i > 0; --i) lines.push_back("line " + std::to_string(i));
    SortSpec s = spec();
    s.pointerLimit = c.capacity;
    std::string out = sortText(joinLines(lines), s);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(out, crlf(joinLines(lines))) << c.records << " records";
    EXPECT_EQ(runs, c.runs) << c.records << " records";
  }
}

// With one record per run the order of equal records shows the order of
// the merges: runs 0 to 4 merge as 0+1 -> 5, 2+3 -> 6, 4+5 -> 7, 6+7 -> 8,
// and each merge takes equal records from its first input first.  The runs
// are merged in one pass in that same order, writing no merged file; past
// 64 runs, groups of 64 are merged first into the next free run files (70
// runs: S46 and S47).
TEST_F(SortTest, MergesInThePairwiseOrder) {
  auto runFiles = [](int from, int to) {
    std::vector<std::string> names;
    char name[16];
    for (int run = from; run < to; ++run) {
      snprintf(name, sizeof name, "S%x.TMP", run);
      names.push_back(name);
    }
    return names;
  };
  auto keys = [](std::vector<int> order) {
    std::vector<std::string> names;
    for (int k : order) names.push_back('k' + std::to_string(k));
    return names;
  };
  std::vector<int> seventeen;
  for (int k = 2; k <= 16; ++k) seventeen.push_back(k);
  seventeen.push_back(0);
  seventeen.push_back(1);
  // The pairwise merges themselves, of runs whose records are all equal.
  auto pairwiseOrder = [](int runs) {
    std::vector<std::vector<int>> files;
    for (int run = 0; run < runs; ++run) files.push_back({run});
    size_t first = 0;
    for (; first + 1 < files.size(); first += 2) {
      std::vector<int> merged = files[first];
      merged.insert(merged.end(), files[first + 1].begin(), files[first + 1].end());
      files.push_back(merged);
    }
    return files[first];
  };
  std::vector<std::string> seventyFiles = runFiles(0, 70);
  seventyFiles.push_back("S46.TMP");
  seventyFiles.push_back("S47.TMP");
  struct Case {
    int runs;
    std::vector<std::string> output;
    std::vector<std::string> files;  // besides out.txt
  } cases[] = {
      {1, keys({0}), runFiles(0, 1)},
      {2, keys({0, 1}), runFiles(0, 2)},
      {5, keys({2, 3, 4, 0, 1}), runFiles(0, 5)},
      {17, keys(seventeen), runFiles(0, 17)},
      {70, keys(pairwiseOrder(70)), seventyFiles},
  };
  for (Case& c : cases) {
    writes.clear();
    std::vector<std::string> lines;
    for (int i = 0; i < c.runs; ++i) lines.push_back('k' + std::to_string(i));
    SortSpec s = spec();
    s.compare = compareFirstByte;
    s.writeRecord = loggingWrite;
    s.pointerLimit = 2;
    EXPECT_EQ(sortText(joinLines(lines), s), crlf(joinLines(c.output))) << c.runs << " runs";
    c.files.push_back("out.txt");
    EXPECT_EQ(filesWritten(), c.files) << c.runs << " runs";
  }
}

TEST_F(SortTest, UniqueDropsRepeatsInRunAndFinalCopy) {
  SortSpec s = spec();
  s.unique = 1;
  s.writeRecord = loggingWrite;
  // One run: the repeat goes already when the run is written; a line that
  // differs only in case is no repeat for compareExact.
  EXPECT_EQ(sortText("b\na\nb\nB\n", s), crlf("B\na\nb\n"));
  EXPECT_EQ(recordsWrittenTo("S0.TMP"), (std::vector<std::string>{"B", "a", "b"}));

  // Three runs of one record: the two b's meet only when the runs are
  // merged, and the output has one.
  writes.clear();
  s.pointerLimit = 2;
  EXPECT_EQ(sortText("b\na\nb\n", s), crlf("a\nb\n"));
  EXPECT_EQ(recordsWrittenTo("S2.TMP"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(recordsWrittenTo("out.txt"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SortTest, EmptyOutputNameWritesStandardOutput) {
  writeFile("in.txt", "b\na\n");
  SortSpec s = spec("");
  testing::internal::CaptureStdout();
  sortOnce(s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nb\n");
  EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

// Inputs larger than memory: the output is the sorted input.  Long lines
// fill the string buffers (9 buffers of 836 lines of 75 characters and a
// last one of 835), short ones the 9999 record pointers; one string buffer
// holds 835 long lines.
TEST_F(SortTest, SortsInputsNeedingSeveralRuns) {
  struct Case {
    int lines;
    int length;
    int stringBuffers;  // 0: as many as can be had
    int runs;
  } cases[] = {{25078, 75, 0, 4}, {25000, 5, 0, 3}, {1671, 75, 1, 3}};
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    unsigned seed = 12345;
    for (int i = 0; i < c.lines; ++i) {
      std::string line(c.length, ' ');
      for (char& ch : line) {
        seed = seed * 1103515245u + 12345u;
        ch = static_cast<char>('A' + (seed >> 16) % 58);  // letters and a few punctuation marks
      }
      lines.push_back(line);
    }
    if (c.stringBuffers) failAllocations("stringBuf", c.stringBuffers);
    std::string out = sortText(joinLines(lines), spec());
    failAllocations(nullptr);
    std::sort(lines.begin(), lines.end());
    EXPECT_TRUE(out == crlf(joinLines(lines))) << c.lines << " lines are not sorted";
    EXPECT_EQ(runs, c.runs) << c.lines << " lines";
  }
}

// A small input takes memory of its own size: one string buffer and the
// pointers for the records it can hold, at most the usual number.  Up to
// the largest input so sized (21,705 bytes of records of one byte), it
// gives the runs the usual memory gives; a larger input gets the usual
// memory.
TEST_F(SortTest, SmallInputsTakeMemoryOfTheirSize) {
  std::vector<std::string> lines;  // 214 lines of 101 bytes: 21,614
  for (int i = 0; i < 214; ++i) lines.push_back(std::string(100, static_cast<char>('z' - i % 26)));
  const std::string unsorted = joinLines(lines);
  std::sort(lines.begin(), lines.end());
  struct Case {
    std::string input;
    std::string output;
    size_t mostBytes;  // held by the sort after sortAllocate, more than half of it
    int runs;
  } cases[] = {
      {"b\na\nc\n", "a\nb\nc\n", 1000, 1},
      {std::string(9998, '\n'), std::string(9998, '\n'), 120000, 1},
      {unsorted, joinLines(lines), 150000, 1},
      {std::string(21706, '\n'), std::string(21706, '\n'), 800000, 3},  // 9999 records a run
  };
  for (const Case& c : cases) {
    writeFile("in.txt", c.input);
    NameSort sort(spec());
    sortTempPrefix(sort.directory);
    sortAllocate(sort);
    size_t bytes = 0;
    for (const HeldBlock& block : heldBlocks()) bytes += block.size;
    EXPECT_LE(bytes, c.mostBytes) << c.input.size() << " bytes";
    EXPECT_GT(bytes, c.mostBytes / 2) << c.input.size() << " bytes";
    sortPass(sort);
    EXPECT_EQ(sort.runsWritten, c.runs) << c.input.size() << " bytes";
    mergePasses(sort);
    sortRelease(sort);
    removeSortDirectory(sort.directory);
    EXPECT_TRUE(readFile("out.txt") == crlf(c.output)) << c.input.size() << " bytes";
  }
  EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

// Runs kept in memory give the output of run files: equal keys (case
// variants, repeats) in the same order, the empty record that a record
// filling a read leaves behind, and the same runs when the memory runs out
// part way and the runs held so far go to their files; sorted on the
// run's thread alone or on up to eight threads.
TEST_F(SortTest, RunsHeldInMemoryGiveTheOutputOfRunFiles) {
  std::vector<std::string> lines;
  unsigned seed = 99;
  auto next = [&seed](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  const char* const names[] = {"smith", "Smith", "SMITH", "smithson", "Smit", "_smith"};
  for (int i = 0; i < 3000; ++i) {
    std::string line = std::string(names[next(6)]) + " " + std::to_string(next(40));
    if (next(50) == 0) line += std::string(133 + next(3) - line.size(), 'x');  // fills a read
    lines.push_back(line);
  }
  const std::string input = joinLines(lines);
  WorkerLimit eight(8);
  struct Case {
    int capacity;     // 0: the usual
    uint32_t memory;  // memoryForRuns
    bool held;        // no run file made
  } cases[] = {{0, 1u << 20, true}, {200, 1u << 20, true}, {200, 40000, false}, {40, 1u << 20, false}};
  for (uint16_t unique : {0, 1}) {
    for (CompareHook compare : {compareNoCase, compareExact}) {
      SortSpec files = spec();
      files.unique = unique;
      files.compare = compare;
      for (const Case& c : cases) {
        files.pointerLimit = c.capacity;
        std::string expected = sortText(input, files);
        const int fileRuns = runs;
        for (unsigned threads : {1u, 8u}) {
          SortSpec held = files;
          held.memoryForRuns = c.memory;
          held.sortThreads = threads;
          EXPECT_TRUE(sortText(input, held) == expected)
              << c.capacity << " " << c.memory << " " << threads << " threads";
          EXPECT_EQ(runs, fileRuns);
          EXPECT_EQ(runFilesMade, !c.held) << "run files made";
        }
      }
    }
  }
}

// An input that the memory for runs holds whole is sorted at once, and
// gives the output of runs merged, line ends, zero bytes, Ctrl-Z and
// repeats included; with records that compare equal but differ (case
// variants) or fill a read, the runs are made as ever.
TEST_F(SortTest, AnInputSortedWholeGivesTheOutputOfRuns) {
  std::string plain;
  unsigned seed = 7;
  auto next = [&seed](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (int i = 0; i < 2000; ++i) {
    // Shared beginnings longer than a key prefix, and repeats.
    plain += "Northridge Fenora Tamwen " + std::to_string(next(700)) + (next(9) ? "\r\n" : "\n");
  }
  plain += std::string("zero\0byte\n", 10) + "lone\rcr\r\r\n_under\nZ\nlast";
  struct Case {
    const char* what;
    std::string input;
    bool wholeNoCase, wholeExact;  // sorted at once
  } cases[] = {
      {"plain", plain, true, true},
      {"ended by Ctrl-Z", plain + "\nafter\x1a" + "gone\n", true, true},
      {"case variants", plain + "\nnorthridge fenora tamwen 5\n", false, true},
      {"a record filling a read", plain + "\n" + std::string(140, 'q') + "\n", false, false},
  };
  for (uint16_t unique : {0, 1}) {
    for (CompareHook compare : {compareNoCase, compareExact}) {
      for (const Case& c : cases) {
        const bool whole = compare == compareNoCase ? c.wholeNoCase : c.wholeExact;
        SortSpec usual = spec();
        usual.unique = unique;
        usual.compare = compare;
        const std::string expected = sortText(c.input, usual);
        SortSpec inMemory = usual;
        inMemory.memoryForRuns = 1u << 20;
        EXPECT_TRUE(sortText(c.input, inMemory) == expected) << c.what << " " << unique;
        EXPECT_EQ(runs == 0, whole) << c.what;
        if (whole) {
          // The order of many runs merged, too.
          usual.pointerLimit = 50;
          EXPECT_TRUE(sortText(c.input, usual) == expected) << c.what << " " << unique;
        }
      }
    }
  }
}

// Two sorts live side by side, each with its memory, its runs and its
// private directory: one sorts whole while the other waits between its
// sort pass and its merge.
TEST_F(SortTest, TwoSortsKeepApart) {
  writeFile("a.txt", "c\nb\na\nd\n");
  writeFile("b.txt", "z\ny\nx\n");
  SortSpec a = spec("a.out");
  strcpy(a.inputName, "a.txt");
  a.pointerLimit = 2;
  SortSpec b = spec("b.out");
  strcpy(b.inputName, "b.txt");
  b.pointerLimit = 3;
  {
    NameSort first(a);
    NameSort second(b);
    sortTempPrefix(first.directory);
    sortAllocate(first);
    sortPass(first);
    EXPECT_EQ(sortFile(second), 0);
    EXPECT_EQ(second.runsWritten, 2);
    EXPECT_EQ(readFile("b.out"), crlf("x\ny\nz\n"));
    ASSERT_EQ(listDir(tmp).size(), 1u);  // the first one's directory
    EXPECT_EQ(listDir(tmp + "/" + listDir(tmp)[0]).size(), 4u);
    mergePasses(first);
    sortRelease(first);
    EXPECT_EQ(first.runsWritten, 4);
    EXPECT_EQ(readFile("a.out"), crlf("a\nb\nc\nd\n"));
  }
  EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

// A failure part way through the sort pass unwinds through the sort's
// owner: the threads sorting held runs are joined before the memory they
// use goes, and the private directory goes with the runs in it, whether
// the runs were all held or had gone to their files.
TEST_F(SortTest, FailureUnwindsThroughTheSort) {
  std::string input;
  for (int i = 0; i < 80000; ++i) input += "line " + std::to_string(i * 7919 % 80000) + "\n";
  writeFile("in.txt", input);
  WorkerLimit eight(8);
  for (uint32_t memory : {16u << 20, 1u << 20}) {
    SortSpec s = spec();
    s.memoryForRuns = memory;
    s.sortThreads = 8;
    injectFileFault("in.txt", true, 600000, EIO);
    testing::internal::CaptureStderr();
    EXPECT_THROW(sortOnce(s), RunEnd) << memory;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading in.txt\n") << memory;
    injectFileFault("", true, 0, 0);
    closeAllStreams();
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{}) << memory;
    EXPECT_FALSE(fileExists("out.txt")) << memory;
  }
}

// A sort that fails ends the run with 255 and removes its private
// directory with whatever run files it held.
using SortDeathTest = SortTest;

TEST_F(SortDeathTest, AllocationFailuresEndTheRun) {
  struct Case {
    const char* tag;
    std::string message;
  } cases[] = {
      {"strPtrs", "Unable to allocate pointer buf for 806 bytes, 200 lines\n" + errorLine(ENOMEM)},
      {"readBuf1", "Unable to allocate readBuf1 of 134 bytes" + errorLine(ENOMEM)},
      {"readBuf2", "Unable to allocate readBuf2 of 134 bytes" + errorLine(ENOMEM)},
      {"stringBuf", "Unable to allocate string buf of 31901 bytes" + errorLine(ENOMEM)},
  };
  writeFile("in.txt", "a\n");
  for (const Case& c : cases) {
    SortSpec s = spec();
    testing::Matcher<const std::string&> expected = StartsWith(c.message);
    if (strcmp(c.tag, "strPtrs") == 0) {  // the heap report follows its message
      expected = AllOf(StartsWith(c.message), HasSubstr("Heap dump from fsort line 973\n"));
    }
    EXPECT_RUN_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);  // the heap report goes to standard output
          failAllocations(c.tag);
          sortOnce(s);
        },
        ExitedWithCode(255), expected)
        << c.tag;
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{}) << c.tag;
  }
}

TEST_F(SortDeathTest, FilesThatCannotBeOpenedEndTheRun) {
  writeFile("in.txt", "a\n");
  SortSpec missingInput = spec();
  strcpy(missingInput.inputName, "missing.txt");
  EXPECT_RUN_EXIT(sortOnce(missingInput), ExitedWithCode(255),
              "^Unable to open missing.txt\n" + errorLine(ENOENT) + "$");
  SortSpec missingDirectory = spec("nodir/out.txt");
  EXPECT_RUN_EXIT(sortOnce(missingDirectory), ExitedWithCode(255),
              "^Unable to open nodir/out.txt\n" + errorLine(ENOENT) + "$");
  EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

// A full disk: the output, or a run file when files may not grow past a
// few bytes.
TEST_F(SortDeathTest, WriteFailuresEndTheRun) {
  writeFile("in.txt", std::string(3000, 'x') + "\n" + std::string(3000, 'y') + "\n");
  SortSpec full = spec("full.txt");
  EXPECT_RUN_EXIT(
      {
        injectFileFault("full.txt", false, 0, ENOSPC);
        sortOnce(full);
      },
      ExitedWithCode(255), "^Unable to write to full.txt\n$");
  SortSpec s = spec();
  EXPECT_RUN_EXIT(
      {
        limitFileSize(1000);
        sortOnce(s);
      },
      ExitedWithCode(255), "^Unable to write to .*/sort[^/]{6}/S0\\.TMP\n$");
  EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

// A record reader that overruns the first string buffer onto its guard:
// its first record lies at the start of that buffer.
int overrunningRead(Stream* s, char* place, int room) {
  static bool overrun = false;
  int n = readTextLine(s, place, room);
  if (n > 0 && !overrun) place[65535 - 2 * room] = 'X';
  overrun = true;
  return n;
}

TEST_F(SortDeathTest, OverwrittenStringBufferGuardEndsTheRun) {
  writeFile("in.txt", "a\n");
  SortSpec s = spec();
  s.readRecord = overrunningRead;
  EXPECT_RUN_EXIT(sortOnce(s), ExitedWithCode(255), "^failed sanity test 4 in buf 0\n$");
  EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

}  // namespace
