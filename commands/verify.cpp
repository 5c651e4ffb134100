#include "commands/verify.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "base/modes.h"
#include "base/strprintf.h"
#include "base/text.h"
#include "base/unicode.h"
#include "derivation/bip39.h"
#include "terminal/terminal.h"
#include "terminal/usage.h"

namespace krv99 {
namespace {

// The word list's form of a typed word: lower case, then NFKD.
SecretBuffer lookupForm(std::string_view word) { return nfkd(lowerCase(word).view()); }

// A typed word as it may be shown on a terminal: control characters (C0,
// DEL, C1) and bytes that are no UTF-8 are written as escapes such as \x1b
// or \u009b, so a word cannot move the cursor, set the window title or
// reach the terminal as a raw NUL. Other words come back unchanged.
void appendShowable(SecretBuffer& out, std::string_view word) {
  for (std::size_t pos = 0; pos < word.size();) {
    const Rune r = decodeRune(word, pos);
    if (!r.valid) {
      for (std::size_t i = 0; i < r.size; ++i) {
        out.append(strprintf("\\x%02x", static_cast<unsigned char>(word[pos + i])));
      }
    } else if (r.value < 0x20 || r.value == 0x7f) {
      out.append(strprintf("\\x%02x", static_cast<unsigned>(r.value)));
    } else if (r.value >= 0x80 && r.value <= 0x9f) {
      out.append(strprintf("\\u%04x", static_cast<unsigned>(r.value)));
    } else {
      out.append(word.substr(pos, r.size));
    }
    pos += r.size;
  }
}

void line(const TextSink& out, std::string_view text, std::string_view color) {
  out(text, color);
  out("\n", "");
}

}  // namespace

std::optional<std::string_view> detectModeFromWordCount(std::int64_t count) {
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  const auto n = static_cast<std::int32_t>(count);
  if (isValidWordCountForMode(n, kModeKRV99)) return kModeKRV99;
  if (isValidWordCountForMode(n, kModeBIP39)) return kModeBIP39;
  return std::nullopt;
}

VerifyOutcome checkMnemonicLine(std::string_view typed, WordlistSource wordlist) {
  VerifyOutcome outcome;
  const SecretBuffer normalized = nfkd(typed);
  const std::vector<std::string_view> words = splitFields(normalized.view());
  outcome.wordCount = static_cast<std::int64_t>(words.size());

  const auto mode = detectModeFromWordCount(outcome.wordCount);
  if (!mode) {
    outcome.status = VerifyStatus::kInvalidWordCount;
    return outcome;
  }
  outcome.mode = *mode;

  const auto list = wordlist();
  if (!list) {
    outcome.status = VerifyStatus::kWordlistFailed;
    outcome.wordlistError = list.error().message();
    return outcome;
  }

  // Every word is tested, so the user learns of all misspellings at once.
  std::vector<SecretBuffer> forms;
  forms.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    forms.push_back(lookupForm(words[i]));
    if ((*list)->find(forms.back().view()) >= 0) continue;
    if (!outcome.invalidWords.empty()) outcome.invalidWords.append(", ");
    outcome.invalidWords.append(strprintf("%zu:", i + 1));
    appendShowable(outcome.invalidWords, words[i]);
  }
  if (!outcome.invalidWords.empty()) {
    outcome.status = VerifyStatus::kInvalidWords;
    return outcome;
  }

  if (*mode == kModeBIP39) {
    std::vector<std::string_view> views;
    views.reserve(forms.size());
    for (const auto& form : forms) views.push_back(form.view());
    if (!verifyBIP39Checksum(views)) {
      outcome.status = VerifyStatus::kInvalidChecksum;
      return outcome;
    }
  }
  outcome.status = VerifyStatus::kValid;
  return outcome;
}

int writeVerifyOutcome(const VerifyOutcome& outcome, const TextSink& out) {
  if (outcome.status == VerifyStatus::kInvalidWordCount) {
    line(out, strprintf("❌ Invalid word count: %lld", static_cast<long long>(outcome.wordCount)), colorRed);
    return 1;
  }
  const std::string mode = upperAscii(outcome.mode);
  out("\n", "");
  line(out, "📋 Detected mode: " + mode, colorPurple);

  switch (outcome.status) {
    case VerifyStatus::kWordlistFailed:
      line(out, "❌ Failed to load wordlist: " + outcome.wordlistError, colorRed);
      return 1;
    case VerifyStatus::kInvalidWords: {
      SecretBuffer message(std::string_view("❌ Invalid words: "));
      message.append(outcome.invalidWords.view());
      line(out, message.view(), colorRed);
      return 1;
    }
    case VerifyStatus::kInvalidChecksum:
      line(out, "❌ Invalid BIP39 checksum", colorRed);
      return 1;
    case VerifyStatus::kInvalidWordCount:  // handled above
    case VerifyStatus::kValid:
      break;
  }
  out("\n", "");
  line(out, "✅ Valid mnemonic!", colorGreen);
  out(strprintf("   Word Count:  %lld\n", static_cast<long long>(outcome.wordCount)), "");
  out("   Mode:        " + mode + "\n", "");
  return 0;
}

void verifyMnemonic() {
  printBanner();
  const TextSink out = terminalSink();
  out("\n", "");
  line(out, "🔍 VERIFY MNEMONIC", colorCyan);
  out(rule("═") + "\n", "");
  out("\n", "");
  out("📝 Enter mnemonic to verify: ", colorBlue);

  int status = 0;
  {
    // The typed line and everything made from it are wiped when this scope
    // ends, before the process may exit.
    const SecretBuffer typed = readLine();
    const VerifyOutcome outcome = checkMnemonicLine(typed.view());
    status = writeVerifyOutcome(outcome, out);
  }
  if (status != 0) std::exit(status);
}

}  // namespace krv99
