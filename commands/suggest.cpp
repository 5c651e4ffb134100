#include "commands/suggest.h"

#include <array>
#include <cstdint>

#include "base/unicode.h"
#include "base/wipe.h"

namespace krv99 {
namespace {

constexpr std::size_t kPrefixLetters = 4;
// The longest list word has 8 letters: a word of more than 9 is no single
// edit away from any of them.
constexpr std::size_t kMaxLetters = 9;

struct Letters {
  std::array<char32_t, kMaxLetters> at{};
  std::size_t size = 0;
};

// The code points of `text`; false when it has more than kMaxLetters.
bool decodeLetters(std::string_view text, Letters& out) {
  out.size = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (out.size == kMaxLetters) return false;
    const Rune r = decodeRune(text, pos);
    out.at[out.size++] = r.value;
    pos += r.size;
  }
  return true;
}

// One insertion, deletion, substitution or swap of neighbours turns `a`
// into `b` (and `a` differs from `b`).
bool oneEditApart(const Letters& a, const Letters& b) {
  if (a.size == b.size) {
    std::size_t first = 0;
    while (first < a.size && a.at[first] == b.at[first]) ++first;
    if (first == a.size) return false;  // the same word
    std::size_t last = a.size - 1;
    while (a.at[last] == b.at[last]) --last;
    if (first == last) return true;  // one letter changed
    return last == first + 1 && a.at[first] == b.at[last] && a.at[last] == b.at[first];
  }
  const Letters& longer = a.size > b.size ? a : b;
  const Letters& shorter = a.size > b.size ? b : a;
  if (longer.size != shorter.size + 1) return false;
  std::size_t i = 0;
  while (i < shorter.size && shorter.at[i] == longer.at[i]) ++i;
  for (; i < shorter.size; ++i) {
    if (shorter.at[i] != longer.at[i + 1]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> suggestWords(std::string_view typed, const Wordlist& list) {
  // The list's words are ASCII, so a byte prefix is a letter prefix.
  std::string_view byPrefix;
  if (typed.size() >= kPrefixLetters) {
    const std::string_view prefix = typed.substr(0, kPrefixLetters);
    int matches = 0;
    for (const std::string& word : list.words) {
      if (word.starts_with(prefix) && ++matches == 1) byPrefix = word;
    }
    if (matches != 1) byPrefix = {};
  }

  std::vector<std::string_view> found;
  if (!byPrefix.empty()) found.push_back(byPrefix);
  const std::size_t limit = kMaxSuggestions + 1;  // enough to know there are too many
  Letters letters;
  const ScopedWipe wipeLetters(letters);  // a piece of a mnemonic
  if (decodeLetters(typed, letters)) {
    Letters candidate;
    for (const std::string& word : list.words) {
      if (word.size() + 1 < letters.size || word.size() > letters.size + 1 || word == byPrefix) continue;
      if (decodeLetters(word, candidate) && oneEditApart(letters, candidate)) {
        found.push_back(word);
        if (found.size() == limit) break;
      }
    }
  }
  if (found.size() > kMaxSuggestions) found.resize(byPrefix.empty() ? 0 : 1);
  return found;
}

}  // namespace krv99
