// Lookups by name in a large index: the chains listed in one pass over the
// mapped file, by a few threads, answer as the same index read through its
// stream, and as its records were written, for names held whole (up to 7
// bytes) and names held by their hash; the prepared lookups, from other
// threads, answer as the charting thread's.  Two indexes open at once
// answer each for its own file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gedcom/gedhash.h"
#include "gedcom/records.h"
#include "platform/faults.h"
#include "support/test_support.h"

namespace {

struct Answer {
  int found;
  GedcomOffset offset;
  int32_t number;
  bool operator==(const Answer&) const = default;
};

// The lookups' answers, before the lookups are prepared (the chains walked
// one by one, then listed once the walks have read enough of them) or
// after; and whether the prepared lookups, asked from four threads at
// once, give rinOf's and mrinOf's.
std::vector<Answer> lookUp(RecordIndex& index, const std::vector<std::string>& names,
                           bool prepareFirst) {
  openIndex(index, "big.ged");
  std::vector<Answer> answers;
  auto answerAll = [&] {
    for (const std::string& name : names) {
      Answer a{0, UINT32_MAX, -1};
      a.found = findTag(index, name, a.offset);
      a.number = recordNumberOf(index, name);
      answers.push_back(a);
    }
  };
  if (!prepareFirst) answerAll();
  EXPECT_TRUE(prepareLookups(index));
  if (prepareFirst) answerAll();
  const RecordIndex& prepared = index;
  std::vector<int32_t> shared(2 * names.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < names.size(); i += 4) {
        shared[2 * i] = preparedRinOf(prepared, names[i]);
        shared[2 * i + 1] = preparedMrinOf(prepared, names[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(shared[2 * i], rinOf(index, names[i])) << names[i];
    EXPECT_EQ(shared[2 * i + 1], mrinOf(index, names[i])) << names[i];
  }
  closeIndex(index, false);
  return answers;
}

TEST(GedLookup, ListedChainsAnswerAsTheFileAndItsStream) {
  TempDir dir;
  const int kHeads = 300000;
  std::string text = "0 HEAD\n";
  std::map<std::string, Answer> written;  // the first record of each name
  std::vector<std::string> names;
  int32_t rins = 0;
  auto add = [&](const std::string& name) {
    GedcomOffset offset = static_cast<GedcomOffset>(text.size());
    text += "0 @" + name + "@ INDI\n";
    ++rins;
    if (written.emplace(name, Answer{1, offset, rins}).second) names.push_back(name);
  };
  for (int k = 1; k <= kHeads; ++k) {
    // 2 to 7 bytes, 8 bytes, and 13 bytes; one name in a hundred twice.
    if (k % 3 == 0) {
      add('P' + std::to_string(1000000 + k));
    } else if (k % 3 == 1) {
      add('I' + std::to_string(k));
    } else {
      add("PERSON" + std::to_string(1000000 + k));
    }
    if (k % 100 == 0) add(names[names.size() / 2]);
  }
  writeFile("big.ged", text + "0 TRLR\n");
  for (const char* absent : {"I0", "PERSON0000000", "P1", "", "NOSUCHNAME123456789"}) {
    names.push_back(absent);
    written[absent] = Answer{0, UINT32_MAX, 0};
  }

  RecordIndex index;
  ASSERT_EQ(indexStartup(index), 1);
  testing::internal::CaptureStdout();
  buildIndex(index, "big.ged");
  testing::internal::GetCapturedStdout();
  // Mapped, read through the streams, and mapped but watched by a fault
  // whose budget never runs out; each with the lookups prepared first and
  // with the chains walked (in place where mapped) until they are listed.
  struct Way {
    const char* what;
    bool map;
    bool watched;
    bool prepareFirst;
  };
  const Way ways[] = {
      {"mapped", true, false, true},   {"mapped, walked", true, false, false},
      {"streamed", false, false, true}, {"streamed, walked", false, false, false},
      {"watched", true, true, true},   {"watched, walked", true, true, false},
  };
  for (const Way& way : ways) {
    index.options.mapFiles = way.map;
    if (way.watched) injectFileFault("big.gdi", true, INT64_MAX, EIO);
    std::vector<Answer> answers = lookUp(index, names, way.prepareFirst);
    injectFileFault("", true, 0, 0);
    ASSERT_EQ(answers.size(), names.size()) << way.what;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(answers[i], written[names[i]]) << way.what << " " << names[i];
    }
  }
}

// Index files cut short under the open index: the lookups that read in
// place what is gone end the run as a failed read, as those reading
// through the streams do; the records left are still found.
TEST(GedLookupDeathTest, FilesCutShortUnderTheOpenIndex) {
  TempDir dir;
  std::string text = "0 HEAD\n";
  for (int k = 1; k <= 4000; ++k) {
    text += "0 @I" + std::to_string(k) + "@ INDI\n1 FAMS @F" + std::to_string(k) + "@\n";
    text += "0 @F" + std::to_string(k) + "@ FAM\n1 HUSB @I" + std::to_string(k) + "@\n";
  }
  writeFile("cut.ged", text + "0 TRLR\n");
  struct Case {
    const char* file;
    int64_t keep;
    std::function<void(RecordIndex&)> use;
    const char* message;
  };
  const Case cases[] = {
      {"cut.gdr", 24 * 1000,
       [](RecordIndex& index) {
         GedcomOffset offset = 0;
         if (rinOffset(index, 1000, offset) != 1) exit(1);
         rinOffset(index, 3000, offset);
       },
       "Unable to read to rin file cut.gdr\n"},
      {"cut.gdm", 24 * 1000,
       [](RecordIndex& index) {
         if (mrinOf(index, "F1000") != 1000) exit(1);
         mrinOf(index, "F3000");
       },
       "Unable to read to mrin file cut.gdm\n"},
      {"cut.gdi", 65536 + 32 * 4000,
       [](RecordIndex& index) {
         for (int k = 1; k <= 4000; ++k) {
           char name[16];
           snprintf(name, sizeof name, "I%d", k);
           rinOf(index, name);
         }
       },
       // A walk that meets the cut, or the damage that reading through a
       // buffered stream makes of it.
       "(Unable to read hashTagRecord record from|Error reading index file) cut.gdi\n"},
  };
  for (const Case& c : cases) {
    for (bool map : {true, false}) {
      EXPECT_RUN_EXIT(
          {
            RecordIndex index;
            index.options.mapFiles = map;
            dup2(2, 1);
            indexStartup(index);
            buildIndex(index, "cut.ged");
            openIndex(index, "cut.ged");
            if (truncate(c.file, c.keep) != 0) exit(2);
            c.use(index);
          },
          testing::ExitedWithCode(255), std::string(c.message) + "$")
          << c.file << (map ? " mapped" : " streamed");
    }
  }
}

// Two files whose records share names at other places: each index, open
// beside the other, gives its own file's offsets, numbers and records,
// lookups and reads of the two interleaved, before and after one of them
// is prepared for other threads.
TEST(GedLookup, TwoIndexesOpenAtOnce) {
  TempDir dir;
  writeFile("a.ged", "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /A/\n1 FAMS @F1@\n"
                     "0 @I2@ INDI\n1 NAME Bob /A/\n0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I1@\n0 TRLR\n");
  writeFile("b.ged", "0 HEAD\n0 @N1@ NOTE\n0 @I2@ INDI\n1 NAME Cy /B/\n1 FAMC @F1@\n"
                     "0 @I1@ INDI\n1 NAME Di /B/\n0 @F1@ FAM\n1 CHIL @I2@\n0 TRLR\n");
  RecordIndex a;
  RecordIndex b;
  for (auto [index, file] : {std::pair{&a, "a.ged"}, std::pair{&b, "b.ged"}}) {
    ASSERT_EQ(indexStartup(*index), 1);
    buildIndex(*index, file);
    openIndex(*index, file);
    index->rin_max = index->rinCount;
  }
  for (int round = 0; round < 2; ++round) {
    GedcomOffset offsetA = 0;
    GedcomOffset offsetB = 0;
    ASSERT_EQ(findTag(a, "I2", offsetA), 1);
    ASSERT_EQ(findTag(b, "I2", offsetB), 1);
    EXPECT_EQ(offsetA, 46);
    EXPECT_EQ(offsetB, 19);
    EXPECT_EQ(rinOf(a, "I2"), 2);
    EXPECT_EQ(rinOf(b, "I2"), 1);
    EXPECT_EQ(mrinOf(b, "N1"), 0);
    EXPECT_EQ(recordNumberOf(b, "N1"), 0);
    EXPECT_STREQ(personRecord(a, 1).givenName, "Ann");
    EXPECT_STREQ(personRecord(b, 1).givenName, "Cy");
    EXPECT_EQ(familyRecord(a, 1).husband, 2);
    EXPECT_EQ(familyRecord(b, 1).child, 1);
    EXPECT_STREQ(personRecord(a, 2).givenName, "Bob");
    EXPECT_STREQ(personRecord(b, 2).givenName, "Di");
    EXPECT_EQ(rinXref(b, 2), "I1");
    ASSERT_TRUE(prepareLookups(b));
  }
  EXPECT_EQ(preparedRinOf(b, "I1"), 2);
  EXPECT_EQ(preparedRinOf(a, "I1"), -1);  // a was not prepared
  closeIndex(a, false);
  EXPECT_EQ(rinOf(b, "I1"), 2);
}

}  // namespace
