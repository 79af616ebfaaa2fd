// Lookups by name in a large index: the chains listed in one pass over the
// mapped file, by a few threads, answer as the same index read through its
// stream, and as its records were written, for names held whole (up to 7
// bytes) and names held by their hash; the lookups made ready for other
// threads answer as the charting thread's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gedcom/gedhash.h"
#include "platform/faults.h"
#include "support/test_support.h"

namespace {

struct Answer {
  int found;
  int32_t offset;
  int32_t number;
  bool operator==(const Answer&) const = default;
};

// The lookups' answers, and whether the shared lookups, asked from four
// threads at once, give rinOf's and mrinOf's (-1 for all of them where
// they cannot be prepared).
std::vector<Answer> lookUp(const std::vector<std::string>& names, bool sharedPrepared) {
  openIndex("big.ged");
  EXPECT_EQ(prepareSharedLookups(), sharedPrepared);
  std::vector<int32_t> shared(2 * names.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < names.size(); i += 4) {
        shared[2 * i] = sharedRinOf(names[i]);
        shared[2 * i + 1] = sharedMrinOf(names[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Answer> answers;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    Answer a{0, -1, -1};
    a.found = findTag(name, a.offset);
    a.number = recordNumberOf(name);
    answers.push_back(a);
    EXPECT_EQ(shared[2 * i], sharedPrepared ? rinOf(name) : -1) << name;
    EXPECT_EQ(shared[2 * i + 1], sharedPrepared ? mrinOf(name) : -1) << name;
  }
  closeIndex(false);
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
    int32_t offset = static_cast<int32_t>(text.size());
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
    written[absent] = Answer{0, -1, 0};
  }

  ASSERT_EQ(indexStartup(), 1);
  testing::internal::CaptureStdout();
  buildIndex("big.ged");
  testing::internal::GetCapturedStdout();
  std::vector<Answer> mapped = lookUp(names, true);
  // A watched file is read through its stream; the budget never runs out.
  injectFileFault("big.gdi", true, INT64_MAX, EIO);
  std::vector<Answer> streamed = lookUp(names, false);
  injectFileFault("", true, 0, 0);
  ASSERT_EQ(mapped.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(mapped[i], written[names[i]]) << names[i];
    EXPECT_EQ(streamed[i], mapped[i]) << names[i];
  }
  resetIndexForNextRun();
}

}  // namespace
