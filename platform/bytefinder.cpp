#include "platform/bytefinder.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BYTEFINDER_AVX2 1
#endif

namespace {

constexpr size_t kChunk = 64;

// The bytes of a chunk that end a line (LF, CR) and those a wanted line
// may begin with, one bit a byte.
struct ChunkBits {
  uint64_t ends;
  uint64_t firsts;
};

// Any n bytes, one at a time: the partial chunk at a block's end, and
// processors without vectors.
ChunkBits bitsOfBytes(const char* chunk, size_t n, unsigned char highest, char also) {
  ChunkBits bits{0, 0};
  for (size_t i = 0; i < n; ++i) {
    const char c = chunk[i];
    const bool end = c == '\n' || c == '\r';
    if (end) bits.ends |= uint64_t{1} << i;
    if ((!end && static_cast<unsigned char>(c) <= highest) || c == also) {
      bits.firsts |= uint64_t{1} << i;
    }
  }
  return bits;
}

#ifdef __SSE2__
ChunkBits bitsOfChunkSse2(const char* chunk, unsigned char highest, char also) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i top = _mm_set1_epi8(static_cast<char>(highest));
  const __m128i other = _mm_set1_epi8(also);
  ChunkBits bits{0, 0};
  for (int part = 0; part < 4; ++part) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * part));
    __m128i end = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
    __m128i low = _mm_andnot_si128(end, _mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
    __m128i first = _mm_or_si128(low, _mm_cmpeq_epi8(v, other));
    bits.ends |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(end))) << (16 * part);
    bits.firsts |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(first)))
                   << (16 * part);
  }
  return bits;
}
#endif

#ifdef BYTEFINDER_AVX2
__attribute__((target("avx2"))) ChunkBits bitsOfChunkAvx2(const char* chunk,
                                                          unsigned char highest, char also) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i top = _mm256_set1_epi8(static_cast<char>(highest));
  const __m256i other = _mm256_set1_epi8(also);
  ChunkBits bits{0, 0};
  for (int part = 0; part < 2; ++part) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 32 * part));
    __m256i end = _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr));
    __m256i low = _mm256_andnot_si256(end, _mm256_cmpeq_epi8(_mm256_min_epu8(v, top), v));
    __m256i first = _mm256_or_si256(low, _mm256_cmpeq_epi8(v, other));
    bits.ends |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(end)))
                 << (32 * part);
    bits.firsts |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(first)))
                   << (32 * part);
  }
  return bits;
}
#endif

// The line starts among bits of a chunk of n bytes; the finder's endBefore
// is moved on to the chunk's last byte.
uint64_t lineStarts(LineStartFinder& finder, ChunkBits bits, size_t n) {
  uint64_t starts = (bits.ends << 1 | (finder.endBefore ? 1 : 0)) & bits.firsts;
  finder.endBefore = (bits.ends >> (n - 1)) & 1;
  return starts;
}

// Chunks from finder.chunk on, through the chunk finder of this processor,
// until one holds a line start or the last chunk has been looked at.
template <ChunkBits (*bitsOfChunk)(const char*, unsigned char, char)>
bool scanChunks(LineStartFinder& finder) {
  const unsigned char highest = finder.highest;
  const char also = finder.also;
  for (;;) {
    size_t left = static_cast<size_t>(finder.end - finder.chunk);
    if (left < kChunk) {
      finder.mask = lineStarts(finder, bitsOfBytes(finder.chunk, left, highest, also), left);
      return finder.mask != 0;
    }
    finder.mask = lineStarts(finder, bitsOfChunk(finder.chunk, highest, also), kChunk);
    if (finder.mask != 0) return true;
    if (left == kChunk) return false;
    finder.chunk += kChunk;
  }
}

#ifndef __SSE2__
ChunkBits bitsOfChunkBytes(const char* chunk, unsigned char highest, char also) {
  return bitsOfBytes(chunk, kChunk, highest, also);
}
#endif

#ifdef BYTEFINDER_AVX2
// The loop compiled for AVX2 as a whole, so that its chunk finder is inlined.
__attribute__((target("avx2"), flatten)) bool scanChunksAvx2(LineStartFinder& finder) {
  return scanChunks<bitsOfChunkAvx2>(finder);
}
#endif

bool scanFrom(LineStartFinder& finder) {
#ifdef BYTEFINDER_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return scanChunksAvx2(finder);
#endif
#ifdef __SSE2__
  return scanChunks<bitsOfChunkSse2>(finder);
#else
  return scanChunks<bitsOfChunkBytes>(finder);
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
  if (begin < end) scanFrom(finder);
}

bool findNextLineStartChunk(LineStartFinder& finder) {
  if (static_cast<size_t>(finder.end - finder.chunk) <= kChunk) return false;
  finder.chunk += kChunk;
  return scanFrom(finder);
}
