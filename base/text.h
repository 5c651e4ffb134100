// Small text helpers for what the program prints (never for secrets: every
// result is a plain std::string).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace krv99 {

// ASCII letters a-z raised to A-Z; every other byte unchanged ("krv99" -> "KRV99").
inline std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The pieces one after another. Built by appending: g++ 12 at -O3 under
// _FORTIFY_SOURCE takes "literal" + std::string&& (a prepend) for an
// overlapping copy and warns (-Wrestrict), a false positive.
inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view piece : pieces) out.append(piece);
  return out;
}

// `piece` written `times` times.
inline std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The width of the rules the program draws under titles and between sections.
inline constexpr std::size_t kRuleWidth = 60;

// A rule of kRuleWidth glyphs: "═" under titles, "─" in the web banner and
// the reports.
inline std::string rule(std::string_view glyph) { return repeated(glyph, kRuleWidth); }

// The counts in order, joined by `separator` ("9, 18, 27").
inline std::string joinCounts(std::span<const std::int32_t> counts, std::string_view separator) {
  std::string out;
  for (const std::int32_t count : counts) {
    if (!out.empty()) out += separator;
    out += std::to_string(count);
  }
  return out;
}

}  // namespace krv99
