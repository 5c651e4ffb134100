#include "cmd/krv99/plan.h"

#include <algorithm>

#include "base/modes.h"
#include "base/strprintf.h"
#include "base/text.h"
#include "cmd/krv99/options.h"
#include "derivation/bip39.h"
#include "derivation/krv99.h"
#include "secret/secret.h"

namespace krv99 {
namespace {

// "--web internal" / "--web external" anywhere in the raw arguments, even
// past the point where option parsing stopped ("generate --web external").
// Only the two-dash spelling with the mode word as a separate argument counts.
std::optional<std::string_view> scanWebMode(std::span<const std::string_view> args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--web" && (args[i + 1] == "internal" || args[i + 1] == "external")) return args[i + 1];
  }
  return std::nullopt;
}

RunCommand chooseCommand(std::string_view name, std::string_view mode) {
  const bool krv99 = mode == kModeKRV99;
  const bool bip39 = mode == kModeBIP39;
  if (name == "generate" || name == "derive") {
    if (!krv99 && !bip39) return RunCommand::InvalidMode;
    if (name == "generate") return krv99 ? RunCommand::GenerateKRV99 : RunCommand::GenerateBIP39;
    return krv99 ? RunCommand::DeriveKRV99 : RunCommand::DeriveBIP39;
  }
  if (name == "verify") return RunCommand::Verify;
  if (name == "validate") return RunCommand::Validate;
  if (name == "help") return RunCommand::Help;
  return RunCommand::Unknown;
}

// "-h", "--help" (bare: "--help=false" stays an option in the wrong place).
bool isBareHelp(std::string_view arg) {
  const OptionSpec* option = namedOption(arg);
  return option != nullptr && (option->name == "help" || option->name == "h") &&
         arg.find('=') == std::string_view::npos;
}

// Parsing stops at the command, so an option written after it would be taken
// as text (generate's passphrase) or dropped: either gives other words than
// the user asked for. Refused whatever follows, before anything runs.
std::optional<std::string> misplacedArgument(std::span<const std::string_view> positional) {
  if (positional.empty()) return std::nullopt;
  for (const std::string_view arg : positional.subspan(1)) {
    // A help option beside it is not what went wrong: the other option is.
    if (namedOption(arg) != nullptr && !isBareHelp(arg)) {
      return "option " + std::string(arg.substr(0, arg.find('='))) +
             " given after the command: options go before the command";
    }
  }
  // derive has never used a second argument; generate takes it as its
  // passphrase, so the same call to derive would quietly give other words.
  if (positional[0] == "derive" && positional.size() >= 2) {
    return "derive takes no passphrase argument: give it with --passphrase before the command, or at the prompt";
  }
  // An unquoted passphrase of several words arrives as several arguments, of
  // which only the first would be used: words from a passphrase the user
  // never meant. The pieces are secret, so the line names none of them.
  if (positional[0] == "generate" && positional.size() >= 3) {
    return "generate takes one passphrase argument, not " + std::to_string(positional.size() - 1) +
           ": quote a passphrase with spaces, or give it with --passphrase before the command";
  }
  return std::nullopt;
}

// The engine's own refusal of an explicit word count, found before the
// secret is asked for; the line names the counts derive takes (the engine's
// reason alone, "entropy limit reached", would not tell what to type).
std::optional<std::string> refusedDeriveCount(RunCommand command, std::int32_t wordCount) {
  if (wordCount == 0) return std::nullopt;  // the mode's default
  if (command == RunCommand::DeriveKRV99 && !checkKRV99WordCount(wordCount)) {
    return strprintf("❌ Word count %d cannot be derived: in mode krv99, derive takes 1 to %d words (0 or none: "
                     "the default, %d)",
                     wordCount, kMaxKRV99WordCount, defaultWordCounts(Mode::krv99));
  }
  if (command == RunCommand::DeriveBIP39) {
    if (const Status ok = checkBIP39WordCount(wordCount); !ok) return "❌ Failed to derive mnemonic: " + ok.error().message();
  }
  return std::nullopt;
}

// KRV-99 words carry no checksum; at a length that BIP-39 also uses, verify
// and wallets take them for a BIP-39 mnemonic and find it broken.
std::string unofferedCountWarning(std::int32_t count) {
  std::string line = strprintf("⚠️  %d words is not a krv99 length that generate offers (%s)", count,
                               joinCounts(validWordCounts(kModeKRV99), ", ").c_str());
  if (count % 3 == 0 && count >= 12 && count <= 24) {
    line += strprintf(": verify and wallets will read %d words as a BIP-39 mnemonic, which these are not", count);
  }
  return line;
}

// "generate --help": a person asking how the command is used. Any other
// option after the command is still refused, help or not.
bool helpAfterCommand(std::span<const std::string_view> positional) {
  if (positional.size() < 2) return false;
  const auto after = positional.subspan(1);
  return std::ranges::any_of(after, isBareHelp) && std::ranges::none_of(after, [](std::string_view arg) {
           return namedOption(arg) != nullptr && !isBareHelp(arg);
         });
}

// Help, the version, or the refusal of arguments in the wrong place: what
// runs instead of anything the other options ask for. None otherwise.
std::optional<RunAction> actionBeforeAnything(const Options& o, RunPlan& plan) {
  if (o.help || o.helpShort) return RunAction::Help;
  if (o.version) return RunAction::PrintVersion;
  if (helpAfterCommand(o.positional)) return RunAction::Help;
  if (auto refusal = misplacedArgument(o.positional)) {
    plan.refusal = std::move(*refusal);
    // A refused generate's arguments may be pieces of a passphrase.
    if (o.positional[0] == "generate") {
      for (std::size_t i = 1; i < o.positional.size(); ++i) plan.secretArgs.push_back(o.positional[i]);
    }
    return RunAction::Refused;
  }
  return std::nullopt;
}

// The values a command or the web service runs with. A short form wins when
// it differs from its default.
void mergeValues(const Options& o, RunPlan& plan) {
  plan.mode = o.modeShort != kModeKRV99 ? o.modeShort : o.mode;
  plan.wordCount = o.words != 0 ? o.words : o.wordsShort;
  plan.passphrase = !o.passphrase.empty() ? o.passphrase : o.passphraseShort;
  plan.stretchFactor = o.stretch;

  RunSettings& s = plan.settings;
  s.debugMode = o.debug || o.debugShort;
  s.trustProxy = o.trustProxy;
  if (!o.customSalt.empty()) s.applicationSalt = o.customSalt;
}

// StartWeb when any option asks for the web service (its mode and address
// set in the settings), InvalidWebMode for a --web-mode value that is
// neither mode; none when a command runs.
std::optional<RunAction> webAction(const Options& o, std::span<const std::string_view> args, RunPlan& plan) {
  RunSettings& s = plan.settings;
  bool web = false;
  if (o.web) {
    s.webMode = "internal";
    web = true;
  }
  if (const auto scanned = scanWebMode(args)) {
    s.webMode = *scanned;
    web = true;
  }
  if (o.webMode == "external") {
    s.webMode = "external";
    web = true;
  } else if (o.webMode != "internal") {
    plan.invalidWebMode = o.webMode;
    return RunAction::InvalidWebMode;
  }

  if (!o.listen.empty()) {
    s.listenAddr = o.listen;
    web = true;
  }
  if (web) return RunAction::StartWeb;
  return std::nullopt;
}

// The command the positional arguments name, and what goes before it: its
// refusal of a word count, or the lines for standard error about options
// that change nothing or about words that are easy to misread.
void planCommand(const Options& o, RunPlan& plan) {
  if (o.positional.empty()) {
    plan.command = RunCommand::None;
    return;
  }
  plan.commandName = o.positional[0];
  plan.command = chooseCommand(plan.commandName, plan.mode);
  const bool generate = plan.command == RunCommand::GenerateKRV99 || plan.command == RunCommand::GenerateBIP39;
  if (generate && plan.passphrase.empty() && o.positional.size() >= 2) {
    plan.passphrase = o.positional[1];
    plan.secretArgs.push_back(o.positional[1]);
  }
  if (plan.command == RunCommand::GenerateBIP39 || plan.command == RunCommand::DeriveBIP39) {
    if (!o.customSalt.empty()) plan.warnings.emplace_back("⚠️  --custom-salt has no effect in bip39 mode");
    if (o.stretch != 0) plan.warnings.emplace_back("⚠️  --stretch has no effect in bip39 mode");
  }
  // The bound a typed or piped passphrase meets as one input line.
  if (const Status bounded = validatePassphrase(plan.passphrase); !bounded) {
    plan.command = RunCommand::RefusedArgument;
    plan.refusal = "❌ " + bounded.error().message();
    return;
  }
  if (auto refusal = refusedDeriveCount(plan.command, plan.wordCount)) {
    plan.command = RunCommand::RefusedArgument;
    plan.refusal = std::move(*refusal);
    return;
  }
  const bool derives = generate || plan.command == RunCommand::DeriveKRV99 || plan.command == RunCommand::DeriveBIP39;
  if (derives) plan.warnings.insert(plan.warnings.begin(), o.integerNotes.begin(), o.integerNotes.end());
  if (plan.command == RunCommand::DeriveKRV99 && plan.wordCount != 0 &&
      !isValidWordCountForMode(plan.wordCount, kModeKRV99)) {
    plan.warnings.push_back(unofferedCountWarning(plan.wordCount));
  }
  if (plan.settings.debugMode && derives) {
    const bool bip39 = plan.command == RunCommand::GenerateBIP39 || plan.command == RunCommand::DeriveBIP39;
    plan.warnings.emplace_back(
        bip39 ? "⚠️  --debug prints the first entropy byte and the checksum: 8 of the first word's 11 bits and the "
                "last word's checksum bits (4 of 11 for 12 words, 8 for 24) - keep the output as secret as the words"
              : "⚠️  --debug has no effect in krv99 mode");
  }
  // Its check against the Master Secret tells only where a copy differs.
  if (plan.settings.debugMode && plan.command == RunCommand::Verify) {
    plan.warnings.emplace_back("⚠️  --debug has no effect on verify: its check shows nothing derived but the verdict");
  }
}

}  // namespace

RunPlan planRun(std::span<const std::string_view> args) {
  RunPlan plan;
  auto parsed = parseOptions(args);
  if (!parsed) {
    plan.action = RunAction::ParseError;
    plan.parseError = parsed.error().message();
    return plan;
  }
  const Options& o = *parsed;
  plan.secretArgs = o.secretValues;
  if (const auto action = actionBeforeAnything(o, plan)) {
    plan.action = *action;
    return plan;
  }
  mergeValues(o, plan);
  if (const auto action = webAction(o, args, plan)) {
    plan.action = *action;
    return plan;
  }
  plan.action = RunAction::RunCommand;
  planCommand(o, plan);
  return plan;
}

}  // namespace krv99
