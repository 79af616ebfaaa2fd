// The build's name set: every name added is found again, by its number,
// across growth and in tables of any size; a name not added is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gedcom/nametable.h"

namespace {

// "I12": built by appending (GCC 12 at -O3 warns of "I" + std::to_string).
std::string nameOf(char kind, int i) {
  std::string name(1, kind);
  name += std::to_string(i);
  return name;
}

struct Names {
  std::vector<std::string> byNumber{""};  // entry k's name at k
  int32_t find(const NameSet& set, const std::string& name, size_t* free = nullptr) const {
    return findName(
        set, nameHash(name.data(), name.size()),
        [&](int32_t k) { return byNumber[static_cast<size_t>(k)] == name; }, free);
  }
  // Every other name at the free slot its lookup gave.
  void add(NameSet& set, const std::string& name) {
    const uint64_t hash = nameHash(name.data(), name.size());
    size_t free = 0;
    bool atFree = byNumber.size() % 2 == 0 && find(set, name, &free) == 0;
    byNumber.push_back(name);
    const int32_t k = static_cast<int32_t>(byNumber.size() - 1);
    if (atFree) {
      addNameAt(set, free, hash, k);
    } else {
      addName(set, hash, k);
    }
  }
};

TEST(NameSet, NamesAreFoundAcrossGrowthAndAnyTableSize) {
  for (size_t reserved : {size_t{0}, size_t{1}, size_t{3001}, size_t{20000}}) {
    NameSet set;
    if (reserved > 0) reserveNames(set, reserved);
    Names names;
    for (int i = 1; i <= 10000; ++i) names.add(set, nameOf('I', i));
    EXPECT_LE(4 * set.used, 3 * set.capacity) << reserved;
    for (int i = 1; i <= 10000; i += 37) {
      EXPECT_EQ(names.find(set, nameOf('I', i)), i) << reserved;
      EXPECT_EQ(names.find(set, nameOf('F', i)), 0) << reserved;
    }
    clearNames(set);
  }
}

// Slots that share the hash's stored bits: the caller's comparison tells
// them apart, and the first entry of the name is the one found.
TEST(NameSet, EqualHashesAreToldApartByTheirNames) {
  NameSet set;
  const uint64_t hash = nameHash("x", 1);
  std::vector<std::string> byNumber = {"", "a", "b", "a"};
  for (int32_t k = 1; k <= 3; ++k) addName(set, hash, k);
  for (const char* name : {"a", "b", "c"}) {
    auto isName = [&](int32_t n) { return byNumber[static_cast<size_t>(n)] == name; };
    int32_t k = findName(set, hash, isName);
    EXPECT_EQ(k, std::string(name) == "a" ? 1 : std::string(name) == "b" ? 2 : 0) << name;
  }
  clearNames(set);
}

}  // namespace
