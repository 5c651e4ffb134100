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
    printColored(strprintf("⚠️  Not plain decimal digits: %d words are used", count), colorYellow);
    writeString("\n");
  }
  return count;
}

void storeSecret(SecretBuffer typed) {
  withActiveSecret([&](SecretBuffer& secret) { secret = std::move(typed); });
}

Status checkSecret() {
  if (const Status valid = checkActiveSecret(); !valid) return flowFailed(valid.error().message());
  return {};
}

constexpr int kConfirmAttempts = 3;

// A slip of a finger in a secret typed once, unseen, gives words that no later
// derivation reproduces; so at a terminal it is typed twice. Piped input
// comes from a script, which types the same bytes every time.
Status confirmSecret() {
  if (!isTerminal(STDIN_FILENO)) return {};
  for (int mismatches = 0;;) {
    printColored("   Confirm Master Secret: ", colorPurple);
    SecretBuffer again = readPassword("   Confirm Master Secret: ", colorPurple);
    const bool same = withActiveSecret([&](SecretBuffer& secret) { return again == secret; });
    again.wipe();
    if (same) return {};
    wipeActiveSecret();
    if (++mismatches == kConfirmAttempts) {
      return flowFailed(
          strprintf("❌ The two Master Secrets differ - %d tries failed, nothing was derived", kConfirmAttempts));
    }
    printColored("❌ The two Master Secrets differ - type both again", colorRed);
    writeString("\n");
    printColored("   Master Secret: ", colorPurple);
    storeSecret(readPassword("   Master Secret: ", colorPurple));
    if (Status valid = checkSecret(); !valid) return valid;
  }
}

// The estimator sees the secret only inside its child process. A secret
// found within a year by one core is used at a terminal only when the user
// says so; piped input comes from a script, which is not asked.
Status reportStrength(Mode mode) {
  const std::optional<double> bits =
      withActiveSecret([](SecretBuffer& secret) { return estimateGuessBits(secret.view()); });
  if (!bits) {
    printColored(wrapWords("⚠️  The strength of this Master Secret could not be estimated - a short or common one "
                           "gives words that others can find",
                           windowColumns()),
                 colorYellow);
    writeString("\n");
    return {};
  }
  const StrengthLine line = describeStrength(*bits, modeName(mode));
  printColored(wrapWords(line.text, windowColumns()), strengthColor(line.band));
  writeString("\n");
  if (line.band != StrengthBand::kWeak || !isTerminal(STDIN_FILENO)) return {};
  printColored("🔑 Use this weak Master Secret anyway? [y/N] ", colorYellow);
  if (answeredYes(readLine().view())) return {};
  return flowFailed("❌ Weak Master Secret not used - nothing was derived");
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
  printColored(wrapWords(strprintf("⚠️  The %s is not valid UTF-8: the words depend on this terminal's encoding - "
                                   "the same text typed as UTF-8 (elsewhere, or in the web page) gives other words",
                                   std::string(what).c_str()),
                         windowColumns()),
               colorYellow);
  writeString("\n");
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

// generate's word count: the one given, else the one asked for; refused
// unless the mode has it.
Result<std::int32_t> chooseWordCount(Mode mode, std::int32_t given) {
  const std::int32_t count = given != 0 ? given : askWordCount(mode);
  if (!isValidWordCountForMode(count, mode)) {
    return flowFailed(strprintf("❌ For mode %s, word count must be: %s", std::string(modeName(mode)).c_str(),
                                joinedCounts(mode).c_str()));
  }
  return count;
}

// generate's Master Secret: typed, checked, typed again (at a terminal)
// and its strength told, a weak one used only when the user says so.
Status askNewMasterSecret(Mode mode) {
  writeString("\n");
  printColored("🔑 Enter your Master Secret (Minimum 8 characters, no numbers-only):", colorYellow);
  writeString("\n");
  printColored("   Master Secret: ", colorPurple);
  storeSecret(readPassword("   Master Secret: ", colorPurple));
  if (Status valid = checkSecret(); !valid) return valid;
  if (Status confirmed = confirmSecret(); !confirmed) return confirmed;
  return reportStrength(mode);
}

// What closes a completed flow: the recipe for the same words and, after
// generate, the reminders.
void printClosingLines(Mode mode, FlowKind kind, std::int32_t wordCount, std::int32_t stretchFactor,
                       bool passphraseUsed, const EngineSettings& engine) {
  writeString("\n");
  printColored("✅ Done. Memory zeroed.\n", colorGreen);
  printColored(wrapWords(recipe(mode, wordCount, stretchFactor, passphraseUsed, engine), windowColumns()) + "\n",
               colorCyan);
  if (kind == FlowKind::generate) {
    printColored("💡 Remember: Your Master Secret is your backup.\n", colorCyan);
    if (passphraseUsed) printColored("⚠️  You used a passphrase - you MUST remember it!\n", colorRed);
  }
}

}  // namespace

SecretBuffer askPassphrase() {
  writeString("\n");
  printColored("🔑 Optional passphrase (press Enter to skip):", colorYellow);
  writeString("\n");
  printColored("   Passphrase: ", colorPurple);
  return readPassword("   Passphrase: ", colorPurple);
}

bool answeredYes(std::string_view answer) {
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

void warnAboutEncodings(std::string_view passphrase) {
  warnAboutEncoding("Master Secret", withActiveSecret([](SecretBuffer& secret) { return validUtf8(secret.view()); }));
  warnAboutEncoding("passphrase", validUtf8(passphrase));
}

Status askMasterSecret() {
  writeString("\n");
  printColored("🔑 Enter Master Secret: ", colorYellow);
  storeSecret(readPassword("🔑 Enter Master Secret: ", colorYellow));
  return checkActiveSecret();
}

Status checkActiveSecret() {
  const Status valid = withActiveSecret([](SecretBuffer& secret) { return validateSecret(secret.view()); });
  if (!valid) return std::unexpected(Error("❌ " + valid.error().message(), valid.error().kind()));
  return {};
}

Result<SecretBuffer> deriveFromActiveSecret(Mode mode, std::string_view passphrase, std::int32_t wordCount,
                                            std::int32_t stretchFactor, const EngineSettings& engine) {
  // Every input is read and the strength estimator's child has ended: from
  // here on no file, program or connection is opened, whatever the engine
  // were made to do. The terminal and standard streams stay open.
  confineProcess();
  if (mode == Mode::krv99) {
    printColored("🔐 Deriving KRV-99 mnemonic (Argon2id + HKDF)...", colorGreen);
    if (stretchFactor > 0) printColored(strprintf("   Extra stretching factor: %d\n", stretchFactor), colorYellow);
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
  printColored(flowTitle(mode, kind, stretchFactor), colorCyan);
  writeString("\n");
  writeString(rule("═") + "\n");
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

  if (passphrase.empty()) passphrase = askPassphrase();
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
