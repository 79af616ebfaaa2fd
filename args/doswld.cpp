// Wildcard expansion of the argument vector.
//
// A pattern can reach the program unexpanded (quoted, or handed on by a
// script), so the program expands it itself, once, before anything reads
// its arguments.  Two
// passes walk the arguments the same way: the count pass adds up the names
// and their bytes, the store pass copies them into two blocks sized from
// those counts.  A directory can change between the passes, so the store
// pass never writes beyond either block; a name that does not fit is noted
// and reported by the end check as the guard it would have overwritten.
//
// The two blocks, kept for the rest of the run by the expansion (its
// vector and text: the texts are the only copies of the arguments the rest of the
// system sees):
//
//   vector  counted + 6 entries, then the guard byte 'U'.  Entry k points
//           at text k; the entry after the last points where a next text
//           would begin.  Callers read entries below the count only.
//   text    counted size + 4 bytes, then the guard byte 'U'.  Texts follow
//           one another, each with its zero byte and one spare byte.  Every
//           text is counted at its length + 4, so the area has room over.
//
// A text stored for a pattern is its directory part followed by the name
// as the file system spells it.  In the directory part every '\' becomes
// '/': on this system '\' is a separator for the expansion only, and the
// stored names must be paths that the run can open.
#include "args/doswld.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/endrun.h"
#include "platform/filesearch.h"
#include "platform/memblock.h"

namespace {

// When any argument holds a pattern, every argument is cut to this length.
constexpr size_t kArgumentCut = 80;
// Most bytes the counted texts may come to.
constexpr uint32_t kTextLimit = 64000;
constexpr uint32_t kCountedPerText = 4;  // counted beyond a text's length
constexpr uint32_t kStoredPerText = 2;   // its zero byte and one spare byte
constexpr uint32_t kSpareTextBytes = 4;
constexpr int kSpareEntries = 6;
constexpr char kGuard = 'U';

using Pass = WildcardExpansion::Pass;

// Past the limit the count stops; the walk ends the run once it has closed
// the directory search it is in.
void countName(WildcardExpansion& expansion, const std::string& dir, std::string_view name) {
  expansion.countedSize += dir.size() + name.size() + kCountedPerText;
  ++expansion.counted;
  if (expansion.countedSize > kTextLimit) {
    fputs("Too many files, aborting\n", stderr);
    expansion.tooManyFiles = true;
  }
}

void storeName(WildcardExpansion& expansion, const std::string& dir, std::string_view name) {
  int k = expansion.stored++;
  size_t length = dir.size() + name.size();
  if (k + 1 >= expansion.vectorEntries) {
    expansion.vectorOverrun = true;
    return;
  }
  if (expansion.textUsed + length + kStoredPerText > expansion.textRoom) {
    expansion.textOverrun = true;
    return;
  }
  char* text = expansion.text + expansion.textUsed;
  memcpy(text, dir.data(), dir.size());
  memcpy(text + dir.size(), name.data(), name.size());
  text[length] = '\0';
  expansion.vector[k] = text;
  expansion.textUsed += length + kStoredPerText;
  expansion.vector[k + 1] = expansion.text + expansion.textUsed;
}

void takeName(WildcardExpansion& expansion, const std::string& dir, std::string_view name) {
  if (expansion.pass == Pass::count) {
    countName(expansion, dir, name);
  } else {
    storeName(expansion, dir, name);
  }
}

// Takes the names that match one pattern.  A pattern that names no plain
// file, or ends in a separator, is taken as a directory and stands for all
// of its entries.
void expandPattern(WildcardExpansion& expansion, const std::string& pattern,
                   DirectoryListings& listings) {
  int first = expansion.stored;
  std::string path = pattern;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string dir = directoryPart(path);

  FileSearch search;
  bool plainFile = findFirst(path, 0, search, &listings);
  findClose(search);
  if (!plainFile || path.back() == '/') {
    if (path.back() != '/') path += '/';
    dir = path;
    path += "*.*";
  }

  bool found = false;
  for (bool more = findFirst(path, kAttrDirectory, search, &listings);
       more && !expansion.tooManyFiles;
       more = findNext(search)) {
    found = true;
    if (search.attribute & kAttrVolumeLabel) continue;
    if (search.name[0] == '.') continue;
    takeName(expansion, dir, search.name);
  }
  findClose(search);
  if (expansion.tooManyFiles) return;

  if (!found) {
    std::string shown = pattern;
    for (char& c : shown) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (shown.back() == '/' || shown.back() == '\\') shown.pop_back();
    fprintf(stderr, "Can't find a file or directory named \"%s\"\n", shown.c_str());
  } else if (expansion.pass == Pass::store && !expansion.vectorOverrun &&
             !expansion.textOverrun) {
    sortNames(expansion.vector + first, expansion.stored - first);
  }
}

// Each pass reads every directory it searches once.
void walkArguments(WildcardExpansion& expansion, int argc, char** argv) {
  DirectoryListings listings;
  for (int i = 0; i < argc; ++i) {
    std::string argument(argv[i], strnlen(argv[i], kArgumentCut));
    if (isPattern(argument.c_str())) {
      expandPattern(expansion, argument, listings);
    } else {
      takeName(expansion, "", argument);
    }
    if (expansion.tooManyFiles) endRun(255);
  }
}

[[noreturn]] void failSanityCheck(const char* message) {
  fputs(message, stderr);
  endRun(255);
}

}  // namespace

bool hasWildcard(const std::string& argument) {
  return argument.find_first_of("*?") != std::string::npos;
}

bool isPattern(const char* argument) { return argument[0] != '-' && hasWildcard(argument); }

std::string directoryPart(const std::string& pattern) {
  size_t separator = pattern.find_last_of("/\\");
  if (separator != std::string::npos) return pattern.substr(0, separator + 1);
  if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(0, 2);
  return "";
}

// A bubble sort: each sweep ends where the previous one made its last swap,
// since everything behind that is in place.
void sortNames(char** names, int count) {
  int end = count - 1;
  while (end > 0) {
    int lastSwap = 0;
    for (int i = 0; i < end; ++i) {
      if (strcmp(names[i], names[i + 1]) > 0) {
        char* held = names[i];
        names[i] = names[i + 1];
        names[i + 1] = held;
        lastSwap = i;
      }
    }
    end = lastSwap;
  }
}

WildcardExpansion::~WildcardExpansion() {
  blockFree(vector);
  blockFree(text);
}

void dosWld(WildcardExpansion& expansion, int& argc, char**& argv) {
  bool anyPattern = false;
  for (int i = 0; i < argc && !anyPattern; ++i) anyPattern = isPattern(argv[i]);
  if (!anyPattern) return;
  assert(expansion.vector == nullptr && expansion.text == nullptr);  // expands once

  walkArguments(expansion, argc, argv);

  expansion.vectorEntries = expansion.counted + kSpareEntries;
  size_t vectorBytes = static_cast<size_t>(expansion.vectorEntries) * sizeof(char*);
  expansion.vector = static_cast<char**>(blockAlloc(vectorBytes + 1, "wildVector"));
  if (!expansion.vector) {
    fprintf(stderr, "Unable to allocate wild card buf for %u files",
            static_cast<unsigned>(expansion.counted));
    endRun(255);
  }
  char* vectorGuard = reinterpret_cast<char*>(expansion.vector) + vectorBytes;
  memset(expansion.vector, 0, vectorBytes);
  *vectorGuard = kGuard;

  expansion.textRoom = expansion.countedSize + kSpareTextBytes;
  expansion.text = static_cast<char*>(blockAlloc(expansion.textRoom + 1, "wildText"));
  if (!expansion.text) {
    fprintf(stderr, "Unable to allocate wild card buf of %u bytes",
            static_cast<unsigned>(expansion.countedSize));
    endRun(255);
  }
  memset(expansion.text, 0, expansion.textRoom);
  expansion.text[expansion.textRoom] = kGuard;
  expansion.vector[0] = expansion.text;

  if (expansion.betweenPasses) expansion.betweenPasses();
  expansion.pass = Pass::store;
  walkArguments(expansion, argc, argv);

  if (expansion.textOverrun || expansion.text[expansion.textRoom] != kGuard) {
    failSanityCheck("dosWld failed sanity check 1\n");
  }
  if (expansion.vectorOverrun || *vectorGuard != kGuard) {
    failSanityCheck("dosWld failed sanity check 2\n");
  }
  if (expansion.stored != expansion.counted) failSanityCheck("DosWld failed sanity check 3\n");

  argc = expansion.stored;
  argv = expansion.vector;
}
