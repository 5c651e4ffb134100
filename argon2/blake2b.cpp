/*
 * Implements BLAKE2b as a streaming hasher and builds H' on top of it. update collects input in a
 * 128-byte buffer and compresses a full buffer only once more input follows, so finish always has
 * a last block to compress with the final flag. blake2b wraps one hasher for a single span, and
 * blake2bLong chains 64-byte hashes when more than 64 output bytes are asked for.
 */
#include "argon2/blake2b.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/secure_wipe.h"

namespace krv99::argon2 {
namespace {

// Used twice: as the starting state, before the parameter word is folded into h_[0], and as
// v[8..15] of every compression.
constexpr std::uint64_t kIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// Twelve rows, one per round of compress, with rows 10 and 11 repeating rows 0 and 1; each row
// picks the message word pairs for the eight mixes.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// Called only with n of 16, 24, 32 or 63, so neither shift is by 64.
inline std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Builds the word from p[7] down to p[0], so p[0] is the least significant byte on any host.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 63);
}

}  // namespace

Blake2b::Blake2b(std::size_t digestBytes) : digestBytes_(digestBytes) {
  assert(digestBytes >= 1 && digestBytes <= kMaxDigestBytes);
  // digestBytes fits in the low byte, so the XOR below leaves the other parameter bytes intact: at
  // 64 the word XORed in is 0x01010040.
  std::memcpy(h_, kIv, sizeof h_);
  // Parameter block: digest length, key length 0, fanout 1, depth 1.
  h_[0] ^= 0x01010000ULL ^ static_cast<std::uint64_t>(digestBytes);
}

Blake2b::~Blake2b() {
  secureWipe(h_, sizeof h_);
  secureWipe(buffer_, sizeof buffer_);
}

void Blake2b::compress(const std::uint8_t* block, bool last) {
  std::uint64_t m[16];
  std::uint64_t v[16];
  for (int i = 0; i < 16; ++i) m[i] = load64(block + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= counter_;  // the high counter word stays 0: inputs are far below 2^64 bytes
  if (last) v[14] = ~v[14];
  // One round per kSigma row: four mixes down the columns of the 4x4 word matrix, then four along
  // its diagonals.
  for (const auto& s : kSigma) {
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
  secureWipe(m, sizeof m);
  secureWipe(v, sizeof v);
}

void Blake2b::update(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // A full buffer is compressed only once more input arrives: the last block
  // must be compressed with the final flag, even when it is full.
  while (n > 0) {
    if (buffered_ == kBlockBytes) {
      // The counter is raised before compressing, so it includes this block: the first full block
      // goes in with counter 128.
      counter_ += kBlockBytes;
      compress(buffer_, false);
      buffered_ = 0;
    }
    const std::size_t take = n < kBlockBytes - buffered_ ? n : kBlockBytes - buffered_;
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
  }
}

void Blake2b::updateLe32(std::uint32_t value) {
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  update(le);
}

void Blake2b::finish(std::span<std::uint8_t> digest) {
  assert(digest.size() == digestBytes_);
  // Zero-pads the partial block; with no input at all, a block of zeros is compressed with counter
  // 0 and the final flag.
  counter_ += buffered_;
  std::memset(buffer_ + buffered_, 0, kBlockBytes - buffered_);
  compress(buffer_, true);
  // The digest length is part of the parameter block, so only that many
  // bytes are this hash's output, whatever span the caller passed.
  const std::size_t n = std::min(digest.size(), digestBytes_);
  for (std::size_t i = 0; i < n; ++i) {
    // Each word gives its bytes least significant first: byte 9 is h_[1] >> 8.
    digest[i] = static_cast<std::uint8_t>(h_[i / 8] >> (8 * (i % 8)));
  }
  secureWipe(h_, sizeof h_);
  secureWipe(buffer_, sizeof buffer_);
  buffered_ = 0;
}

void blake2b(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
  Blake2b h(out.size());
  h.update(bytes);
  h.finish(out);
}

void blake2bLong(std::span<const std::span<const std::uint8_t>> parts, std::span<std::uint8_t> out) {
  assert(!out.empty() && out.size() <= 0xFFFFFFFFu);
  const auto tagBytes = static_cast<std::uint32_t>(out.size());
  if (out.size() <= Blake2b::kMaxDigestBytes) {
    Blake2b h(out.size());
    h.updateLe32(tagBytes);
    for (const auto& part : parts) h.update(part);
    h.finish(out);
    return;
  }
  // V1 = H^64(LE32(T) || input), V(i+1) = H^64(V(i)); the output is the
  // first 32 bytes of each V up to V(r), then the whole last V(r+1), whose
  // length T - 32r lies between 33 and 64.
  std::uint8_t v[Blake2b::kMaxDigestBytes];
  {
    Blake2b h(Blake2b::kMaxDigestBytes);
    h.updateLe32(tagBytes);
    for (const auto& part : parts) h.update(part);
    h.finish(v);
  }
  std::size_t written = 0;
  // For T = 100: 32 bytes of V1 and 32 of V2 are written, 36 remain, so V3 is hashed with a
  // 36-byte digest, copied whole, and the loop breaks.
  while (out.size() - written > Blake2b::kMaxDigestBytes) {
    std::memcpy(out.data() + written, v, 32);
    written += 32;
    std::uint8_t next[Blake2b::kMaxDigestBytes];
    const std::size_t nextBytes =
        out.size() - written > Blake2b::kMaxDigestBytes ? Blake2b::kMaxDigestBytes : out.size() - written;
    blake2b(v, std::span(next, nextBytes));
    if (nextBytes < Blake2b::kMaxDigestBytes) {
      std::memcpy(out.data() + written, next, nextBytes);
      written += nextBytes;
      secureWipe(next, sizeof next);
      break;
    }
    std::memcpy(v, next, sizeof v);
    secureWipe(next, sizeof next);
  }
  // Left over only when the last V is a full 64 bytes, which happens when T is a multiple of 32:
  // for T = 96, 32 bytes of V1 then all of V2.
  if (written < out.size()) std::memcpy(out.data() + written, v, out.size() - written);
  secureWipe(v, sizeof v);
}

}  // namespace krv99::argon2
