// verify's handling of one typed line (split, lower case, NFKD, word lookup,
// BIP-39 checksum) over arbitrary bytes, checked against a verdict computed
// here independently: the word count decides the scheme, every word's lower
// case NFKD form must be in the list, and a 12- or 24-word line must carry
// the checksum (recomputed here with SHA-256); words not in the list are
// named with their control characters and broken bytes escaped. Writing the
// verdict must not fail either, and says valid exactly when the verdict is
// valid.
#include <openssl/sha.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "commands/verify.h"
#include "fuzz/fuzz_check.h"
#include "wordlist/wordlist.h"

namespace {

bool isKRV99Count(std::size_t n) { return n >= 9 && n <= 99 && n % 9 == 0; }
bool isBIP39Count(std::size_t n) { return n == 12 || n == 24; }

// The BIP-39 checksum of 11-bit word indices: the first n*11/33 bits are the
// entropy, the rest must equal the start of SHA-256 of that entropy.
bool checksumHolds(const std::vector<int>& indices) {
  std::vector<bool> bits;
  for (const int index : indices) {
    for (int b = 10; b >= 0; --b) bits.push_back(((index >> b) & 1) != 0);
  }
  const std::size_t checksumBits = bits.size() / 33;
  const std::size_t entropyBits = bits.size() - checksumBits;
  std::vector<std::uint8_t> entropy(entropyBits / 8, 0);
  for (std::size_t i = 0; i < entropyBits; ++i) {
    if (bits[i]) entropy[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), entropy.size(), digest);
  for (std::size_t i = 0; i < checksumBits; ++i) {
    const bool want = ((digest[i / 8] >> (7 - i % 8)) & 1) != 0;
    if (bits[entropyBits + i] != want) return false;
  }
  return true;
}

// The length of the well-formed UTF-8 sequence at the start of `text`
// (Unicode Table 3-7: no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0 when there is none; its code point in `cp`.
std::size_t wellFormed(std::string_view text, char32_t& cp) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char b = byte(i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return n;
}

// A typed word as verify shows it: a byte that starts no well-formed
// sequence as \xNN, C0 controls and DEL as \xNN, C1 controls as \u00NN, the
// rest as typed.
std::string showable(std::string_view word) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [](std::string& out, const char* prefix, unsigned value) {
    out += prefix;
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
  };
  std::string out;
  while (!word.empty()) {
    char32_t cp = 0;
    std::size_t n = wellFormed(word, cp);
    if (n == 0) {
      escape(out, "\\x", static_cast<unsigned char>(word[0]));
      n = 1;
    } else if (cp < 0x20 || cp == 0x7F) {
      escape(out, "\\x", cp);
    } else if (cp >= 0x80 && cp <= 0x9F) {
      escape(out, "\\u00", cp);
    } else {
      out += word.substr(0, n);
    }
    word.remove_prefix(n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const krv99::VerifyOutcome outcome = krv99::checkMnemonicLine(line);

  const krv99::SecretBuffer normal = krv99::nfkd(line);
  const std::vector<std::string_view> words = krv99::splitFields(normal.view());
  FUZZ_CHECK(outcome.wordCount == static_cast<std::int64_t>(words.size()));

  using krv99::VerifyStatus;
  if (!isKRV99Count(words.size()) && !isBIP39Count(words.size())) {
    FUZZ_CHECK(outcome.status == VerifyStatus::kInvalidWordCount);
  } else {
    FUZZ_CHECK(outcome.mode == (isKRV99Count(words.size()) ? "krv99" : "bip39"));
    const auto list = krv99::getWordlist();
    FUZZ_CHECK(list.has_value());
    std::vector<int> indices;
    std::string invalid;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const int index = (*list)->find(krv99::nfkd(krv99::lowerCase(words[i]).view()).view());
      indices.push_back(index);
      if (index >= 0) continue;
      if (!invalid.empty()) invalid += ", ";
      invalid += std::to_string(i + 1) + ":" + showable(words[i]);
    }
    if (!invalid.empty()) {
      FUZZ_CHECK(outcome.status == VerifyStatus::kInvalidWords);
      FUZZ_CHECK(outcome.invalidWords.view() == invalid);
      // Each suggestion names an invalid word's position and list words only.
      std::string_view rest = outcome.suggestions.view();
      while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(", "), rest.size());
        std::string_view item = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 2, rest.size()));
        const std::size_t colon = item.find(':');
        FUZZ_CHECK(colon != std::string_view::npos);
        const std::size_t position = std::stoul(std::string(item.substr(0, colon)));
        FUZZ_CHECK(position >= 1 && position <= indices.size() && indices[position - 1] < 0);
        item.remove_prefix(colon + 1);
        for (std::size_t at = 0; at <= item.size();) {
          const std::size_t stop = std::min(item.find(" or ", at), item.size());
          FUZZ_CHECK((*list)->find(item.substr(at, stop - at)) >= 0);
          at = stop + 4;
        }
      }
    } else if (isBIP39Count(words.size()) && !checksumHolds(indices)) {
      FUZZ_CHECK(outcome.status == VerifyStatus::kInvalidChecksum);
    } else {
      FUZZ_CHECK(outcome.status == VerifyStatus::kValid);
    }
  }

  std::string written;
  const krv99::TextSink sink = [&written](std::string_view text, std::string_view) { written += text; };
  const int status = krv99::writeVerifyOutcome(outcome, sink);
  FUZZ_CHECK((status == 0) == (outcome.status == VerifyStatus::kValid));
  FUZZ_CHECK(!written.empty());
  return 0;
}
