// The emulated file search: its matching rule, its attribute mask and the
// entries it gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/filesearch.h"
#include "support/test_support.h"

namespace {

TEST(FileSearch, NameMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.GED", "A.GED", true},
      {"*.ged", "a.GeD", true},          // letters fold both ways
      {"*.GED", "A.GEDX", false},        // the whole name must match
      {"*.GED", "A.B.GED", true},        // a star runs over periods
      {"?.GED", "A.GED", true},
      {"?.GED", ".GED", false},          // '?' takes exactly one character
      {"?.GED", "AB.GED", false},
      {"a*b*c", "aXbYbZc", true},        // a star backs off and retries
      {"a*b", "abX", false},
      {"*.*", "README", true},           // "*.*" takes names without a period
      {"a*.*", "abc", true},
      {"b*.*", "abc", false},
      {"*.*", "..", true},
      {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", false},  // only ASCII letters fold
      {"[a]*", "[A].ged", true},         // no character classes
      {"", "A.GED", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

std::vector<std::pair<std::string, int>> searchAll(const std::string& path, uint8_t mask) {
  std::vector<std::pair<std::string, int>> found;
  FileSearch search;
  for (bool more = findFirst(path, mask, search); more; more = findNext(search)) {
    found.emplace_back(search.name, search.attribute);
  }
  EXPECT_EQ(search.listing, nullptr);
  std::sort(found.begin(), found.end());
  return found;
}

TEST(FileSearch, MaskAttributesAndDirectoryPart) {
  TempDir dir;
  mkdir("Data", 0755);
  mkdir("Data/SUB.GED", 0755);
  writeFile("Data/A.GED", "");
  writeFile("Data/b.ged", "");
  writeFile("Data/c.txt", "");
  mkfifo("Data/PIPE.GED", 0644);
  symlink("A.GED", "Data/LINK.GED");
  symlink("missing", "Data/GONE.GED");

  using Found = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(searchAll("Data/*.GED", 0), (Found{{"A.GED", 0}, {"LINK.GED", 0}, {"b.ged", 0}}));
  EXPECT_EQ(searchAll("Data/*.GED", kAttrDirectory),
            (Found{{"A.GED", 0}, {"LINK.GED", 0}, {"SUB.GED", kAttrDirectory}, {"b.ged", 0}}));
  EXPECT_EQ(searchAll("Data/*.*", kAttrDirectory),
            (Found{{".", kAttrDirectory},
                   {"..", kAttrDirectory},
                   {"A.GED", 0},
                   {"LINK.GED", 0},
                   {"SUB.GED", kAttrDirectory},
                   {"b.ged", 0},
                   {"c.txt", 0}}));
  EXPECT_EQ(searchAll("Data/SUB.GED/*.*", 0), Found{});
  EXPECT_EQ(searchAll("data/*.GED", kAttrDirectory), Found{});  // directories keep their case
  EXPECT_EQ(searchAll("Missing/*.*", kAttrDirectory), Found{});

  // Without a directory part the search is in the current directory.
  EXPECT_EQ(searchAll("d?T?", kAttrDirectory), (Found{{"Data", kAttrDirectory}}));
}

TEST(FileSearch, CloseEndsAnOpenSearch) {
  TempDir dir;
  writeFile("A.GED", "");
  writeFile("B.GED", "");
  FileSearch search;
  ASSERT_TRUE(findFirst("*.GED", 0, search));
  ASSERT_NE(search.listing, nullptr);
  findClose(search);
  EXPECT_EQ(search.listing, nullptr);
  EXPECT_FALSE(findNext(search));
  findClose(search);
}

TEST(FileSearch, SharedListingsReadEachDirectoryOnce) {
  TempDir dir;
  mkdir("Data", 0755);
  writeFile("Data/A.GED", "");
  DirectoryListings listings;
  FileSearch search;
  ASSERT_TRUE(findFirst("Data/*.GED", 0, search, &listings));
  EXPECT_EQ(search.name, "A.GED");
  EXPECT_FALSE(findNext(search));
  writeFile("Data/B.GED", "");
  symlink("A.GED", "Data/LINK.GED");
  // The shared listing is the directory as it was at its first search; a
  // search of its own reads it anew.
  std::vector<std::string> shared;
  for (bool more = findFirst("Data/*.*", 0, search, &listings); more; more = findNext(search)) {
    shared.emplace_back(search.name);
  }
  EXPECT_EQ(shared, std::vector<std::string>{"A.GED"});
  EXPECT_EQ(searchAll("Data/*.GED", 0), (std::vector<std::pair<std::string, int>>{
                                            {"A.GED", 0}, {"B.GED", 0}, {"LINK.GED", 0}}));
}

}  // namespace
