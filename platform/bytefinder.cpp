/*
 * Searches bytes with SSE2 compares where the compiler offers them and with plain loops for the
 * rest. One search returns the first match among three bytes. The other walks a block in 64-byte
 * chunks: the start call fills the mask of the first chunk, the caller takes bits from it, and
 * once it is empty the finder moves on to the next chunk that has a hit.
 */
#include "platform/bytefinder.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kChunk = 64;

size_t bytesFrom(const char* chunk, const char* end) {
  size_t left = static_cast<size_t>(end - chunk);
  return left < kChunk ? left : kChunk;
}

// The line starts of a chunk of n bytes (n <= 64), for a finder whose
// endBefore tells whether the byte before the chunk ends a line; the
// finder's endBefore is moved on to the chunk's last byte.
uint64_t lineStartsOf(LineStartFinder& finder, const char* chunk, size_t n) {
  uint64_t ends = 0;
  uint64_t firsts = 0;
#ifdef __SSE2__
  // Only a full chunk is loaded 16 bytes at a time; on a shorter one the loads would read past the
  // block's end.
  if (n == kChunk) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    __m128i wanted[8];
    int count = 0;
    for (const char* f = finder.firsts; *f && count < 8; ++f) wanted[count++] = _mm_set1_epi8(*f);
    for (int part = 0; part < 4; ++part) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * part));
      __m128i isEnd = _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr));
      __m128i isFirst = _mm_setzero_si128();
      for (int i = 0; i < count; ++i) isFirst = _mm_or_si128(isFirst, _mm_cmpeq_epi8(bytes, wanted[i]));
      ends |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isEnd))) << (16 * part);
      firsts |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(isFirst)))
                << (16 * part);
    }
  } else
#endif
  {
    for (size_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n' || chunk[i] == '\r') ends |= uint64_t{1} << i;
      for (const char* f = finder.firsts; *f; ++f) {
        if (chunk[i] == *f) firsts |= uint64_t{1} << i;
      }
    }
  }
  // A line starts one byte after an end, hence the shift: for "\n0" with '0' wanted, ends is 1,
  // firsts is 2 and starts is 2. An end in byte 63 is shifted out and reaches the next chunk
  // through endBefore.
  uint64_t starts = (ends << 1 | (finder.endBefore ? 1 : 0)) & firsts;
  // n must be at least 1, or the shift count would wrap.
  finder.endBefore = (ends >> (n - 1)) & 1;
  return starts;
}

}  // namespace

size_t findFirstOf3(const char* p, size_t n, char a, char b, char c) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, va), _mm_cmpeq_epi8(bytes, vb)),
                                _mm_cmpeq_epi8(bytes, vc));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b || p[i] == c) return i;
  }
  return n;
}

void startFindingLineStarts(LineStartFinder& finder, const char* begin, const char* end,
                            bool lineBeginsAtBegin, const char* firsts) {
  finder.chunk = begin;
  finder.end = end;
  finder.firsts = firsts;
  finder.endBefore = lineBeginsAtBegin;
  finder.mask = begin < end ? lineStartsOf(finder, begin, bytesFrom(begin, end)) : 0;
}

bool findNextLineStartChunk(LineStartFinder& finder) {
  while (finder.mask == 0) {
    // With 64 bytes or fewer left the current chunk is the last, so a chunk moved to below holds
    // at least one byte.
    if (static_cast<size_t>(finder.end - finder.chunk) <= kChunk) return false;
    finder.chunk += kChunk;
    finder.mask = lineStartsOf(finder, finder.chunk, bytesFrom(finder.chunk, finder.end));
  }
  return true;
}
