// The interactive flows, generate and derive in either mode. They share one
// shape - banner and title, word count, Master Secret, passphrase,
// derivation, display, wipe, closing lines - and differ in a few texts and
// steps, chosen by the mode and the FlowKind.
#include "commands/flows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/interrupt.h"
#include "base/modes.h"
#include "base/output.h"
#include "base/secret_buffer.h"
#include "base/strprintf.h"
#include "base/text.h"
#include "base/unicode.h"
#include "commands/strength.h"
#include "derivation/engine.h"
#include "sandbox/sandbox.h"
#include "secret/secret.h"
#include "terminal/active_secret.h"
#include "terminal/display.h"
#include "terminal/interrupt.h"
#include "terminal/terminal.h"
#include "terminal/usage.h"

namespace krv99 {
namespace {

// Every reader takes at most one input line: the bound on a secret and a
// passphrase on every other path.
static_assert(kMaxLineBytes == maxSecretLength);

constexpr std::string_view kSecretName = "Master Secret";

std::string joinedCounts(Mode mode) { return joinCounts(validWordCounts(mode), ", "); }

// A failed flow: the active secret wiped, and the red line for the caller to
// print before it ends the run with status 1. After an interrupt request the
// handler owns the ending: no failure line (the engine's "interrupted" is no
// failure of the user's input), just wait for it.
std::unexpected<Error> flowFailed(std::string message) {
  if (interruptRequested()) awaitInterruptExit();
  wipeActiveSecret();
  return fail(std::move(message), ErrorKind::invalidInput);
}

std::int32_t askWordCount(Mode mode) {
  const std::int32_t fallback = defaultWordCounts(mode);
  constexpr std::string_view label = "📏 Mnemonic length";
  printColored(label, colorBlue);
  writeString(wrapWords(strprintf(" (default %d, valid: %s): ", fallback, joinedCounts(mode).c_str()), windowColumns(),
                        displayColumns(label)));
  const SecretBuffer answer = readLine();
  const std::int32_t count = detail::parseWordCountAnswer(answer.view(), fallback);
  // The answer is read as the number at its start; anything else in it is
  // dropped without changing the count, so the count used is said.
  const std::string_view typed = answer.view();
  if (!typed.empty() && typed.find_first_not_of("0123456789") != std::string_view::npos) {
    if (!isTerminal(STDIN_FILENO)) writeString("\n");  // no Enter was echoed to end the prompt's line
    printWrapped(strprintf("⚠️  Not plain decimal digits: %d words are used", count), colorYellow);
  }
  return count;
}

void storeSecret(SecretBuffer typed) {
  withActiveSecret([&](SecretBuffer& secret) { secret = std::move(typed); });
}

// How many times one kind of slip at a terminal (a refused answer, two
// typings that differ, a weak secret declined) is asked again for before the
// run ends.
constexpr int kAttempts = 3;

// A refused answer at a terminal: its prompt is asked again, the reason said
// (and `retry`, what to do, when the prompt alone does not tell it),
// until the tries of its kind run out. A refusal that ended the run would
// send what the user types next (the secret again, for a "Confirm" prompt)
// to the shell and its history. Piped input comes from a script, which would
// give the same answer again, and an answer ended by Ctrl+D asks to stop:
// both end the run at once. False when the run ends.
bool askAgainAfter(std::string_view reason, std::string_view retry, int& tries) {
  if (!isTerminal(STDIN_FILENO) || inputEnded() || ++tries >= kAttempts) return false;
  std::string line(reason);
  if (!retry.empty()) line += " - " + std::string(retry);
  printWrapped(line, colorRed);
  return true;
}

// A slip of a finger in a text typed once, unseen, gives words that no later
// derivation reproduces; so at a terminal it is typed a second time, at
// `label`. Piped input comes from a script, which types the same bytes every
// time. `same` compares the second typing with the first.
template <class Same>
bool typedAlike(std::string_view label, Same same) {
  if (!isTerminal(STDIN_FILENO)) return true;
  printColored(label, colorPurple);
  SecretBuffer again = readPassword(label, colorPurple);
  const bool alike = same(again);
  again.wipe();
  return alike;
}

std::string differMessage(std::string_view what) {
  return strprintf("❌ The two %s differ - %d tries failed, nothing was derived", std::string(what).c_str(), kAttempts);
}

// The two typings of `what` differ: both are asked again, or the run ends
// (false).
bool differAskAgain(std::string_view what, int& mismatches) {
  return askAgainAfter(strprintf("❌ The two %s differ", std::string(what).c_str()), "type both again", mismatches);
}

// The estimator sees the secret only inside its child process. A secret
// found within a year by one core is used at a terminal only when the user
// says so (false when not); piped input comes from a script, which is not
// asked.
bool strengthAccepted(Mode mode) {
  const std::optional<double> bits =
      withActiveSecret([](SecretBuffer& secret) { return estimateGuessBits(secret.view()); });
  if (!bits) {
    printWrapped("⚠️  The strength of this Master Secret could not be estimated - a short or common one gives words "
                 "that others can find",
                 colorYellow);
    return true;
  }
  const StrengthLine line = describeStrength(*bits, modeName(mode));
  printWrapped(line.text, strengthColor(line.band));
  if (line.band != StrengthBand::kWeak || !isTerminal(STDIN_FILENO)) return true;
  printColored(wrapWords("🔑 Use this weak Master Secret anyway? [y/N] ", windowColumns()), colorYellow);
  return answeredYes(readLine().view());
}

bool validUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (!r.valid) return false;
    pos += r.size;
  }
  return true;
}

// Bytes that are not UTF-8 (typed in a Latin-1 locale, say) are derived as
// they are, as they always were; but the same text typed as UTF-8 anywhere
// else, the web page included, gives other words.
void warnAboutEncoding(std::string_view what, bool valid) {
  if (valid) return;
  printWrapped(strprintf("⚠️  The %s is not valid UTF-8: the words depend on this terminal's encoding - the same "
                         "text typed as UTF-8 (elsewhere, or in the web page) gives other words",
                         std::string(what).c_str()),
               colorYellow);
}

// Everything besides the secrets that the same words need again, and never a
// secret itself: whether a custom salt and a passphrase were used, not what
// they are.
std::string recipe(Mode mode, std::int32_t wordCount, std::int32_t stretchFactor, bool passphrase,
                   const EngineSettings& engine) {
  std::string line = strprintf("📝 To derive these words again: the Master Secret, mode %s, %d words",
                               std::string(modeName(mode)).c_str(), wordCount);
  if (mode == Mode::krv99) {
    line += strprintf(", stretch %d, %s", stretchFactor,
                      engine.applicationSalt == kDefaultApplicationSalt ? "no custom salt" : "the custom salt");
  }
  line += passphrase ? ", the passphrase" : ", no passphrase";
  return line;
}

// Typed at a terminal, the words would go unseen into a file or a pipe (and
// the prompts with them): said on the terminal before anything is asked.
void warnAboutRedirectedOutput() {
  if (!isTerminal(STDIN_FILENO) || isTerminal(STDOUT_FILENO)) return;
  struct stat target {};
  const bool known = fstat(STDOUT_FILENO, &target) == 0;
  const char* what = known && S_ISREG(target.st_mode)    ? "a file"
                     : known && S_ISFIFO(target.st_mode) ? "a pipe"
                                                         : "not this terminal";
  const std::string line = strprintf(
      "⚠️  Standard output is %s: the prompts and the words go there, not to this screen. Type the answers only if "
      "the words are meant to be written there (Ctrl+C ends the run).\n",
      what);
  if (!isTerminal(STDERR_FILENO)) {
    if (const int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY); tty >= 0) {
      writeAll(tty, line);
      ::close(tty);
      return;
    }
  }
  writeAll(STDERR_FILENO, line);
}

// The line under the banner: which flow, and its mode or stretch factor.
std::string flowTitle(Mode mode, FlowKind kind, std::int32_t stretchFactor) {
  const std::string shownMode = upperAscii(modeName(mode));
  if (kind == FlowKind::generate) {
    return mode == Mode::krv99 ? strprintf("🔐 KRV-99 MNEMONIC GENERATOR [Mode: KRV-99, Stretch: %d]", stretchFactor)
                               : strprintf("🔐 MNEMONIC GENERATOR [Mode: %s]", shownMode.c_str());
  }
  return mode == Mode::krv99 ? strprintf("🔐 DERIVE KRV-99 MNEMONIC [Stretch: %d]", stretchFactor)
                             : strprintf("🔐 DERIVE MNEMONIC [Mode: %s]", shownMode.c_str());
}

// generate's word count: the one given, else the one asked for (again, at a
// terminal, when the answer is not offered); refused unless the mode has it.
Result<std::int32_t> chooseWordCount(Mode mode, std::int32_t given) {
  const std::string refusal = strprintf("❌ For mode %s, word count must be: %s", std::string(modeName(mode)).c_str(),
                                        joinedCounts(mode).c_str());
  for (int refusals = 0;;) {
    const std::int32_t count = given != 0 ? given : askWordCount(mode);
    if (isValidWordCountForMode(count, mode)) return count;
    if (given != 0 || !askAgainAfter(refusal, {}, refusals)) return flowFailed(refusal);
  }
}

// generate's Master Secret: typed, checked, typed again (at a terminal)
// and its strength told, a weak one used only when the user says so.
Status askNewMasterSecret(Mode mode) {
  writeString("\n");
  printWrapped("🔑 Enter your Master Secret (Minimum 8 characters, no numbers-only):", colorYellow);
  int refusals = 0;
  int mismatches = 0;
  int declined = 0;
  for (;;) {
    printColored("   Master Secret: ", colorPurple);
    storeSecret(readPassword("   Master Secret: ", colorPurple, kSecretName));
    if (const Status valid = checkActiveSecret(); !valid) {
      wipeActiveSecret();
      if (askAgainAfter(valid.error().message(), {}, refusals)) continue;
      return flowFailed(valid.error().message());
    }
    // Typings are compared as the engine sees them: the same letter typed
    // composed once and decomposed once gives the same words.
    if (!typedAlike("   Confirm Master Secret: ", [](const SecretBuffer& again) {
          return withActiveSecret([&](SecretBuffer& secret) { return nfkd(again.view()) == nfkd(secret.view()); });
        })) {
      wipeActiveSecret();
      if (differAskAgain("Master Secrets", mismatches)) continue;
      return flowFailed(differMessage("Master Secrets"));
    }
    if (strengthAccepted(mode)) return {};
    wipeActiveSecret();
    if (askAgainAfter("❌ Weak Master Secret not used", "type a stronger one", declined)) continue;
    return flowFailed("❌ Weak Master Secret not used - nothing was derived");
  }
}

// generate's passphrase, unless given: a non-empty one typed at a terminal
// is typed twice, as the Master Secret is (recovery types it once).
Result<SecretBuffer> askNewPassphrase() {
  for (int mismatches = 0;;) {
    SecretBuffer typed = askPassphrase();
    if (typed.empty() ||
        typedAlike("   Confirm passphrase: ",
                   [&](const SecretBuffer& again) { return nfkd(again.view()) == nfkd(typed.view()); })) {
      return typed;
    }
    if (!differAskAgain("passphrases", mismatches)) return flowFailed(differMessage("passphrases"));
  }
}

// What closes a completed flow: the recipe for the same words and, after
// generate, the reminders.
void printClosingLines(Mode mode, FlowKind kind, std::int32_t wordCount, std::int32_t stretchFactor,
                       bool passphraseUsed, const EngineSettings& engine) {
  writeString("\n");
  printWrapped("✅ Done. Memory zeroed.", colorGreen);
  printWrapped(recipe(mode, wordCount, stretchFactor, passphraseUsed, engine), colorCyan);
  if (kind == FlowKind::generate) {
    printWrapped("💡 Remember: Your Master Secret is your backup.", colorCyan);
    if (passphraseUsed) printWrapped("⚠️  You used a passphrase - you MUST remember it!", colorRed);
  }
}

}  // namespace

SecretBuffer askPassphrase() {
  writeString("\n");
  printWrapped("🔑 Optional passphrase (press Enter to skip):", colorYellow);
  printColored("   Passphrase: ", colorPurple);
  return readPassword("   Passphrase: ", colorPurple, "passphrase");
}

bool answeredYes(std::string_view answer) {
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

void warnAboutEncodings(std::string_view passphrase) {
  warnAboutEncoding(kSecretName, withActiveSecret([](SecretBuffer& secret) { return validUtf8(secret.view()); }));
  warnAboutEncoding("passphrase", validUtf8(passphrase));
}

Status askMasterSecret() {
  writeString("\n");
  for (int refusals = 0;;) {
    printColored("🔑 Enter Master Secret: ", colorYellow);
    storeSecret(readPassword("🔑 Enter Master Secret: ", colorYellow, kSecretName));
    const Status valid = checkActiveSecret();
    if (valid) return valid;
    wipeActiveSecret();
    if (!askAgainAfter(valid.error().message(), {}, refusals)) return valid;
  }
}

Status checkActiveSecret() {
  const Status valid = withActiveSecret([](SecretBuffer& secret) { return validateSecret(secret.view()); });
  if (!valid) return std::unexpected(Error("❌ " + valid.error().message(), valid.error().kind()));
  return {};
}

Result<SecretBuffer> deriveFromActiveSecret(Mode mode, std::string_view passphrase, std::int32_t wordCount,
                                            std::int32_t stretchFactor, const EngineSettings& engine) {
  // Whether swap could take Argon2id's memory is read from /proc, which the
  // confinement below closes.
  const std::string unlockedWarning = mode == Mode::krv99 ? unlockedMemoryWarning() : std::string();
  // Every input is read and the strength estimator's child has ended: from
  // here on no file, program or connection is opened, whatever the engine
  // were made to do. The terminal and standard streams stay open.
  confineProcess();
  if (mode == Mode::krv99) {
    if (!unlockedWarning.empty()) printWrapped(unlockedWarning, colorYellow);
    constexpr std::string_view progress = "🔐 Deriving KRV-99 mnemonic (Argon2id + HKDF)...";
    printColored(progress, colorGreen);
    if (stretchFactor > 0) {
      const std::string note = strprintf("   Extra stretching factor: %d", stretchFactor);
      // Beside the progress line where the window has room, else below it.
      const int columns = windowColumns();
      if (columns > 0 && displayColumns(progress) + displayColumns(note) > columns) writeString("\n");
      printWrapped(note, colorYellow);
    }
  }
  // The lock is held for the engine's whole run: the interrupt handler's wipe
  // waits until the engine has let go of the secret.
  Result<SecretBuffer> mnemonic = withActiveSecret([&](SecretBuffer& secret) {
    return deriveMnemonic(mode, secret.view(), passphrase, wordCount, stretchFactor, engine);
  });
  if (!mnemonic) return std::unexpected(Error::wrap("❌ Failed to derive mnemonic: ", mnemonic.error()));
  return mnemonic;
}

void wipeActiveSecret() {
  withActiveSecret([](SecretBuffer& secret) { zeroSecret(&secret); });
}

namespace detail {

std::int32_t parseWordCountAnswer(std::string_view answer, std::int32_t fallback) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < answer.size() && (answer[pos] == '+' || answer[pos] == '-')) negative = answer[pos++] == '-';
  const std::size_t digitsStart = pos;
  std::int64_t value = 0;
  while (pos < answer.size() && answer[pos] >= '0' && answer[pos] <= '9') {
    value = value * 10 + (answer[pos++] - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return fallback;
  }
  if (pos == digitsStart) return fallback;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return fallback;
  return static_cast<std::int32_t>(value);
}

}  // namespace detail

Status runFlow(Mode mode, FlowKind kind, std::int32_t wordCount, SecretBuffer passphrase, std::int32_t stretchFactor,
               const EngineSettings& engine) {
  warnAboutRedirectedOutput();
  printBanner();
  writeString("\n");
  printWrapped(flowTitle(mode, kind, stretchFactor), colorCyan);
  writeString(windowRule("═") + "\n");
  writeString("\n");

  if (kind == FlowKind::generate) {
    const Result<std::int32_t> count = chooseWordCount(mode, wordCount);
    if (!count) return fail(count.error());
    wordCount = *count;
    if (Status typed = askNewMasterSecret(mode); !typed) return typed;
  } else {
    if (wordCount == 0) wordCount = defaultWordCounts(mode);
    if (const Status valid = askMasterSecret(); !valid) return flowFailed(valid.error().message());
  }

  if (passphrase.empty()) {
    if (kind == FlowKind::generate) {
      Result<SecretBuffer> typed = askNewPassphrase();
      if (!typed) return fail(typed.error());
      passphrase = std::move(*typed);
    } else {
      passphrase = askPassphrase();
    }
  }
  warnAboutEncodings(passphrase.view());

  writeString("\n");
  prepareKeyReader();
  if (kind == FlowKind::generate && mode == Mode::bip39) {
    printColored("🔐 Deriving BIP39 mnemonic (PBKDF2 + SHA512)...", colorGreen);
  }
  Result<SecretBuffer> mnemonic = deriveFromActiveSecret(mode, passphrase.view(), wordCount, stretchFactor, engine);
  if (!mnemonic) return flowFailed(mnemonic.error().message());

  displayMnemonicInteractive(mnemonic->view(), mode);
  mnemonic->wipe();
  wipeActiveSecret();
  printClosingLines(mode, kind, wordCount, stretchFactor, !passphrase.empty(), engine);
  return {};
}

}  // namespace krv99
