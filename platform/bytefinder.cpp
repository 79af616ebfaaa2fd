#include "platform/bytefinder.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kChunk = 64;

// Bit i set where chunk[i] is byte or other, for the first n bytes (n <= 64).
uint64_t maskOf(const char* chunk, size_t n, char byte, char other) {
#ifdef __SSE2__
  if (n == kChunk) {
    const __m128i wanted = _mm_set1_epi8(byte);
    const __m128i wantedToo = _mm_set1_epi8(other);
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * part));
      __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, wanted), _mm_cmpeq_epi8(bytes, wantedToo));
      uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(hits));
      mask |= static_cast<uint64_t>(bits) << (16 * part);
    }
    return mask;
  }
#endif
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i) {
    if (chunk[i] == byte || chunk[i] == other) mask |= uint64_t{1} << i;
  }
  return mask;
}

size_t bytesFrom(const char* chunk, const char* end) {
  size_t left = static_cast<size_t>(end - chunk);
  return left < kChunk ? left : kChunk;
}

}  // namespace

void startFinding(ByteFinder& finder, const char* begin, const char* end, char byte) {
  startFinding(finder, begin, end, byte, byte);
}

void startFinding(ByteFinder& finder, const char* begin, const char* end, char byte,
                  char other) {
  finder.chunk = begin;
  finder.end = end;
  finder.byte = byte;
  finder.other = other;
  finder.mask = begin < end ? maskOf(begin, bytesFrom(begin, end), byte, other) : 0;
}

bool findNextChunk(ByteFinder& finder) {
  while (finder.mask == 0) {
    if (static_cast<size_t>(finder.end - finder.chunk) <= kChunk) return false;
    finder.chunk += kChunk;
    finder.mask =
        maskOf(finder.chunk, bytesFrom(finder.chunk, finder.end), finder.byte, finder.other);
  }
  return true;
}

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
