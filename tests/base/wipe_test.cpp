#include "base/wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace krv99 {
namespace {

bool allZero(const void* p, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// The guard runs on every way out of its scope, an early return included.
std::array<std::uint8_t, 48> secretsLeftBy(bool returnEarly) {
  std::array<std::uint8_t, 48> outer{};
  [&] {
    std::array<std::uint8_t, 48>& bytes = outer;
    const ScopedWipe wipe(bytes);
    bytes.fill(0xA5);
    if (returnEarly) return;
    bytes[0] = 0x5A;
  }();
  return outer;
}

TEST(ScopedWipe, WipesOnEveryExit) {
  for (const bool early : {true, false}) {
    const auto left = secretsLeftBy(early);
    EXPECT_TRUE(allZero(left.data(), left.size())) << "early return: " << early;
  }
  struct Pair {
    std::uint64_t a, b;
  } pair{~0ull, ~0ull};
  { const ScopedWipe wipe(pair); }
  EXPECT_TRUE(allZero(&pair, sizeof pair));
  std::uint8_t raw[5] = {1, 2, 3, 4, 5};
  { const ScopedWipe wipe(std::as_writable_bytes(std::span(raw)).subspan(1, 3)); }
  EXPECT_EQ(raw[0], 1);
  EXPECT_TRUE(allZero(raw + 1, 3));
  EXPECT_EQ(raw[4], 5);
}

}  // namespace
}  // namespace krv99
