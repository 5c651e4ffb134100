/*
 * Decodes UTF-8 one rune at a time with utf8proc, and builds whitespace trimming, field splitting,
 * escaping for display, NFKD normalisation and lower-casing on that decoder. Invalid bytes are
 * never dropped: decodeRune reports each one as a one-byte U+FFFD with valid false, and each
 * function then copies, escapes or passes through that single byte. Normalised and lower-cased
 * results go into SecretBuffer, as do nfkd's scratch code points, so text derived from a secret
 * leaves no unmanaged heap copy.
 */
#include "base/unicode.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

#include "base/bytes.h"

namespace krv99 {

Rune decodeRune(std::string_view text, std::size_t pos) noexcept {
  utf8proc_int32_t cp = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  const auto n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // Consuming exactly one byte on any error keeps every caller's loop moving forward and picks up
  // again at the next byte.
  if (n <= 0) return {U'\uFFFD', 1, false};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n), true};
}

bool isWhiteSpace(char32_t c) noexcept {
  // The code points of the Unicode White_Space property: the ASCII controls and space, NEL, NBSP,
  // and the listed Unicode spaces, plus U+2000 to U+200A.
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Rune r = decodeRune(text, begin);
    // An invalid byte decodes as U+FFFD, which is not space, so trimming stops there.
    if (!isWhiteSpace(r.value)) break;
    begin += r.size;
  }
  // Scan forward and remember where the last non-space rune ended: decoding
  // backwards from an arbitrary byte is ambiguous with invalid sequences.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    pos += r.size;
    if (!isWhiteSpace(r.value)) end = pos;
  }
  // For " ab " begin is 1 and end is 3, giving "ab"; all-space text gives an empty view.
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = std::string_view::npos;
  // Splits on runs of whitespace and never yields an empty field: " a  b" gives {"a", "b"}.
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (isWhiteSpace(r.value)) {
      if (start != std::string_view::npos) fields.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += r.size;
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

namespace {

template <typename Out>
void appendShowableTo(Out& out, std::string_view text, bool quoted) {
  if (quoted) out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    // The rune's first byte is enough for the ASCII tests below: no byte of a multi-byte rune
    // falls in the ASCII range.
    const char c = text[pos];
    // An invalid byte is shown as \x and its two hex digits, alone.
    if (!r.valid) {
      out.append("\\x");
      appendHexDigits(out, static_cast<unsigned char>(c), 2);
    } else if (quoted && (c == '"' || c == '\\')) {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (r.value < 0x20 || r.value == 0x7f) {
      out.append("\\x");
      appendHexDigits(out, r.value, 2);
    } else if (r.value >= 0x80 && r.value < 0xa0) {
      out.append("\\u");
      appendHexDigits(out, r.value, 4);
    } else {
      out.append(text.substr(pos, r.size));
    }
    pos += r.size;
  }
  if (quoted) out.push_back('"');
}

}  // namespace

std::string showable(std::string_view text, bool quoted) {
  std::string out;
  appendShowableTo(out, text, quoted);
  return out;
}

// The same escaping written straight into a SecretBuffer, so a shown secret never passes through a
// std::string.
void appendShowable(SecretBuffer& out, std::string_view text, bool quoted) { appendShowableTo(out, text, quoted); }

namespace {

// DECOMPOSE with COMPAT and no recomposition gives NFKD; STABLE keeps the result stable across
// Unicode versions.
constexpr auto kNfkdOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);

// Appends the NFKD form of `run`, which is valid UTF-8, to `out`. The code
// point buffer is a SecretBuffer so nothing of the text is left behind.
void appendNfkdRun(std::string_view run, SecretBuffer& out) {
  if (run.empty()) return;
  const auto* src = reinterpret_cast<const utf8proc_uint8_t*>(run.data());
  const auto len = static_cast<utf8proc_ssize_t>(run.size());
  // This first call, given no buffer, only measures the number of code points the result needs.
  const utf8proc_ssize_t needed = utf8proc_decompose(src, len, nullptr, 0, kNfkdOptions);
  if (needed < 0) {  // cannot happen for valid input; keep the bytes rather than lose them
    out.append(run);
    return;
  }
  // Room for the code points, and for their UTF-8 form, which reencode writes
  // over the same buffer.
  SecretBuffer work(static_cast<std::size_t>(needed) * sizeof(utf8proc_int32_t) + 1);
  auto* codepoints = reinterpret_cast<utf8proc_int32_t*>(work.data());
  utf8proc_ssize_t count = utf8proc_decompose(src, len, codepoints, needed, kNfkdOptions);
  // A second count above the first would not fit the buffer; on either failure the raw run is
  // kept.
  if (count < 0 || count > needed) {
    out.append(run);
    return;
  }
  count = utf8proc_reencode(codepoints, count, kNfkdOptions);
  if (count < 0) {
    out.append(run);
    return;
  }
  out.append(std::string_view(reinterpret_cast<const char*>(work.data()), static_cast<std::size_t>(count)));
}

}  // namespace

SecretBuffer nfkd(std::string_view text) {
  SecretBuffer out;
  std::size_t runStart = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (!r.valid) {
      // An invalid byte ends the valid run before it, which is normalised as one piece, and is
      // copied unchanged: "a\xffb" gives NFKD("a"), 0xff, NFKD("b").
      appendNfkdRun(text.substr(runStart, pos - runStart), out);
      out.push_back(text[pos]);
      runStart = pos + 1;
    }
    pos += r.size;
  }
  // The trailing run, which may be empty; appendNfkdRun returns at once for that.
  appendNfkdRun(text.substr(runStart), out);
  return out;
}

SecretBuffer lowerCase(std::string_view text) {
  SecretBuffer out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (!r.valid) {
      out.push_back(text[pos]);
    } else {
      utf8proc_uint8_t buf[4];
      // One-to-one case mapping per code point; the byte length may change, for example U+212A
      // KELVIN SIGN (3 bytes) lowers to "k" (1 byte).
      const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value));
      const auto n = utf8proc_encode_char(lower, buf);
      out.append(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
      // The stack copy of the lowered rune is zeroed before the loop moves on or the frame is
      // dropped.
      secureWipe(buf, sizeof buf);
    }
    pos += r.size;
  }
  return out;
}

}  // namespace krv99
