// The compression kernel in plain C++: runs on any CPU.
#include <cstdint>

#include "argon2/block.h"

namespace krv99::argon2 {
namespace {

[[gnu::always_inline]] inline std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// BLAKE2b's addition with the multiplication Argon2 adds: a + b + 2 * lo(a) * lo(b).
[[gnu::always_inline]] inline std::uint64_t blamka(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t m = (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu);
  return a + b + 2 * m;
}

[[gnu::always_inline]] inline void quarter(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
  a = blamka(a, b);
  d = rotr(d ^ a, 32);
  c = blamka(c, d);
  b = rotr(b ^ c, 24);
  a = blamka(a, b);
  d = rotr(d ^ a, 16);
  c = blamka(c, d);
  b = rotr(b ^ c, 63);
}

// The storage positions of the 16 words of each row (0-7) and column (8-15)
// of the 8x8 matrix of word pairs, in the order the round function takes them.
struct Lines {
  std::uint8_t at[16][16];
};

constexpr Lines makeLines() {
  Lines l{};
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 16; ++k) l.at[r][k] = static_cast<std::uint8_t>(storageIndex(16 * r + k));
  }
  for (int c = 0; c < 8; ++c) {
    for (int k = 0; k < 16; ++k) {
      l.at[8 + c][k] = static_cast<std::uint8_t>(storageIndex(2 * c + 16 * (k / 2) + k % 2));
    }
  }
  return l;
}

constexpr Lines kLines = makeLines();

[[gnu::always_inline]] inline void round16(std::uint64_t* v, const std::uint8_t* i) {
  quarter(v[i[0]], v[i[4]], v[i[8]], v[i[12]]);
  quarter(v[i[1]], v[i[5]], v[i[9]], v[i[13]]);
  quarter(v[i[2]], v[i[6]], v[i[10]], v[i[14]]);
  quarter(v[i[3]], v[i[7]], v[i[11]], v[i[15]]);
  quarter(v[i[0]], v[i[5]], v[i[10]], v[i[15]]);
  quarter(v[i[1]], v[i[6]], v[i[11]], v[i[12]]);
  quarter(v[i[2]], v[i[7]], v[i[8]], v[i[13]]);
  quarter(v[i[3]], v[i[4]], v[i[9]], v[i[14]]);
}

struct Portable {
  [[gnu::always_inline]] static void fill(const Block* __restrict prev, const Block* __restrict ref,
                                          Block* __restrict out, bool withXor) {
    Block r;
    Block q;
    for (std::size_t i = 0; i < kBlockWords; ++i) r.v[i] = prev->v[i] ^ ref->v[i];
    if (withXor) {
      for (std::size_t i = 0; i < kBlockWords; ++i) q.v[i] = r.v[i] ^ out->v[i];
    } else {
      q = r;
    }
#pragma GCC unroll 16
    for (int line = 0; line < 16; ++line) round16(r.v, kLines.at[line]);
    for (std::size_t i = 0; i < kBlockWords; ++i) out->v[i] = r.v[i] ^ q.v[i];
  }

  [[gnu::always_inline]] static void prefetch(const Block* b) {
    for (std::size_t off = 0; off < kBlockBytes; off += 64) {
      __builtin_prefetch(reinterpret_cast<const char*>(b) + off);
    }
  }
};

}  // namespace
}  // namespace krv99::argon2

#include "argon2/segment.h"

namespace krv99::argon2 {

void fillSegmentsPortable(const SegmentTask& task) { SegmentLoop<Portable>(task).run(); }

}  // namespace krv99::argon2
