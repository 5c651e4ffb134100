// The 2048-word list every mnemonic is made of. It is compiled into the
// program (wordlist.txt) and parsed once per process; after that the list and
// its index are read-only and safe to share between threads without a lock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace krv99 {

inline constexpr std::size_t kWordlistSize = 2048;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Wordlist {
  std::vector<std::string> words;  // list order: a word's position is its number
  std::unordered_map<std::string, int, StringHash, std::equal_to<>> index;  // exact, case-sensitive

  // The word's position, or -1.
  int find(std::string_view word) const {
    const auto it = index.find(word);
    return it == index.end() ? -1 : it->second;
  }
};

// Parses a word list file: CR LF is read as LF; each line is trimmed of
// Unicode white space; blank lines and lines starting with "#" are skipped.
// Fails unless exactly 2048 distinct words remain (count checked first).
Result<Wordlist> parseWordlist(std::string_view bytes);

// Runs the one load of the embedded list; concurrent callers wait for it.
void ensureWordlistLoaded();
// The cached result of the one load.
Status loadWordlist();
// The loaded list, or the cached load error.
Result<const Wordlist*> getWordlist();
// The list if a load has succeeded, else an empty list; never loads. For the
// BIP-39 code, whose callers load the list first.
const Wordlist& loadedWordlist() noexcept;

}  // namespace krv99
