// The compression kernel with AVX-512F: the block is sixteen 512-bit
// registers, each one quarter of two neighbouring rows (see block.h).
// Compiled with -mavx512f; called only on CPUs that have it.

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which its
// own -Wuninitialized then reports at every inlined call.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstdint>

#include "argon2/block.h"

namespace krv99::argon2 {
namespace {

[[gnu::always_inline]] inline __m512i blamka(__m512i a, __m512i b) {
  const __m512i m = _mm512_mul_epu32(a, b);
  return _mm512_add_epi64(_mm512_add_epi64(a, b), _mm512_add_epi64(m, m));
}

// The quarter-round on all four register sets at once, step by step, so
// that four independent dependency chains are in flight together. Register
// set i takes its a, b, c, d from r[i * kSet + {0, 1, 2, 3} * kRole].
template <int kSet, int kRole>
[[gnu::always_inline]] inline void quarters(__m512i (&r)[16]) {
  constexpr int a = 0, b = kRole, c = 2 * kRole, d = 3 * kRole;
#define KRV99_EACH(stmt)                                \
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; ++i) { \
    __m512i* v = r + i * kSet;                          \
    stmt;                                               \
  }
  KRV99_EACH(v[a] = blamka(v[a], v[b]));
  KRV99_EACH(v[d] = _mm512_ror_epi64(_mm512_xor_si512(v[d], v[a]), 32));
  KRV99_EACH(v[c] = blamka(v[c], v[d]));
  KRV99_EACH(v[b] = _mm512_ror_epi64(_mm512_xor_si512(v[b], v[c]), 24));
  KRV99_EACH(v[a] = blamka(v[a], v[b]));
  KRV99_EACH(v[d] = _mm512_ror_epi64(_mm512_xor_si512(v[d], v[a]), 16));
  KRV99_EACH(v[c] = blamka(v[c], v[d]));
  KRV99_EACH(v[b] = _mm512_ror_epi64(_mm512_xor_si512(v[b], v[c]), 63));
#undef KRV99_EACH
}

// Row step: set i is row pair (2i, 2i+1), registers r[4i .. 4i+3] its
// quarters, one row per 256-bit half, so the diagonals are rotations within
// each half.
[[gnu::always_inline]] inline void rowStep(__m512i (&r)[16]) {
  quarters<4, 1>(r);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    r[4 * i + 1] = _mm512_permutex_epi64(r[4 * i + 1], _MM_SHUFFLE(0, 3, 2, 1));
    r[4 * i + 2] = _mm512_permutex_epi64(r[4 * i + 2], _MM_SHUFFLE(1, 0, 3, 2));
    r[4 * i + 3] = _mm512_permutex_epi64(r[4 * i + 3], _MM_SHUFFLE(2, 1, 0, 3));
  }
  quarters<4, 1>(r);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    r[4 * i + 1] = _mm512_permutex_epi64(r[4 * i + 1], _MM_SHUFFLE(2, 1, 0, 3));
    r[4 * i + 2] = _mm512_permutex_epi64(r[4 * i + 2], _MM_SHUFFLE(1, 0, 3, 2));
    r[4 * i + 3] = _mm512_permutex_epi64(r[4 * i + 3], _MM_SHUFFLE(0, 3, 2, 1));
  }
}

// Column step: set k is columns 2k and 2k+1, registers r[k], r[4+k], r[8+k],
// r[12+k] (quarter k of row pairs (0,1), (2,3), (4,5), (6,7)), which line the
// column words up as they are; the diagonals then cross the 256-bit halves.
[[gnu::always_inline]] inline void columnStep(__m512i (&r)[16]) {
  const __m512i diagB = _mm512_set_epi64(2, 7, 0, 5, 6, 3, 4, 1);  // lanes 1,4,3,6,5,0,7,2
  const __m512i diagD = _mm512_set_epi64(6, 3, 4, 1, 2, 7, 0, 5);  // lanes 5,0,7,2,1,4,3,6
  quarters<1, 4>(r);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    r[4 + k] = _mm512_permutexvar_epi64(diagB, r[4 + k]);
    r[8 + k] = _mm512_shuffle_i64x2(r[8 + k], r[8 + k], _MM_SHUFFLE(1, 0, 3, 2));
    r[12 + k] = _mm512_permutexvar_epi64(diagD, r[12 + k]);
  }
  quarters<1, 4>(r);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    r[4 + k] = _mm512_permutexvar_epi64(diagD, r[4 + k]);  // each permutation undoes the other
    r[8 + k] = _mm512_shuffle_i64x2(r[8 + k], r[8 + k], _MM_SHUFFLE(1, 0, 3, 2));
    r[12 + k] = _mm512_permutexvar_epi64(diagB, r[12 + k]);
  }
}

struct Avx512 {
  [[gnu::always_inline]] static void fill(const Block* __restrict prev, const Block* __restrict ref,
                                          Block* __restrict out, bool withXor) {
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
    rowStep(r);
    columnStep(r);
#pragma GCC unroll 32
    for (int i = 0; i < 16; ++i) _mm512_store_si512(o + i, _mm512_xor_si512(r[i], q[i]));
  }

  [[gnu::always_inline]] static void prefetch(const Block* b) {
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
