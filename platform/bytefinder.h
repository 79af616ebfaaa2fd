// Finding every occurrence of one byte in a block of memory, in order.
//
// memchr costs a call and a set-up per occurrence, which dominates when the
// occurrences are close together (the line feeds of a file of short
// lines).  The finder compares 64 bytes at a time and keeps the positions
// found as a bit mask, so each further occurrence costs a few instructions.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteFinder {
  const char* chunk = nullptr;  // start of the 64 bytes that mask describes
  const char* end = nullptr;
  uint64_t mask = 0;  // bit i: chunk[i] is the byte, not yet given
  char byte = 0;
  char other = 0;  // a second byte found as well; byte again when there is none
};

// Finds byte in [begin, end); begin must not lie behind end.
void startFinding(ByteFinder& finder, const char* begin, const char* end, char byte);
// Finds both bytes, in the order they occur.
void startFinding(ByteFinder& finder, const char* begin, const char* end, char byte,
                  char other);
// Moves on to the next chunk that holds the byte; false at the end.
bool findNextChunk(ByteFinder& finder);
// The next occurrence, or nullptr when there is none before end.
inline const char* nextFound(ByteFinder& finder) {
  if (finder.mask == 0 && !findNextChunk(finder)) return nullptr;
  const char* found = finder.chunk + __builtin_ctzll(finder.mask);
  finder.mask &= finder.mask - 1;
  return found;
}

// The index of the first of the n bytes at p that is one of the three
// bytes given, or n when there is none: one pass instead of three memchr.
size_t findFirstOf3(const char* p, size_t n, char a, char b, char c);

// Finding the lines of a block that begin with one of a few bytes: the
// positions right after a LF or a CR (and the block's first byte when the
// caller says a line begins there) that hold one of them.  A file of short
// lines whose interesting lines are few is passed over 64 bytes at a time,
// without stopping at every line end.
struct LineStartFinder {
  const char* chunk = nullptr;
  const char* end = nullptr;
  uint64_t mask = 0;          // bit i: a line that begins at chunk[i], not yet given
  bool endBefore = false;     // the byte before chunk ends a line
  const char* firsts = "";    // the bytes a line must begin with, at most 8
};
void startFindingLineStarts(LineStartFinder& finder, const char* begin, const char* end,
                            bool lineBeginsAtBegin, const char* firsts);
bool findNextLineStartChunk(LineStartFinder& finder);
inline const char* nextLineStart(LineStartFinder& finder) {
  if (finder.mask == 0 && !findNextLineStartChunk(finder)) return nullptr;
  const char* found = finder.chunk + __builtin_ctzll(finder.mask);
  finder.mask &= finder.mask - 1;
  return found;
}
