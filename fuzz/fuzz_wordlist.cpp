// parseWordlist over arbitrary files. A list it accepts has exactly 2048
// distinct words, each trimmed, non-empty, on one line, not a comment, and
// each found at its own position; a list it refuses says why.
// The seed corpus holds the real list, so mutations reach the accepting path
// (run with -max_len above the list's size).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/unicode.h"
#include "fuzz/fuzz_check.h"
#include "wordlist/wordlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = krv99::parseWordlist(bytes);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty());
    return 0;
  }
  const krv99::Wordlist& list = *parsed;
  FUZZ_CHECK(list.words.size() == krv99::kWordlistSize);
  FUZZ_CHECK(list.index.size() == krv99::kWordlistSize);
  for (std::size_t i = 0; i < list.words.size(); ++i) {
    const std::string_view word = list.words[i];
    FUZZ_CHECK(!word.empty() && word.front() != '#');
    FUZZ_CHECK(word.find('\n') == std::string_view::npos);
    FUZZ_CHECK(krv99::trimSpace(word) == word);
    FUZZ_CHECK(list.find(word) == static_cast<int>(i));
    FUZZ_CHECK(bytes.find(word) != std::string_view::npos);
  }
  return 0;
}
