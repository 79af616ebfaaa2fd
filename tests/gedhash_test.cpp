// The record index: hash values, index file names, the three files byte for
// byte, the rebuild decision, deletion, allocation failure, damaged files
// and bad GEDCOM input, through the built program where the run matters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/indexformat.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/memblock.h"
#include "support/test_support.h"

namespace {

std::string name20(const std::string& name) { return name + std::string(20 - name.size(), '\0'); }
std::string rinRecord(const std::string& name, int32_t offset) {
  return name20(name) + le32(offset);
}
std::string entry(const std::string& name, int32_t offset, int32_t next, int32_t number) {
  return name20(name) + le32(offset) + le32(next) + le32(number);
}

// A ".gdi" header with the given buckets set and every other bucket 0.
std::string header(const std::vector<std::pair<int, int32_t>>& buckets) {
  std::string bytes(65536, '\0');
  for (const auto& [bucket, value] : buckets) bytes.replace(4 * bucket, 4, le32(value));
  return bytes;
}

void setModified(const std::string& path, int64_t seconds, int64_t nanoseconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                              {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

int64_t modifiedNanoseconds(const std::string& path) {
  FileStatus status;
  EXPECT_TRUE(fileStatus(path, status)) << path;
  return status.mtimeSeconds * 1000000000 + status.mtimeNanoseconds;
}

TEST(Gedhash, WorkedHashValues) {
  struct Case {
    const char* name;
    int32_t hash;
    int32_t bucket;
  };
  const Case cases[] = {
      {"I1", 51697, 2545}, {"F1", 61305, 12153}, {"I123", 43857, 11089}, {"", 0, 0},
      {"T7B", 68081, 2545},  // shares the bucket of "I1"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hashName(c.name, strlen(c.name)), c.hash) << c.name;
    EXPECT_EQ(bucketOf(c.name), c.bucket) << c.name;
  }
  // Only the low 7 bits of a byte count, and the length is what is given.
  EXPECT_EQ(hashName("\xC9" "1", 2), 51697);
  EXPECT_EQ(hashName("I1xyz", 2), 51697);
}

TEST(Gedhash, IndexFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/Family.GED", "Family.gdi"}, {"C:\\GEN\\FAMILY.GED", "FAMILY.gdi"},
      {"C:FAMILY.GED", "FAMILY.gdi"},     {"FAMILY", "FAMILY.gdi"},
      {"a.b/c.d.ged", "c.d.gdi"},         {"dir.v2/family", "family.gdi"},
      {"../x\\y/z.ged", "z.gdi"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(indexFileName(path, ".gdi"), name) << path;
  EXPECT_EQ(indexFileName("a/F.ged", ".gdm"), "F.gdm");
}

// "I1" and "T7B" share bucket 2,545; the second "I1" is a duplicate.
const char* const kFixture =
    "0 HEAD\n"               //   0
    "1 CHAR ASCII\n"         //   8
    "0 @I1@ INDI\n"          //  22
    "1 NAME John /Smith/\n"  //  35
    "1 FAMS @F1@\n"          //  56
    "0 @F1@ FAM\n"           //  69
    "1 HUSB @I1@\n"          //  81
    "0 @T7B@ SOUR\n"         //  94
    "0 @I1@ INDI\n"          // 108
    "0 TRLR\n";

TEST(Gedhash, BuildWritesTheThreeFilesByteForByte) {
  TempDir dir;
  writeFile("Family.ged", crlf(kFixture));
  RunResult run = runPedigree({"Family.ged"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Indexing Family.ged\n"
                         "Error, Family.ged has two tags of the same name.\n"
                         "I1 found twice.  Ignoring second one.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(readFile("Family.gdr"), rinRecord("I1", 22) + rinRecord("I1", 108));
  EXPECT_EQ(readFile("Family.gdm"), rinRecord("F1", 69));
  EXPECT_EQ(readFile("Family.gdi"), header({{2545, 1}, {12153, 2}}) +
                                        entry("I1", 22, 65536 + 2 * 32, 1) +
                                        entry("F1", 69, 0, 1) + entry("T7B", 94, 0, 0));
}

TEST(Gedhash, LongNamesAreCutTheSameWayWhenIndexedAndLookedUp) {
  TempDir dir;
  RecordIndex index;
  std::string longName = "I" + std::string(25, '7');
  writeFile("long.ged", "0 @" + longName + "@ INDI\n1 NAME A /B/\n0 TRLR\n");
  ASSERT_EQ(indexStartup(index), 1);
  testing::internal::CaptureStdout();
  buildIndex(index, "long.ged");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cross-reference name " + longName + " cut to 19 characters\n");
  EXPECT_EQ(readFile("long.gdr"), rinRecord(longName.substr(0, 19), 0));
  openIndex(index, "long.ged");
  EXPECT_EQ(recordNumberOf(index, longName), 1);
  EXPECT_EQ(recordNumberOf(index, longName.substr(0, 19)), 1);
  EXPECT_EQ(recordNumberOf(index, longName.substr(0, 18)), 0);
  closeIndex(index, true);
}

TEST(Gedhash, LookupsByNameAndNumber) {
  TempDir dir;
  RecordIndex index;
  writeFile("Family.ged", crlf(kFixture));
  ASSERT_EQ(indexStartup(index), 1);
  testing::internal::CaptureStdout();
  buildIndex(index, "Family.ged");
  testing::internal::GetCapturedStdout();
  openIndex(index, "Family.ged");
  EXPECT_EQ(index.rinCount, 2);
  EXPECT_EQ(index.max_mrin, 1);
  constexpr GedcomOffset kUntouched = UINT32_MAX;
  GedcomOffset offset = kUntouched;
  EXPECT_EQ(findTag(index, "T7B", offset), 1);  // second entry of its chain
  EXPECT_EQ(offset, 94);
  EXPECT_EQ(recordNumberOf(index, "T7B"), 0);  // a source has no number
  EXPECT_EQ(recordNumberOf(index, "F1"), 1);
  EXPECT_EQ(recordNumberOf(index, "I2"), 0);
  EXPECT_EQ(findTag(index, "", offset), 0);
  struct Case {
    int (*lookup)(RecordIndex&, int32_t, GedcomOffset&);
    int32_t number;
    int found;
    GedcomOffset offset;
  };
  const Case cases[] = {{rinOffset, 1, 1, 22},          {rinOffset, 2, 1, 108},
                        {rinOffset, 3, 0, kUntouched},  {rinOffset, 0, 0, kUntouched},
                        {rinOffset, -5, 0, kUntouched}, {mrinOffset, 1, 1, 69},
                        {mrinOffset, 2, 0, kUntouched}};
  for (const Case& c : cases) {
    offset = kUntouched;
    EXPECT_EQ(c.lookup(index, c.number, offset), c.found) << c.number;
    EXPECT_EQ(offset, c.offset) << c.number;
  }
  closeIndex(index, false);
  EXPECT_TRUE(fileExists("Family.gdi"));
}

// More entries than the build holds in memory at once: chain links and
// repeated names reach entries already written to the file.  The ".gdi"
// is compared with the one the chain-walking build of the format makes,
// done here in memory; the lookups, many enough to have every chain
// listed in one pass, find each name's first record.
TEST(Gedhash, LargeIndexIsTheChainWalkingBuildsFile) {
  TempDir dir;
  const int kHeads = 300000;
  std::string text = "0 HEAD\n";
  std::vector<std::pair<std::string, int32_t>> heads;  // name, offset
  auto add = [&](const std::string& name, const char* kind) {
    heads.emplace_back(name, static_cast<int32_t>(text.size()));
    text += "0 @" + name + "@ " + kind + "\n1 NAME A /B/\n";
  };
  for (int k = 1; k <= kHeads; ++k) add('I' + std::to_string(k), k % 3 ? "INDI" : "FAM");
  add("I7", "INDI");       // long written out
  add("I299990", "FAM");   // still held
  writeFile("big.ged", text + "0 TRLR\n");

  std::string entries;
  std::vector<int32_t> last(16384, 0);  // byte offset of each chain's last entry
  std::string buckets(65536, '\0');
  std::map<std::string, int32_t> numbers;  // the first record's number
  std::string duplicates;
  int32_t rins = 0, mrins = 0;
  for (size_t i = 0; i < heads.size(); ++i) {
    const auto& [name, offset] = heads[i];
    bool family = text.compare(offset + name.size() + 5, 3, "FAM") == 0;
    int32_t number = family ? ++mrins : ++rins;
    if (numbers.count(name)) {
      duplicates += "Error, big.ged has two tags of the same name.\n" + name +
                    " found twice.  Ignoring second one.\n";
      continue;
    }
    numbers[name] = number;
    int32_t at = static_cast<int32_t>(65536 + entries.size());
    int bucket = bucketOf(name);
    if (last[bucket] == 0) {
      buckets.replace(4 * bucket, 4, le32(static_cast<int32_t>(entries.size() / 32 + 1)));
    } else {
      entries.replace(last[bucket] - 65536 + 24, 4, le32(at));
    }
    last[bucket] = at;
    entries += entry(name, offset, 0, number);
  }

  IndexOptions options;
  options.scanThreads = 2;
  WorkerLimit two(2);
  RecordIndex index(options);
  ASSERT_EQ(indexStartup(index), 1);
  testing::internal::CaptureStdout();
  buildIndex(index, "big.ged");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), duplicates);
  EXPECT_TRUE(readFile("big.gdi") == buckets + entries);
  openIndex(index, "big.ged");
  for (int k = 1; k <= kHeads + 10; k += 7) {
    std::string name = 'I' + std::to_string(k);
    EXPECT_EQ(recordNumberOf(index, name), k <= kHeads ? numbers[name] : 0) << name;
  }
  EXPECT_EQ(recordNumberOf(index, "I7"), numbers["I7"]);
  closeIndex(index, true);
}

TEST(Gedhash, CurrentIndexIsKeptAndATouchedGedcomFileIsIndexedAgain) {
  TempDir dir;
  writeFile("f.ged", kFixture);
  ASSERT_EQ(runPedigree({"f.ged"}, dir.path).status, 0);
  const int64_t t = 1700000000;
  struct Step {
    int64_t gedcomNanoseconds;  // the index files are all at t seconds
    bool rebuilt;
  };
  const Step steps[] = {{0, false}, {-1, false}, {1, true}};
  for (const Step& step : steps) {
    for (const char* name : {"f.gdi", "f.gdr", "f.gdm"}) setModified(name, t, 0);
    if (step.gedcomNanoseconds < 0) {
      setModified("f.ged", t - 1, 999999999);
    } else {
      setModified("f.ged", t, step.gedcomNanoseconds);
    }
    RunResult run = runPedigree({"f.ged"}, dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("found twice") != std::string::npos, step.rebuilt) << run.out;
    EXPECT_EQ(modifiedNanoseconds("f.gdi") != t * 1000000000, step.rebuilt);
  }
  // One missing index file is enough for a rebuild.
  for (const char* name : {"f.gdi", "f.gdr", "f.gdm"}) setModified(name, t, 0);
  setModified("f.ged", t - 10, 0);
  ASSERT_EQ(removeFile("f.gdm"), 0);
  EXPECT_NE(runPedigree({"f.ged"}, dir.path).out.find("found twice"), std::string::npos);
  EXPECT_EQ(readFile("f.gdm"), rinRecord("F1", 64));
}

TEST(Gedhash, OptionDRemovesTheIndexFiles) {
  TempDir dir;
  writeFile("f.ged", kFixture);
  RunResult run = runPedigree({"-d", "f.ged"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"f.ged", "pedigree.ndx", "pedigree.rpt"}));
}

TEST(GedhashDeathTest, BucketTableAllocationFailure) {
  // The report goes to standard output; it is sent to the error stream here
  // so that the death test sees it.
  auto failing = [](int allowed) {
    RecordIndex index;
    dup2(2, 1);
    indexShutdownCheck(index);  // no table held, whatever earlier tests did
    failAllocations("hashPointers", allowed);
    indexStartup(index);
  };
  EXPECT_RUN_EXIT(failing(0), testing::ExitedWithCode(255),
              "^Unable to allocate hashPointers\n;Heap dump from gedhash line 249\n"
              "Near heap [0-9]+\nOK - empty heap\n$");
  EXPECT_RUN_EXIT(failing(1), testing::ExitedWithCode(255),
              "^Unable to allocate hashPointers\n;Heap dump from gedhash line 249\n"
              "Near heap [0-9]+\n  USED block at 0x[0-9a-f]+ of size 0X8010\n"
              "OK - end of heap\n$");
}

TEST(GedhashDeathTest, OverwrittenGuardByte) {
  // The guard is the last byte of each half, just behind the spare bytes.
  auto overwrite = [](const char* tag) {
    RecordIndex index;
    indexShutdownCheck(index);
    indexStartup(index);
    for (const HeldBlock& block : heldBlocks()) {
      if (strcmp(block.tag, tag) == 0) {
        static_cast<char*>(const_cast<void*>(block.address))[32783] = 0;
      }
    }
    indexShutdownCheck(index);
    exit(0);
  };
  EXPECT_RUN_EXIT(overwrite("hashPointers1"), testing::ExitedWithCode(255),
              "^hashPointers1 corrupted\n$");
  EXPECT_RUN_EXIT(overwrite("hashPointers2"), testing::ExitedWithCode(255),
              "^hashPointers2 corrupted\n$");
  EXPECT_RUN_EXIT(overwrite("none"), testing::ExitedWithCode(0), "");
}

// A damaged ".gdi" ends the run at the lookup that meets the damage, never
// with a read outside the file or an endless chain.
TEST(GedhashDeathTest, DamagedIndexFile) {
  struct Case {
    const char* what;
    size_t at;        // byte of ".gdi" to overwrite
    std::string with;  // empty: cut the file at `at`
    const char* name;  // looked up
  };
  const int64_t firstEntry = 65536;
  const Case cases[] = {
      {"short header", 60000, "", "I1"},
      {"bucket beyond the file", 4 * 2545, le32(99), "I1"},
      {"negative bucket", 4 * 2545, le32(-3), "I1"},
      {"link outside the file", firstEntry + 24, le32(1 << 30), "T7B"},
      {"link between entries", firstEntry + 24, le32(65536 + 40), "T7B"},
      {"link into the header", firstEntry + 24, le32(100), "T7B"},
      {"chain loops", firstEntry + 24, le32(65536), "T7B"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile("Family.ged", crlf(kFixture));
    EXPECT_RUN_EXIT(
        {
          RecordIndex index;
          dup2(2, 1);
          indexStartup(index);
          buildIndex(index, "Family.ged");
          std::string gdi = readFile("Family.gdi");
          if (c.with.empty()) {
            gdi.resize(c.at);
          } else {
            gdi.replace(c.at, c.with.size(), c.with);
          }
          writeFile("Family.gdi", gdi);
          openIndex(index, "Family.ged");
          recordNumberOf(index, c.name);
          exit(0);
        },
        testing::ExitedWithCode(255), "Error reading index file Family.gdi\n$")
        << c.what;
  }
}

// Index files of odd shapes (from another program, or damaged): a name
// gives what the walk of its bucket's chain gives, the first entry of that
// name on the chain.  "I1" and "T7B" share bucket 2545, "F1" has 12153.
TEST(GedhashDeathTest, OddChainsAnswerAsTheirWalks) {
  const int32_t e1 = 65536, e2 = 65536 + 32, e3 = 65536 + 64;
  struct Case {
    const char* what;
    std::string gdi;
    int32_t i1, f1, t7b;  // recordNumberOf each; -1: the lookup ends the run
  } cases[] = {
      {"a name twice on its chain",
       header({{2545, 1}}) + entry("I1", 22, e2, 1) + entry("I1", 22, e3, 2) +
           entry("T7B", 69, 0, 3),
       1, 0, 3},
      {"a name on another bucket's chain",
       header({{12153, 1}}) + entry("I1", 22, e2, 1) + entry("F1", 69, 0, 2), 0, 2, 0},
      {"two chains joined", 
       header({{2545, 1}, {12153, 2}}) + entry("I1", 22, e3, 1) + entry("F1", 69, e3, 2) +
           entry("T7B", 69, 0, 3),
       1, 2, 3},
      {"a chain that loops behind its first name",
       header({{2545, 1}}) + entry("I1", 22, e1, 1), 1, 0, -1},
      {"a link backwards",
       header({{2545, 2}}) + entry("T7B", 22, 0, 4) + entry("I1", 22, e1, 1), 1, 0, 4},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    TempDir dir;
    writeFile("Family.ged", crlf(kFixture));
    writeFile("Family.gdi", c.gdi);
    writeFile("Family.gdr", rinRecord("I1", 22));
    writeFile("Family.gdm", rinRecord("F1", 69));
    for (const char* name : {"Family.gdi", "Family.gdr", "Family.gdm"}) {
      setModified(name, 4000000000, 0);
    }
    auto lookups = [&c] {
      RecordIndex index;
      dup2(2, 1);
      indexStartup(index);
      // Taken as they stand: no build decision, no sample of the entries.
      index.gdrFileName = "Family.gdr";
      index.gdmFileName = "Family.gdm";
      openIndex(index, "Family.ged");
      for (auto [name, want] : {std::pair{"I1", c.i1}, {"F1", c.f1}, {"T7B", c.t7b}}) {
        int32_t got = recordNumberOf(index, name);
        if (got != want) {
          fprintf(stderr, "%s gave %d\n", name, got);
          exit(1);
        }
      }
      exit(0);
    };
    bool ends = c.i1 < 0 || c.f1 < 0 || c.t7b < 0;
    if (ends) {
      EXPECT_RUN_EXIT(lookups(), testing::ExitedWithCode(255), "Error reading index file Family.gdi\n$")
          << c.what;
    } else {
      EXPECT_RUN_EXIT(lookups(), testing::ExitedWithCode(0), "") << c.what;
    }
  }
}

TEST(GedhashDeathTest, FullDiskRemovesTheIncompleteIndex) {
  TempDir dir;
  writeFile("f.ged", kFixture);
  EXPECT_RUN_EXIT(
      {
        RecordIndex index;
        dup2(2, 1);
        injectFileFault("f.gdr.$$$", false, 0, ENOSPC);
        indexStartup(index);
        buildIndex(index, "f.ged");
      },
      testing::ExitedWithCode(255), "Unable to write to f.gdr\n");
  EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"f.ged"}));
}

// Bad GEDCOM input: every case gets a clear result and an index that
// matches it.
TEST(Gedhash, BadInputs) {
  std::string random;
  uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1103515245 + 12345;
    random += static_cast<char>(state >> 23);
  }
  std::string utf16 = "\xFF\xFE";
  for (char c : crlf(kFixture)) utf16 += std::string{c, '\0'};
  struct Case {
    const char* what;
    std::string bytes;  // of "in.ged"; "missing" and "directory" make none
    int status;
    std::string out;  // expected in standard output
    std::string gdr;  // expected ".gdr" after a complete run
  };
  const Case cases[] = {
      {"missing", "", 255, "Unable to open in.ged\n", ""},
      {"directory", "", 255, "Unable to open in.ged\n", ""},
      // Indexed without an individual: there is nobody to chart.
      {"empty", "", 255, "Indexing in.ged\n", ""},
      {"random bytes", random, 255, "Indexing in.ged\n", "?"},
      // Read as its UTF-8 text (checked in the line reader's tests).
      {"UTF-16 little-endian", utf16, 0, "Indexing in.ged\n", "?"},
      {"CR-only", "0 HEAD\r0 @I1@ INDI\r1 NAME A\r0 @I2@ INDI\r0 TRLR\r", 0,
       "Indexing in.ged\n", rinRecord("I1", 7) + rinRecord("I2", 28)},
      {"one @ and an empty name", "0 @I1 INDI\n0 @@ INDI\n0 TRLR\n", 0, "Indexing in.ged\n",
       rinRecord("", 11)},
      {"level 99999 and no trailer", "99999 @I1@ INDI\n0 @I2@ INDI\n1 NAME A /B/\n1 BIRT", 0,
       "Indexing in.ged\n", rinRecord("I2", 16)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.what == std::string("directory")) {
      mkdir("in.ged", 0755);
    } else if (c.what != std::string("missing")) {
      writeFile("in.ged", c.bytes);
    }
    RunResult run = runPedigree({"in.ged"}, dir.path);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.what << "\n" << run.out;
    if (c.out != "Indexing in.ged\n") {
      EXPECT_FALSE(fileExists("in.gdi")) << c.what;
    } else if (c.gdr != "?") {
      EXPECT_EQ(readFile("in.gdr"), c.gdr) << c.what;
      if (c.gdr.empty()) {
        EXPECT_EQ(readFile("in.gdi"), std::string(65536, '\0')) << c.what;
      }
    }
  }
}

// GEDCOM offsets are unsigned 32-bit fields: those of 2 GiB and more keep
// their top bit, and every value decodes as it was written.
TEST(Gedhash, GedcomOffsetsRoundTripUnsigned) {
  const std::pair<GedcomOffset, std::string> cases[] = {
      {GedcomOffset{INT32_MAX}, std::string("\xFF\xFF\xFF\x7F", 4)},
      {GedcomOffset{1} << 31, std::string("\0\0\0\x80", 4)},
      {GedcomOffset{UINT32_MAX}, std::string("\xFF\xFF\xFF\xFF", 4)},
  };
  for (const auto& [offset, stored] : cases) {
    unsigned char record[kEntrySize] = {};
    encodeRinRecord("I1", 2, offset, record);
    const std::string bytes(reinterpret_cast<const char*>(record), kRinRecordSize);
    EXPECT_EQ(bytes, name20("I1") + stored) << offset;
    EXPECT_EQ(decodeRinOffset(record), offset);
    EXPECT_EQ(decodeEntry(record).offset, offset);
  }
}

// A GEDCOM file with a hole: its first records, then NUL bytes that take
// no disk up to `at`, where the rest begins.
void writeSparseGedcom(const std::string& path, const std::string& first, int64_t at,
                       const std::string& rest) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), at), static_cast<ssize_t>(rest.size()));
  close(fd);
}

// The records before the hole end with a note, which no chart reads: the
// hole is its last line.
const std::string kBeforeTheHole =
    "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Near /Start/\n1 FAMC @F1@\n0 @N1@ NOTE\n";

// A record that begins at 2 GiB, the first offset with the field's top bit
// set, is indexed, found, charted and taken from the current index by the
// next run; one that begins at 4 GiB is refused, and no index is left.
TEST(Gedhash, RecordsBeyondTwoGiBAreChartedAndBeyondFourGiBRefused) {
  {
    TempDir dir;
    const int64_t at = int64_t{1} << 31;
    writeSparseGedcom("big.ged", kBeforeTheHole, at - 1,
                      "\n0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n0 @I2@ INDI\n1 NAME Far /Away/\n"
                      "1 FAMS @F1@\n0 TRLR\n");
    RunResult built = runPedigree({"big.ged"}, dir.path);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(readFile("big.gdm"), name20("F1") + std::string("\0\0\0\x80", 4));
    const std::string report = readFile("pedigree.rpt");
    EXPECT_NE(report.find("2 -Far Away-2"), std::string::npos) << report;
    EXPECT_NE(readFile("pedigree.ndx").find("Away Far"), std::string::npos);
    RunResult current = runPedigree({"big.ged"}, dir.path);
    EXPECT_EQ(current.status, 0) << current.err;
    EXPECT_EQ(current.out.find("do not match"), std::string::npos) << current.out;
    EXPECT_EQ(readFile("pedigree.rpt"), report);
  }
  TempDir dir;
  writeSparseGedcom("big.ged", kBeforeTheHole, (int64_t{1} << 32) - 1,
                    "\n0 @I2@ INDI\n1 NAME Far /Away/\n0 TRLR\n");
  RunResult refused = runPedigree({"big.ged"}, dir.path);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, "Unable to index big.ged: records beyond 4 GiB do not fit the index\n");
  EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"big.ged"}));
}

}  // namespace
