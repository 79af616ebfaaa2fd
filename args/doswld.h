// Expansion of wildcard file arguments, before anything else reads them.
#pragma once

#include <cstdint>
#include <string>

// One expansion, both passes, and the two blocks it stores the names in
// (the vector and its texts), which the owner frees when it goes.
struct WildcardExpansion {
  enum class Pass { count, store };
  Pass pass = Pass::count;
  uint32_t countedSize = 0;
  int counted = 0;
  int stored = 0;
  int vectorEntries = 0;  // usable entries of vector
  uint32_t textRoom = 0;  // usable bytes of text
  uint32_t textUsed = 0;
  bool vectorOverrun = false;
  bool textOverrun = false;
  bool tooManyFiles = false;  // the counted texts passed kTextLimit
  char** vector = nullptr;
  char* text = nullptr;
  // Test seam: called between the count pass and the store pass, the
  // moment at which a changing directory makes the two passes disagree.
  void (*betweenPasses)() = nullptr;

  WildcardExpansion() = default;
  WildcardExpansion(const WildcardExpansion&) = delete;
  WildcardExpansion& operator=(const WildcardExpansion&) = delete;
  ~WildcardExpansion();
};

// Replaces argc and argv by a vector in which every argument holding '*' or
// '?' stands replaced by the sorted names of the entries that match it.
// Options (arguments that begin with '-') are never patterns: their values
// reach the option scanner as typed.  Leaves both untouched when no
// argument is a pattern; ends the run with
// status 255 on any failure.  The new vector lasts as long as expansion,
// which expands once.
void dosWld(WildcardExpansion& expansion, int& argc, char**& argv);

bool hasWildcard(const std::string& argument);
// An argument that is expanded: one with a wildcard that is no option.
bool isPattern(const char* argument);
// The leading part of a pattern that names its directory: up to and
// including the last '/' or '\'; else a drive "x:"; else empty.
std::string directoryPart(const std::string& pattern);
// Sorts count texts ascending by their bytes, in place.
void sortNames(char** names, int count);
