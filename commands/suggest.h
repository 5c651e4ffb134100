// The list words a misspelt word most likely stands for. A BIP-39 word is
// fixed by its first four letters (the list is made so), and the slip of a
// finger is usually one edit away: a letter added, dropped or changed, or two
// neighbouring letters swapped.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "wordlist/wordlist.h"

namespace krv99 {

// A word with more neighbours than this gets no suggestion: a guess among
// many helps nobody find the right one.
inline constexpr std::size_t kMaxSuggestions = 3;

// `typed` is a word in its lookup form (lower case, NFKD) that is not in
// `list`. The result, views into `list`: first the word whose first four
// letters `typed` begins with (when it has four letters or more and one word
// has them), then the words one edit away from it (letters counted as code
// points) in list order - all of them when they come to kMaxSuggestions at
// most; else the prefix word alone, or nothing.
std::vector<std::string_view> suggestWords(std::string_view typed, const Wordlist& list);

}  // namespace krv99
