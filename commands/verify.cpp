#include "commands/verify.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/interrupt.h"
#include "base/modes.h"
#include "base/strprintf.h"
#include "base/text.h"
#include "base/unicode.h"
#include "commands/compare.h"
#include "commands/flows.h"
#include "commands/suggest.h"
#include "derivation/engine.h"
#include "derivation/bip39.h"
#include "derivation/self_test.h"
#include "terminal/erase.h"
#include "terminal/interrupt.h"
#include "terminal/terminal.h"
#include "terminal/usage.h"

namespace krv99 {
namespace {

// The word list's form of a typed word: lower case, then NFKD.
SecretBuffer lookupForm(std::string_view word) { return nfkd(lowerCase(word).view()); }

// "<position>:<word>[ or <word>...]" added to the list in `out`.
void appendSuggestion(SecretBuffer& out, std::size_t position, const std::vector<std::string_view>& words) {
  if (words.empty()) return;
  if (!out.empty()) out.append(", ");
  out.append(strprintf("%zu:", position));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(" or ");
    out.append(words[i]);
  }
}

constexpr std::string_view kPrompt = "📝 Enter mnemonic to verify: ";

// The rows from the one the prompt began on to the one the cursor is on:
// the echoed line (prompt and words, over as many rows as they wrapped to),
// then what the terminal echoed of the input that came after it (`arrived`:
// further lines, a part of one).
std::size_t echoedRows(std::string_view echoed, std::string_view arrived, std::size_t columns) {
  SecretBuffer shown(kPrompt);
  shown.append(echoed);
  std::size_t rows = echoRows(shown.view(), columns);
  for (std::size_t pos = 0; pos < arrived.size();) {
    const std::size_t end = std::min(arrived.find('\n', pos), arrived.size());
    const std::size_t taken = echoRows(arrived.substr(pos, end - pos), columns);
    if (end == arrived.size()) return rows + taken - 1;  // the cursor stands in the last of them
    rows += taken;
    pos = end + 1;
  }
  return rows;
}

// The words stay on the screen no longer than the verdict needs: every row
// of the typed line, and of whatever the terminal echoed after it, is
// replaced by the prompt and a note, before the verdict is written below it.
void eraseTypedLine(std::string_view echoed, std::string_view arrived) {
  const auto columns = static_cast<std::size_t>(windowColumns());
  if (!eraseRowsAbove(echoedRows(echoed, arrived, columns), static_cast<std::size_t>(windowRows()))) return;
  printColored(kPrompt, colorBlue);
  printColored(wrapWords("(erased from the screen)", windowColumns(), displayColumns(kPrompt)), colorGray);
  writeString("\n");
}

// Ends the input's hold when the command returns, on every path.
struct InputHold {
  InputHold() = default;
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;
  ~InputHold() { releaseInput(); }
};

// A failure of the check: its red line and status 1; after an interrupt
// request the handler ends the run and says why.
int checkFailed(const Error& error) {
  if (interruptRequested()) awaitInterruptExit();
  wipeActiveSecret();
  printWrapped(error.message(), colorRed);
  return 1;
}

// The written copy (the typed words) against the words derived from the
// Master Secret, in the detected mode, with the command line's options. Only
// the positions that differ are told: neither the derived words nor the
// typed ones are written, and the derived words are wiped once compared. A
// word outside the list is compared as typed (never as a suggestion for it),
// so it differs. The engine's diagnostic lines (--debug) are left out: they
// would tell bits of the derived words.
int checkWrittenCopy(const VerifyOutcome& outcome, SecretBuffer passphrase, std::int32_t stretchFactor,
                     const EngineSettings& engine) {
  writeString("\n");
  printColored(wrapWords("🔑 Check these words against your Master Secret? [y/N] ", windowColumns()), colorYellow);
  // Only keys typed once the question is on the screen answer it.
  releaseInput();
  if (!answeredYes(readLine().view())) return 0;

  // A miscompiled build would call a right copy wrong, or a wrong one right.
  if (const Status ok = knownAnswerCheck(); !ok) {
    return checkFailed(Error("❌ Known-answer check failed: " + ok.error().message() + "; nothing was checked"));
  }

  if (const Status valid = askMasterSecret(); !valid) return checkFailed(valid.error());
  if (passphrase.empty()) passphrase = askPassphrase();
  warnAboutEncodings(passphrase.view());
  writeString("\n");

  const Mode mode = outcome.mode == kModeKRV99 ? Mode::krv99 : Mode::bip39;
  const auto count = static_cast<std::int32_t>(outcome.wordCount);
  EngineSettings quiet = engine;
  quiet.debug = nullptr;
  Result<SecretBuffer> derived = deriveFromActiveSecret(mode, passphrase.view(), count, stretchFactor, quiet);
  wipeActiveSecret();
  passphrase.wipe();
  if (!derived) return checkFailed(derived.error());

  std::vector<std::string_view> written;
  written.reserve(outcome.words.size());
  for (const SecretBuffer& word : outcome.words) written.push_back(word.view());
  const std::vector<std::size_t> positions = differingPositions(written, derived->view());
  derived->wipe();

  // The progress line ends here, unless the stretch note ended it.
  if (mode == Mode::krv99 && stretchFactor <= 0) writeString("\n");
  const CopyVerdict verdict = describeCopy(positions, outcome.words.size(), mode == Mode::krv99);
  printWrapped(verdict.text, verdict.matches ? colorGreen : colorRed);
  if (!verdict.hint.empty()) printWrapped(verdict.hint, colorGray);
  return verdict.matches ? 0 : 1;
}

void line(const TextSink& out, std::string_view text, std::string_view color) {
  out(wrapToWindow(text).view(), color);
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
    appendSuggestion(outcome.suggestions, i + 1, suggestWords(forms.back().view(), **list));
  }
  if (!outcome.invalidWords.empty()) {
    outcome.status = VerifyStatus::kInvalidWords;
    outcome.words = std::move(forms);
    return outcome;
  }

  if (*mode == kModeBIP39) {
    std::vector<std::string_view> views;
    views.reserve(forms.size());
    for (const auto& form : forms) views.push_back(form.view());
    if (!verifyBIP39Checksum(views)) {
      outcome.status = VerifyStatus::kInvalidChecksum;
      outcome.words = std::move(forms);
      return outcome;
    }
  }
  outcome.status = VerifyStatus::kValid;
  outcome.words = std::move(forms);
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
      if (!outcome.suggestions.empty()) {
        SecretBuffer hint(std::string_view("💡 Did you mean: "));
        hint.append(outcome.suggestions.view());
        line(out, hint.view(), colorCyan);
      }
      return 1;
    }
    case VerifyStatus::kInvalidChecksum:
      line(out, "❌ Invalid BIP39 checksum", colorRed);
      // derive makes KRV-99 mnemonics of any count, 12 and 24 included, and
      // such words are read here as BIP-39 ones.
      line(out,
           strprintf("⚠️  A KRV-99 mnemonic of %lld words has no checksum: if these words are one, this test does not apply",
                     static_cast<long long>(outcome.wordCount)),
           colorYellow);
      return 1;
    case VerifyStatus::kInvalidWordCount:  // handled above
    case VerifyStatus::kValid:
      break;
  }
  out("\n", "");
  line(out, "✅ Valid mnemonic!", colorGreen);
  out(strprintf("   Word Count:  %lld\n", static_cast<long long>(outcome.wordCount)), "");
  out("   Mode:        " + mode + "\n", "");
  if (outcome.mode == kModeKRV99) {
    line(out,
         wrapWords("⚠️  KRV-99 words carry no checksum: a wrong word from the list passes this test - only the check "
                   "against the Master Secret tells it",
                   windowColumns()),
         colorYellow);
  }
  return 0;
}

int verifyMnemonic(VerifyOptions options, const EngineSettings& engine) {
  printBanner();
  const TextSink out = terminalSink();
  out("\n", "");
  line(out, "🔍 VERIFY MNEMONIC", colorCyan);
  out(windowRule("═") + "\n", "");
  out("\n", "");
  out(kPrompt, colorBlue);

  // The typed line and everything made from it are wiped on the way out.
  SecretBuffer echoed;
  const SecretBuffer typed = readLine(echoed);
  // Lines that came with the typed one (a paste's extra line end) must not
  // answer the question unseen, nor stay on the screen.
  const InputHold hold;
  if (isTerminal(STDIN_FILENO)) {
    SecretBuffer arrived = holdInputAfterLine();
    eraseTypedLine(echoed.view(), arrived.view());
    arrived.wipe();
  }
  const VerifyOutcome outcome = checkMnemonicLine(typed.view());
  echoed.wipe();
  const int status = writeVerifyOutcome(outcome, out);
  // Words that could be derived are worth the check whatever the verdict:
  // it tells which positions of the copy are wrong.
  if (outcome.words.empty() || !isTerminal(STDIN_FILENO)) return status;
  const int checked = checkWrittenCopy(outcome, std::move(options.passphrase), options.stretchFactor, engine);
  return status != 0 ? status : checked;
}

}  // namespace krv99
