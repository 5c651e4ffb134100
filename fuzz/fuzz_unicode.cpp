// The Unicode helpers over arbitrary bytes (valid and invalid UTF-8):
// - trimSpace returns a piece of its input with no white space at either end,
//   and trimming twice changes nothing;
// - splitFields returns non-empty pieces, in order, without white space, and
//   agrees with trimming (one field == the trimmed text when there is no inner
//   white space);
// - nfkd keeps invalid bytes, is stable when applied again to valid text,
//   and gives the same result every time;
// - decodeRune always advances by 1 to 4 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "fuzz/fuzz_check.h"

namespace {

using krv99::decodeRune;
using krv99::isWhiteSpace;

bool isValidUtf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const krv99::Rune r = decodeRune(s, pos);
    if (!r.valid) return false;
    pos += r.size;
  }
  return true;
}

bool startsWithSpace(std::string_view s) { return !s.empty() && isWhiteSpace(decodeRune(s, 0).value); }

bool endsWithSpace(std::string_view s) {
  // Forward scan: decoding backwards is ambiguous around invalid bytes.
  bool last = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const krv99::Rune r = decodeRune(s, pos);
    last = isWhiteSpace(r.value);
    pos += r.size;
  }
  return last;
}

bool hasSpace(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const krv99::Rune r = decodeRune(s, pos);
    if (isWhiteSpace(r.value)) return true;
    pos += r.size;
  }
  return false;
}

bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (std::size_t pos = 0; pos < text.size();) {
    const krv99::Rune r = decodeRune(text, pos);
    FUZZ_CHECK(r.size >= 1 && r.size <= 4 && pos + r.size <= text.size());
    FUZZ_CHECK(r.valid || (r.value == U'\uFFFD' && r.size == 1));
    pos += r.size;
  }

  const std::string_view trimmed = krv99::trimSpace(text);
  FUZZ_CHECK(trimmed.empty() || within(trimmed, text));
  FUZZ_CHECK(!startsWithSpace(trimmed) && !endsWithSpace(trimmed));
  FUZZ_CHECK(krv99::trimSpace(trimmed) == trimmed);

  const std::vector<std::string_view> fields = krv99::splitFields(text);
  const char* after = text.data();
  for (const std::string_view f : fields) {
    FUZZ_CHECK(!f.empty() && within(f, text) && f.data() >= after);
    FUZZ_CHECK(!hasSpace(f));
    after = f.data() + f.size();
  }
  FUZZ_CHECK(fields.empty() == trimmed.empty());
  if (!fields.empty()) {
    FUZZ_CHECK(fields.front().data() == trimmed.data());
    FUZZ_CHECK(fields.back().data() + fields.back().size() == trimmed.data() + trimmed.size());
  }
  if (!hasSpace(trimmed) && !trimmed.empty()) FUZZ_CHECK(fields.size() == 1 && fields[0] == trimmed);

  const krv99::SecretBuffer normal = krv99::nfkd(text);
  FUZZ_CHECK(krv99::nfkd(text) == normal);
  if (isValidUtf8(text)) {
    FUZZ_CHECK(isValidUtf8(normal.view()));
    FUZZ_CHECK(krv99::nfkd(normal.view()) == normal);
  } else {
    // Invalid bytes are kept, never dropped or replaced.
    FUZZ_CHECK(!isValidUtf8(normal.view()));
  }
  // Pure ASCII has no decomposition.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) FUZZ_CHECK(normal.view() == text);

  const krv99::SecretBuffer lower = krv99::lowerCase(text);
  FUZZ_CHECK(isValidUtf8(lower.view()) == isValidUtf8(text));
  FUZZ_CHECK(krv99::lowerCase(lower.view()) == lower || !isValidUtf8(text));
  return 0;
}
