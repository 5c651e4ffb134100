// The compression kernel with WebAssembly SIMD128: the block is sixty-four
// 128-bit registers of two words each. Compiled with -msimd128, for the
// offline page's engine only.
//
// Every pair of words that the rounds take together (two neighbouring
// columns of a row) sits side by side in storage order too (see block.h),
// so each register is one aligned load; only which register holds which
// pair differs from the standard order, and that is fixed at compile time.
#include <wasm_simd128.h>

#include <cstdint>

#include "argon2/block.h"

namespace krv99::argon2 {
namespace {

// a + b + 2 * lo(a) * lo(b), lane by lane. The low halves of both words are
// gathered into one register's low half for the one widening multiply.
[[gnu::always_inline]] inline v128_t blamka(v128_t a, v128_t b) {
  const v128_t m = wasm_u64x2_extmul_low_u32x4(wasm_i32x4_shuffle(a, a, 0, 2, 0, 2), wasm_i32x4_shuffle(b, b, 0, 2, 0, 2));
  return wasm_i64x2_add(wasm_i64x2_add(a, b), wasm_i64x2_add(m, m));
}

[[gnu::always_inline]] inline v128_t ror32(v128_t x) { return wasm_i32x4_shuffle(x, x, 1, 0, 3, 2); }
[[gnu::always_inline]] inline v128_t ror24(v128_t x) {
  return wasm_i8x16_shuffle(x, x, 3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
}
[[gnu::always_inline]] inline v128_t ror16(v128_t x) {
  return wasm_i8x16_shuffle(x, x, 2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
}
[[gnu::always_inline]] inline v128_t ror63(v128_t x) { return wasm_v128_xor(wasm_u64x2_shr(x, 63), wasm_i64x2_add(x, x)); }

[[gnu::always_inline]] inline void quarter(v128_t& a, v128_t& b, v128_t& c, v128_t& d) {
  a = blamka(a, b);
  d = ror32(wasm_v128_xor(d, a));
  c = blamka(c, d);
  b = ror24(wasm_v128_xor(b, c));
  a = blamka(a, b);
  d = ror16(wasm_v128_xor(d, a));
  c = blamka(c, d);
  b = ror63(wasm_v128_xor(b, c));
}

// The high word of `lo` and the low word of `hi`.
[[gnu::always_inline]] inline v128_t straddle(v128_t lo, v128_t hi) { return wasm_i64x2_shuffle(lo, hi, 1, 2); }

// One row or column of sixteen words as eight registers: a0 a1 hold words
// 0-3, b0 b1 words 4-7, c0 c1 words 8-11, d0 d1 words 12-15. The column
// step pairs a with b, c and d as they stand; the diagonal step needs b
// moved by one word, c by two (the registers swap) and d by three.
[[gnu::always_inline]] inline void round16(v128_t& a0, v128_t& a1, v128_t& b0, v128_t& b1, v128_t& c0, v128_t& c1,
                                           v128_t& d0, v128_t& d1) {
  quarter(a0, b0, c0, d0);
  quarter(a1, b1, c1, d1);
  v128_t e0 = straddle(b0, b1);
  v128_t e1 = straddle(b1, b0);
  v128_t f0 = straddle(d1, d0);
  v128_t f1 = straddle(d0, d1);
  quarter(a0, e0, c1, f0);
  quarter(a1, e1, c0, f1);
  b0 = straddle(e1, e0);
  b1 = straddle(e0, e1);
  d0 = straddle(f0, f1);
  d1 = straddle(f1, f0);
}

// Storage register of the pair (2p, 2p+1) of row `row` (standard words
// 16 row + 2p and the next).
constexpr int reg(int row, int p) { return 16 * (row / 2) + 4 * (p / 2) + 2 * (row % 2) + p % 2; }

struct Simd128 {
  [[gnu::always_inline]] static void fill(const Block* __restrict prev, const Block* __restrict ref,
                                          Block* __restrict out, bool withXor) {
    const auto* p = reinterpret_cast<const v128_t*>(prev->v);
    const auto* f = reinterpret_cast<const v128_t*>(ref->v);
    auto* o = reinterpret_cast<v128_t*>(out->v);
    v128_t r[64];
    v128_t q[64];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      r[i] = wasm_v128_xor(wasm_v128_load(p + i), wasm_v128_load(f + i));
      q[i] = withXor ? wasm_v128_xor(r[i], wasm_v128_load(o + i)) : r[i];
    }
#pragma GCC unroll 8
    for (int row = 0; row < 8; ++row) {
      round16(r[reg(row, 0)], r[reg(row, 1)], r[reg(row, 2)], r[reg(row, 3)], r[reg(row, 4)], r[reg(row, 5)],
              r[reg(row, 6)], r[reg(row, 7)]);
    }
    // Column pair (2p, 2p+1): the pair p of every row, row 0 first.
#pragma GCC unroll 8
    for (int pair = 0; pair < 8; ++pair) {
      round16(r[reg(0, pair)], r[reg(1, pair)], r[reg(2, pair)], r[reg(3, pair)], r[reg(4, pair)], r[reg(5, pair)],
              r[reg(6, pair)], r[reg(7, pair)]);
    }
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) wasm_v128_store(o + i, wasm_v128_xor(r[i], q[i]));
  }

  // WebAssembly has no prefetch; the engine's memory is the only level the
  // module sees.
  static void prefetch(const Block*) {}
};

}  // namespace
}  // namespace krv99::argon2

#include "argon2/segment.h"

namespace krv99::argon2 {

void fillSegmentsSimd128(const SegmentTask& task) { SegmentLoop<Simd128>(task).run(); }

}  // namespace krv99::argon2
