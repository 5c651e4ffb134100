// Unicode helpers over UTF-8 text. Bytes that are not valid UTF-8 are never
// an error here: they count as U+FFFD when classified (no white space, no
// digit) and are passed through unchanged by the transformations, so two
// different inputs never collapse into one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_buffer.h"

namespace krv99 {

struct Rune {
  char32_t value;    // U+FFFD for an invalid sequence
  std::size_t size;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point starting at `pos` (pos < text.size()).
Rune decodeRune(std::string_view text, std::size_t pos) noexcept;

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c) noexcept;

// `text` without leading and trailing white space.
std::string_view trimSpace(std::string_view text) noexcept;

// The pieces of `text` between runs of white space, empty pieces dropped.
std::vector<std::string_view> splitFields(std::string_view text);

// Text from outside (arguments, typed words) as it may be shown on a
// terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8
// become escapes such as \n, \x1b or \u009b, so the text stays on one line
// and cannot move the cursor, set the window title or reach the terminal as
// a raw NUL. Everything else is copied unchanged. `quoted` also wraps the
// text in double quotes and escapes the quotes and backslashes inside it.
std::string showable(std::string_view text, bool quoted = false);
// The same, appended to a SecretBuffer (the text may be part of a secret).
void appendShowable(SecretBuffer& out, std::string_view text, bool quoted = false);

// Unicode Normalization Form KD. The result lives in a SecretBuffer because
// the input is often a secret; every intermediate buffer is wiped too.
SecretBuffer nfkd(std::string_view text);

// Simple lower-case mapping of every code point, into a SecretBuffer (typed
// words are often pieces of a mnemonic).
SecretBuffer lowerCase(std::string_view text);

}  // namespace krv99
