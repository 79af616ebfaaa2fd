#include "platform/bytefinder.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// An x86-64 processor may have AVX2 besides the SSE2 every one has: the
// loop for it is compiled for it alone and chosen when the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BYTEFINDER_AVX2 1
#endif

namespace {

constexpr size_t kChunk = 64;

// The line starts among n bytes (at most a chunk) one at a time, for the
// partial chunk at a block's end and processors without vectors; the
// finder's endBefore is moved on to the last of them.
uint64_t lineStartsOfBytes(LineStartFinder& finder, const char* chunk, size_t n) {
  uint64_t starts = 0;
  bool endBefore = finder.endBefore;
  for (size_t i = 0; i < n; ++i) {
    const char c = chunk[i];
    const bool end = c == '\n' || c == '\r';
    const bool wanted = (!end && static_cast<unsigned char>(c) <= finder.highest) || c == finder.also;
    if (endBefore && wanted) starts |= uint64_t{1} << i;
    endBefore = end;
  }
  finder.endBefore = endBefore;
  return starts;
}

// The vector loops below take a chunk at a time: which of its bytes end a
// line, which may begin one, and, from the ends shifted on by one byte (the
// chunk before's last byte shifted in), which begin one.  Only a chunk that
// holds a line start stops the loop; its starts become the finder's mask.
// Each returns as scanChunks does.

#ifdef BYTEFINDER_AVX2
#define BYTEFINDER_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

BYTEFINDER_AVX2_INLINE __m256i endsOf(__m256i v) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                         _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
}

// The bytes of v that begin a line: wanted bytes (at most top and no line
// end, or other) behind a line end (ends shifted on by one, the last byte
// of endsBefore shifted in).
BYTEFINDER_AVX2_INLINE __m256i startsOf(__m256i v, __m256i ends, __m256i endsBefore, __m256i top,
                                        __m256i other) {
  __m256i low = _mm256_andnot_si256(ends, _mm256_cmpeq_epi8(_mm256_min_epu8(v, top), v));
  __m256i first = _mm256_or_si256(low, _mm256_cmpeq_epi8(v, other));
  __m256i carried = _mm256_permute2x128_si256(endsBefore, ends, 0x21);
  return _mm256_and_si256(first, _mm256_alignr_epi8(ends, carried, 15));
}

__attribute__((target("avx2"))) bool scanChunksAvx2(LineStartFinder& finder) {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(finder.highest));
  const __m256i other = _mm256_set1_epi8(finder.also);
  __m256i before = _mm256_set1_epi8(finder.endBefore ? -1 : 0);  // its last byte counts
  for (;; finder.chunk += kChunk) {
    size_t left = static_cast<size_t>(finder.end - finder.chunk);
    if (left < kChunk) {
      finder.endBefore = static_cast<uint32_t>(_mm256_movemask_epi8(before)) >> 31;
      finder.mask = lineStartsOfBytes(finder, finder.chunk, left);
      return finder.mask != 0;
    }
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(finder.chunk));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(finder.chunk + 32));
    __m256i e0 = endsOf(v0);
    __m256i e1 = endsOf(v1);
    __m256i s0 = startsOf(v0, e0, before, top, other);
    __m256i s1 = startsOf(v1, e1, e0, top, other);
    before = e1;
    __m256i any = _mm256_or_si256(s0, s1);
    if (!_mm256_testz_si256(any, any)) {
      finder.endBefore = static_cast<uint32_t>(_mm256_movemask_epi8(e1)) >> 31;
      finder.mask = static_cast<uint32_t>(_mm256_movemask_epi8(s0)) |
                    static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(s1))) << 32;
      return true;
    }
    if (left == kChunk) return false;
  }
}
#endif

#ifdef __SSE2__
bool scanChunksSse2(LineStartFinder& finder) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i top = _mm_set1_epi8(static_cast<char>(finder.highest));
  const __m128i other = _mm_set1_epi8(finder.also);
  __m128i before = _mm_set1_epi8(finder.endBefore ? -1 : 0);  // its last byte counts
  for (;; finder.chunk += kChunk) {
    size_t left = static_cast<size_t>(finder.end - finder.chunk);
    if (left < kChunk) {
      finder.endBefore = static_cast<uint32_t>(_mm_movemask_epi8(before)) >> 15;
      finder.mask = lineStartsOfBytes(finder, finder.chunk, left);
      return finder.mask != 0;
    }
    __m128i starts[4];
    __m128i any = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(finder.chunk + 16 * part));
      __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
      __m128i low = _mm_andnot_si128(ends, _mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
      __m128i first = _mm_or_si128(low, _mm_cmpeq_epi8(v, other));
      __m128i shifted = _mm_or_si128(_mm_slli_si128(ends, 1), _mm_srli_si128(before, 15));
      starts[part] = _mm_and_si128(first, shifted);
      any = _mm_or_si128(any, starts[part]);
      before = ends;
    }
    if (_mm_movemask_epi8(any) != 0) {
      finder.endBefore = static_cast<uint32_t>(_mm_movemask_epi8(before)) >> 15;
      finder.mask = 0;
      for (int part = 0; part < 4; ++part) {
        finder.mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(starts[part])))
                       << (16 * part);
      }
      return true;
    }
    if (left == kChunk) return false;
  }
}
#endif

// Chunks from finder.chunk on until one holds a line start (true, the
// finder's mask set and chunk pointing at it) or the last chunk has been
// looked at (false).
bool scanChunks(LineStartFinder& finder) {
#ifdef BYTEFINDER_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return scanChunksAvx2(finder);
#endif
#ifdef __SSE2__
  return scanChunksSse2(finder);
#else
  for (;; finder.chunk += kChunk) {
    size_t left = static_cast<size_t>(finder.end - finder.chunk);
    size_t n = left < kChunk ? left : kChunk;
    finder.mask = lineStartsOfBytes(finder, finder.chunk, n);
    if (finder.mask != 0) return true;
    if (left <= kChunk) return false;
  }
#endif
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
                            bool lineBeginsAtBegin, unsigned char highest, char also) {
  finder.chunk = begin;
  finder.end = end;
  finder.highest = highest;
  finder.also = also;
  finder.endBefore = lineBeginsAtBegin;
  finder.mask = 0;
  if (begin < end) scanChunks(finder);
}

bool findNextLineStartChunk(LineStartFinder& finder) {
  if (static_cast<size_t>(finder.end - finder.chunk) <= kChunk) return false;
  finder.chunk += kChunk;
  return scanChunks(finder);
}
