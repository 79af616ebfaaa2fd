// A file whose cross-reference names all fall into one bucket of the
// index: the hash sees only the low 7 bits of each byte, so names that
// differ only in the high bits of their bytes share one chain.  Building
// the index and charting from it must not cost a walk of that chain per
// record; the run stays a matter of seconds.
#include <gtest/gtest.h>

#include <string>

#include "gedcom/gedhash.h"
#include "support/test_support.h"

namespace {

constexpr int kFillers = 100000;
constexpr int kTreeSize = 1023;  // a complete ancestry of ten generations
constexpr int kFamilyBase = 110000;

// "I" and 17 bytes 'a', byte i with its high bit set when bit i of k is.
std::string collidingName(int k) {
  std::string name = "I";
  for (int bit = 0; bit < 17; ++bit) name += static_cast<char>('a' | ((k >> bit) & 1) << 7);
  return name;
}

// Person j of the tree has the parents 2j and 2j + 1 (family j); the
// start person comes first, then the fillers, then the rest of the tree,
// so that the names looked up lie deep in the chain.
std::string oneBucketFile() {
  std::string file = "0 HEAD\r\n";
  auto person = [&file](int j) {
    file += "0 @" + collidingName(j) + "@ INDI\r\n1 NAME Tree" + std::to_string(j) +
            " /Stone/\r\n1 SEX " + (j % 2 ? "F" : "M") + "\r\n";
    if (j <= kTreeSize / 2) file += "1 FAMC @" + collidingName(kFamilyBase + j) + "@\r\n";
  };
  person(1);
  for (int i = 0; i < kFillers; ++i) {
    file += "0 @" + collidingName(2000 + i) + "@ INDI\r\n1 NAME Filler /Oak/\r\n";
  }
  for (int j = 2; j <= kTreeSize; ++j) person(j);
  for (int j = 1; j <= kTreeSize / 2; ++j) {
    file += "0 @" + collidingName(kFamilyBase + j) + "@ FAM\r\n1 HUSB @" + collidingName(2 * j) +
            "@\r\n1 WIFE @" + collidingName(2 * j + 1) + "@\r\n";
  }
  file += "0 @" + collidingName(2000) + "@ INDI\r\n";  // a second record of a filler's name
  return file + "0 TRLR\r\n";
}

TEST(OneBucket, IndexAndChartsOfCollidingNames) {
  ASSERT_EQ(bucketOf(collidingName(1)), bucketOf(collidingName(131071)));
  TempDir dir;
  writeFile(dir.file("bucket.ged"), oneBucketFile());
  RunResult run = runPedigree({"bucket.ged"}, dir.path);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find(collidingName(2000) + " found twice."));

  // One chain: its bucket points at entry 1, and every name has an entry.
  std::string gdi = readFile(dir.file("bucket.gdi"));
  int bucket = bucketOf(collidingName(1));
  EXPECT_EQ(std::string("\x01\0\0\0", 4), gdi.substr(4 * bucket, 4));
  EXPECT_EQ(65536u + 32u * (kFillers + kTreeSize + kTreeSize / 2), gdi.size());

  // Every person of the tree is on a chart and in the name index, the
  // great-great-grandparents of the start person on the first
  // continuation chart.
  std::string ndx = readFile(dir.file("pedigree.ndx"));
  for (int j : {1, 2, 15, 16, 511, 512, 1023}) {
    EXPECT_NE(std::string::npos, ndx.find("Tree" + std::to_string(j) + " ")) << j;
  }
  std::string rpt = readFile(dir.file("pedigree.rpt"));
  EXPECT_NE(std::string::npos, rpt.find("Chart no. 73"));
  EXPECT_EQ(std::string::npos, rpt.find("Chart no. 74"));
}

}  // namespace
