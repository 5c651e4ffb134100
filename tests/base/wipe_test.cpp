#include "base/wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/secret_buffer.h"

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

// Large buffers take another path (cache-bypassing stores over the 64-byte
// lines, ordinary ones for the ragged ends): every byte asked for is zeroed,
// whatever the alignment, and not one byte beside it.
TEST(SecureWipe, ZeroesExactlyTheRangeAtAnySizeAndAlignment) {
  constexpr std::size_t kGuard = 128;
  std::vector<std::uint8_t> storage(kStreamingWipeMin + 4 * kGuard);
  const auto misalign = reinterpret_cast<std::uintptr_t>(storage.data()) % 64;
  std::uint8_t* const lineStart = storage.data() + (misalign == 0 ? 0 : 64 - misalign);
  const std::size_t sizes[] = {1, 63, 4096, kStreamingWipeMin - 1, kStreamingWipeMin, kStreamingWipeMin + 65};
  const std::size_t offsets[] = {0, 1, 63};
  for (const std::size_t size : sizes) {
    for (const std::size_t offset : offsets) {
      std::fill(storage.begin(), storage.end(), 0xA5);
      std::uint8_t* const begin = lineStart + kGuard + offset;
      secureWipe(begin, size);
      EXPECT_TRUE(allZero(begin, size)) << "size " << size << " offset " << offset;
      const bool before = std::all_of(storage.data(), begin, [](std::uint8_t b) { return b == 0xA5; });
      const bool after =
          std::all_of(begin + size, storage.data() + storage.size(), [](std::uint8_t b) { return b == 0xA5; });
      EXPECT_TRUE(before && after) << "size " << size << " offset " << offset << ": a byte outside was changed";
    }
  }
}

}  // namespace
}  // namespace krv99
