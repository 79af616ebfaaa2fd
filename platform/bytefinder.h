// Byte searches many bytes at a time.
//
// memchr costs a call and a set-up per occurrence, which dominates when the
// occurrences are close together (the line feeds of a file of short
// lines).  These compare 16 to 64 bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// The index of the first of the n bytes at p that is one of the three
// bytes given, or n when there is none: one pass instead of three memchr.
size_t findFirstOf3(const char* p, size_t n, char a, char b, char c);

// Finding the lines of a block that may begin with one of a few bytes: the
// positions right after a LF or a CR (and the block's first byte when the
// caller says a line begins there) that hold a byte up to `highest` other
// than a LF or CR, or the byte `also`.  The caller tells the bytes it wants
// among them: a byte class is two comparisons a byte, a set of n bytes
// would be n.  A file of short lines whose interesting lines are few is
// passed over 64 bytes at a time, without stopping at every line end: the
// positions found are kept as a bit mask, so each further one costs a few
// instructions.
struct LineStartFinder {
  const char* chunk = nullptr;
  const char* end = nullptr;
  uint64_t mask = 0;       // bit i: a line that begins at chunk[i], not yet given
  bool endBefore = false;  // the byte before chunk ends a line
  unsigned char highest = 0;
  char also = 0;
};
void startFindingLineStarts(LineStartFinder& finder, const char* begin, const char* end,
                            bool lineBeginsAtBegin, unsigned char highest, char also);
bool findNextLineStartChunk(LineStartFinder& finder);
inline const char* nextLineStart(LineStartFinder& finder) {
  if (finder.mask == 0 && !findNextLineStartChunk(finder)) return nullptr;
  const char* found = finder.chunk + __builtin_ctzll(finder.mask);
  finder.mask &= finder.mask - 1;
  return found;
}
