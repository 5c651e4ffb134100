// The "verify" command: is a typed mnemonic well formed? The scheme comes
// from the word count alone; every word must be in the list (compared in
// lower case, NFKD); 12 and 24 words must also carry a valid BIP-39 checksum.
// It cannot tell whether a mnemonic belongs to any particular Master Secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_buffer.h"
#include "commands/sink.h"
#include "derivation/engine.h"
#include "wordlist/wordlist.h"

namespace krv99 {

// What the command line gives verify for a check against the Master Secret.
struct VerifyOptions {
  SecretBuffer passphrase;  // empty: asked for at the check
  std::int32_t stretchFactor = 0;
};

// Reads one mnemonic line and reports on it. At a terminal, one of a count
// that can be derived (valid or not) may then be checked against the words of
// the Master Secret (the user is asked first), derived with `engine`. The status for the run: 1 on any failure,
// an invalid mnemonic or a copy that differs; 0 otherwise.
int verifyMnemonic(VerifyOptions options, const EngineSettings& engine);

// "krv99" if `count` is a KRV-99 word count, else "bip39" if it is a BIP-39
// one, else none. The two tables share no count.
std::optional<std::string_view> detectModeFromWordCount(std::int64_t count);

// The first failing test, in the fixed order count, word list, words, checksum.
enum class VerifyStatus { kInvalidWordCount, kWordlistFailed, kInvalidWords, kInvalidChecksum, kValid };

struct VerifyOutcome {
  VerifyStatus status = VerifyStatus::kInvalidWordCount;
  std::int64_t wordCount = 0;
  std::string_view mode;        // the detected mode; empty with kInvalidWordCount
  std::string wordlistError;    // kWordlistFailed: the load error's text
  // kInvalidWords: "<position>:<word as typed>" items joined by ", ", control
  // characters in a word escaped (\x1b). They are pieces of a mnemonic, so
  // they stay in a SecretBuffer.
  SecretBuffer invalidWords;
  // kInvalidWords: for the invalid words that look like slips of the pen,
  // "<position>:<list word>" items joined by ", ", alternatives joined by
  // " or " ("2:wild or world, 8:useful"); empty when none does.
  SecretBuffer suggestions;
  // kValid, kInvalidWords and kInvalidChecksum: the words in lookup form
  // (lower case, NFKD), in order, for a check against the words of a Master
  // Secret; empty otherwise.
  std::vector<SecretBuffer> words;
};

using WordlistSource = Result<const Wordlist*> (*)();

// The verdict on one typed line (normalised to NFKD here again). The word list
// is fetched through `wordlist` only once the count is known to be valid. The
// BIP-39 checksum is tested against the process's loaded list.
VerifyOutcome checkMnemonicLine(std::string_view line, WordlistSource wordlist = getWordlist);

// Writes what follows the typed line for `outcome`; returns the exit status
// the command ends with (0 for a valid mnemonic, else 1).
int writeVerifyOutcome(const VerifyOutcome& outcome, const TextSink& out);

}  // namespace krv99
