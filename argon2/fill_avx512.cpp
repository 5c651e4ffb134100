// The compression kernel with AVX-512F: the block is sixteen 512-bit
// registers, each one quarter of two neighbouring rows (see block.h).
// Compiled with -mavx512f; called only on CPUs that have it.
// GCC 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which its
// own -Wuninitialized then reports at every inlined call.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <cstdint>

#include "argon2/block.h"

namespace krv99::argon2 {
namespace {

inline __m512i blamka(__m512i a, __m512i b) {
  const __m512i m = _mm512_mul_epu32(a, b);
  return _mm512_add_epi64(_mm512_add_epi64(a, b), _mm512_add_epi64(m, m));
}

inline void quarter(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = blamka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 32);
  c = blamka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 24);
  a = blamka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 16);
  c = blamka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 63);
}

// Rows 2i and 2i+1 at once: a, b, c, d are their quarters 0-3, one row per
// 256-bit half, so the diagonals are rotations within each half.
inline void rowRound(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  quarter(a, b, c, d);
  b = _mm512_permutex_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm512_permutex_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm512_permutex_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  quarter(a, b, c, d);
  b = _mm512_permutex_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm512_permutex_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm512_permutex_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// Columns 2k and 2k+1 at once: a, b, c, d hold quarter k of row pairs
// (0,1), (2,3), (4,5), (6,7), which line the column words up as they are; the
// diagonals then cross the 256-bit halves.
inline void columnRound(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  const __m512i diagB = _mm512_set_epi64(2, 7, 0, 5, 6, 3, 4, 1);  // lanes 1,4,3,6,5,0,7,2
  const __m512i diagD = _mm512_set_epi64(6, 3, 4, 1, 2, 7, 0, 5);  // lanes 5,0,7,2,1,4,3,6
  quarter(a, b, c, d);
  b = _mm512_permutexvar_epi64(diagB, b);
  c = _mm512_shuffle_i64x2(c, c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm512_permutexvar_epi64(diagD, d);
  quarter(a, b, c, d);
  b = _mm512_permutexvar_epi64(diagD, b);  // each permutation undoes the other
  c = _mm512_shuffle_i64x2(c, c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm512_permutexvar_epi64(diagB, d);
}

struct Avx512 {
  static void fill(const Block* __restrict prev, const Block* __restrict ref, Block* __restrict out, bool withXor) {
    const auto* p = reinterpret_cast<const __m512i*>(prev->v);
    const auto* f = reinterpret_cast<const __m512i*>(ref->v);
    auto* o = reinterpret_cast<__m512i*>(out->v);
    __m512i r[16];
    __m512i q[16];
    #pragma GCC unroll 32
    for (int i = 0; i < 16; ++i) {
      r[i] = _mm512_xor_si512(_mm512_load_si512(p + i), _mm512_load_si512(f + i));
      q[i] = withXor ? _mm512_xor_si512(r[i], _mm512_load_si512(o + i)) : r[i];
    }
    #pragma GCC unroll 32
    for (int i = 0; i < 4; ++i) rowRound(r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
    #pragma GCC unroll 32
    for (int k = 0; k < 4; ++k) columnRound(r[k], r[4 + k], r[8 + k], r[12 + k]);
    #pragma GCC unroll 32
    for (int i = 0; i < 16; ++i) _mm512_store_si512(o + i, _mm512_xor_si512(r[i], q[i]));
  }

  static void prefetch(const Block* b) {
    const char* c = reinterpret_cast<const char*>(b);
    #pragma GCC unroll 32
    for (int off = 0; off < 1024; off += 64) _mm_prefetch(c + off, _MM_HINT_T0);
  }
};

}  // namespace
}  // namespace krv99::argon2

#include "argon2/segment.h"

namespace krv99::argon2 {

void fillSegmentsAvx512(const SegmentTask& task) { SegmentLoop<Avx512>(task).run(); }

}  // namespace krv99::argon2
