// stripANSI over arbitrary bytes: the result never holds an escape byte, is
// made of bytes of the input in order, and stripping it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "terminal/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = krv99::stripANSI(text);

  FUZZ_CHECK(out.find('\x1b') == std::string::npos);
  FUZZ_CHECK(out.size() <= text.size());
  if (text.find('\x1b') == std::string_view::npos) FUZZ_CHECK(out == text);

  // A subsequence of the input: nothing is invented or reordered.
  std::size_t at = 0;
  for (const char c : out) {
    at = text.find(c, at);
    FUZZ_CHECK(at != std::string_view::npos);
    ++at;
  }
  FUZZ_CHECK(krv99::stripANSI(out) == out);
  return 0;
}
