#include "argon2/blake2b.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/util/hex.h"

namespace krv99::argon2 {
namespace {

using krv99::test::hex;

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

std::string ours(std::span<const std::uint8_t> in, std::size_t digestBytes) {
  std::vector<std::uint8_t> out(digestBytes);
  blake2b(in, out);
  return hex(out);
}

// RFC 7693, appendix A, and digests of other lengths from Python's hashlib
// (an independent implementation); the length is part of the parameter
// block, so each is unrelated to the others.
TEST(Blake2b, KnownDigests) {
  struct Case {
    std::size_t inputBytes;  // 0 for "abc", otherwise bytes 0, 1, 2, ...
    std::size_t digestBytes;
    const char* digest;
  };
  const Case cases[] = {
      {0, 64,
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925"
       "a"
       "b92386edd4009923"},
      {0, 1, "6b"},
      {0, 20, "384264f676f39536840523f284921cdc68b6846b"},
      {0, 32, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {0, 48, "6f56a82c8e7ef526dfe182eb5212f7db9df1317e57815dbda46083fc30f54ee6c66ba83be64b302d7cba6ce15bb556f4"},
      {0, 63,
       "eb5324bb0b0f9ca27381f22f5e49604d7c341b77371fe5bf61fb643c8ab481c7555ef17c9b9e7c92f0daafff6c0d748cab97d2b267bf53f"
       "8"
       "225c173ea26f3e"},
      {300, 1, "ac"},
      {300, 33, "e3408ef3dbf0f893a55bf851d2cb1169ecbda9811fece3d1fc88297eacd4f3e4b6"},
      {300, 64,
       "d9cf5983dc6b34c0fa1f0226926855ad3eccd2bcdcd8f8053b9a80664d33b5afcc32fd21c70ea14f4ef50ca97c3203c4d1803159f0e01bb"
       "6"
       "cb1d1c83db52b63c"},
  };
  for (const Case& c : cases) {
    const auto input = counting(c.inputBytes);
    const auto in = c.inputBytes == 0 ? bytesOf("abc") : std::span<const std::uint8_t>(input);
    EXPECT_EQ(ours(in, c.digestBytes), c.digest) << c.inputBytes << " bytes in, " << c.digestBytes << " out";
  }
}

// OpenSSL's BLAKE2b-512 over inputs around the 128-byte block edges, where
// the last-block rule (a full final block is compressed with the final flag)
// is easy to get wrong.
TEST(Blake2b, MatchesOpenSslFor64ByteDigests) {
  const auto input = counting(1100);
  for (std::size_t n : {0, 1, 63, 64, 127, 128, 129, 255, 256, 257, 1024, 1100}) {
    std::uint8_t expected[64];
    unsigned len = 0;
    ASSERT_EQ(EVP_Digest(input.data(), n, expected, &len, EVP_blake2b512(), nullptr), 1);
    ASSERT_EQ(len, 64u);
    EXPECT_EQ(ours(std::span(input.data(), n), 64), hex(expected)) << n << " bytes";
  }
}

TEST(Blake2b, InputInPiecesHashesAsAWhole) {
  const auto input = counting(700);
  const std::string whole = ours(input, 40);
  for (std::size_t cut : {0, 1, 127, 128, 129, 300, 699, 700}) {
    Blake2b h(40);
    h.update(std::span(input.data(), cut));
    h.update(std::span(input.data() + cut, input.size() - cut));
    std::uint8_t out[40];
    h.finish(out);
    EXPECT_EQ(hex(out), whole) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace krv99::argon2
