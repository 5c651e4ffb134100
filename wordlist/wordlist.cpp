#include "wordlist/wordlist.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "base/strprintf.h"
#include "base/unicode.h"

extern const unsigned char krv99_wordlist_txt[];
extern const std::size_t krv99_wordlist_txt_size;

namespace krv99 {
namespace {

std::once_flag loadOnce;
std::optional<Error> loadError;  // written inside call_once only
Wordlist loaded;                 // idem
std::atomic<const Wordlist*> published{nullptr};

// The embedded file. A test that needs a list that fails to load links its
// own definition of these two symbols, and the archive's copy is then never
// pulled in.
std::string_view embeddedBytes() {
  return {reinterpret_cast<const char*>(krv99_wordlist_txt), krv99_wordlist_txt_size};
}

void loadOnceBody() {
  auto parsed = parseWordlist(embeddedBytes());
  if (!parsed) {
    loadError = parsed.error();
    return;
  }
  loaded = std::move(*parsed);
  published.store(&loaded, std::memory_order_release);
}

}  // namespace

Result<Wordlist> parseWordlist(std::string_view bytes) {
  Wordlist list;
  std::size_t pos = 0;
  while (pos <= bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    line = trimSpace(line);  // also drops the CR of a CR LF line end
    if (line.empty() || line.front() == '#') continue;
    list.index.emplace(std::string(line), static_cast<int>(list.words.size()));
    list.words.emplace_back(line);
  }
  if (list.words.size() != kWordlistSize) {
    return fail(strprintf("wordlist has %zu words, expected %zu", list.words.size(), kWordlistSize));
  }
  std::unordered_set<std::string_view> seen;
  for (const auto& word : list.words) {
    if (!seen.insert(word).second) return fail("duplicate word: " + word);
  }
  // With duplicates ruled out, every word's index entry is its own position.
  return list;
}

void ensureWordlistLoaded() { std::call_once(loadOnce, loadOnceBody); }

Status loadWordlist() {
  ensureWordlistLoaded();
  if (loadError) return fail(*loadError);
  return {};
}

Result<const Wordlist*> getWordlist() {
  ensureWordlistLoaded();
  if (loadError) return fail(*loadError);
  return &loaded;
}

const Wordlist& loadedWordlist() noexcept {
  static const Wordlist empty;
  const Wordlist* list = published.load(std::memory_order_acquire);
  return list != nullptr ? *list : empty;
}

}  // namespace krv99
