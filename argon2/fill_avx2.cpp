// The compression kernel with AVX2: the block is thirty-two 256-bit
// registers, each one quarter of one row (see block.h). Compiled with -mavx2;
// called only on CPUs that have it.
#include <immintrin.h>

#include <cstdint>

#include "argon2/block.h"

namespace krv99::argon2 {
namespace {

[[gnu::always_inline]] inline __m256i blamka(__m256i a, __m256i b) {
  const __m256i m = _mm256_mul_epu32(a, b);
  return _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(m, m));
}

[[gnu::always_inline]] inline __m256i ror32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
[[gnu::always_inline]] inline __m256i ror24(__m256i x) {
  const __m256i m = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,  //
                                     3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, m);
}
[[gnu::always_inline]] inline __m256i ror16(__m256i x) {
  const __m256i m = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,  //
                                     2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, m);
}
[[gnu::always_inline]] inline __m256i ror63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

[[gnu::always_inline]] inline void quarter(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = blamka(a, b);
  d = ror32(_mm256_xor_si256(d, a));
  c = blamka(c, d);
  b = ror24(_mm256_xor_si256(b, c));
  a = blamka(a, b);
  d = ror16(_mm256_xor_si256(d, a));
  c = blamka(c, d);
  b = ror63(_mm256_xor_si256(b, c));
}

// One row: a, b, c, d are its quarters 0-3.
[[gnu::always_inline]] inline void rowRound(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  quarter(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  quarter(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// Columns 2k and 2k+1: quarter k of the even rows (e*) and of the odd rows
// (o*) of row pairs (0,1), (2,3), (4,5), (6,7). The even rows carry the
// first two quarter-rounds of each column, the odd rows the other two; the
// diagonals pair words across the two, which a byte alignment does in one
// instruction per register, and c needs no move at all: its halves swap roles.
[[gnu::always_inline]] inline void columnRound(__m256i& ea, __m256i& oa, __m256i& eb, __m256i& ob, __m256i& ec,
                                               __m256i& oc, __m256i& ed, __m256i& od) {
  quarter(ea, eb, ec, ed);
  quarter(oa, ob, oc, od);
  __m256i b0 = _mm256_alignr_epi8(ob, eb, 8);
  __m256i b1 = _mm256_alignr_epi8(eb, ob, 8);
  __m256i d0 = _mm256_alignr_epi8(ed, od, 8);
  __m256i d1 = _mm256_alignr_epi8(od, ed, 8);
  quarter(ea, b0, oc, d0);
  quarter(oa, b1, ec, d1);
  eb = _mm256_alignr_epi8(b0, b1, 8);
  ob = _mm256_alignr_epi8(b1, b0, 8);
  ed = _mm256_alignr_epi8(d1, d0, 8);
  od = _mm256_alignr_epi8(d0, d1, 8);
}

struct Avx2 {
  [[gnu::always_inline]] static void fill(const Block* __restrict prev, const Block* __restrict ref,
                                          Block* __restrict out, bool withXor) {
    const auto* p = reinterpret_cast<const __m256i*>(prev->v);
    const auto* f = reinterpret_cast<const __m256i*>(ref->v);
    auto* o = reinterpret_cast<__m256i*>(out->v);
    __m256i r[32];
    __m256i q[32];
#pragma GCC unroll 32
    for (int i = 0; i < 32; ++i) {
      r[i] = _mm256_xor_si256(_mm256_load_si256(p + i), _mm256_load_si256(f + i));
      q[i] = withXor ? _mm256_xor_si256(r[i], _mm256_load_si256(o + i)) : r[i];
    }
// Register 2(4i + k) + e is quarter k of row 2i + e.
#pragma GCC unroll 32
    for (int row = 0; row < 8; ++row) {
      const int base = 8 * (row / 2) + row % 2;
      rowRound(r[base], r[base + 2], r[base + 4], r[base + 6]);
    }
#pragma GCC unroll 32
    for (int k = 0; k < 4; ++k) {
      columnRound(r[2 * k], r[2 * k + 1], r[2 * (4 + k)], r[2 * (4 + k) + 1], r[2 * (8 + k)], r[2 * (8 + k) + 1],
                  r[2 * (12 + k)], r[2 * (12 + k) + 1]);
    }
#pragma GCC unroll 32
    for (int i = 0; i < 32; ++i) _mm256_store_si256(o + i, _mm256_xor_si256(r[i], q[i]));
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

void fillSegmentsAvx2(const SegmentTask& task) { SegmentLoop<Avx2>(task).run(); }

}  // namespace krv99::argon2
