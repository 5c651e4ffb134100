// Byte views of text and their hexadecimal spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace krv99 {

// The bytes of `text` (no copy; valid while `text` is).
inline std::span<const std::uint8_t> asBytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline constexpr char kHexDigits[] = "0123456789abcdef";

// The `digits` lowest hexadecimal digits of `value`, most significant first,
// lower case, appended to `out` (a std::string or a SecretBuffer: the digits
// go in one by one, never through a temporary string).
template <typename Out>
void appendHexDigits(Out& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

// Two lower-case hexadecimal digits per byte, appended to `out`.
template <typename Out>
void appendHex(Out& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) appendHexDigits(out, b, 2);
}

// Two lower-case hexadecimal digits per byte ("00ff"). The result is sized
// once, so no partial copy is left behind by growing.
inline std::string toHex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  appendHex(out, bytes);
  return out;
}

}  // namespace krv99
