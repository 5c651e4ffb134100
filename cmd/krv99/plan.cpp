#include "cmd/krv99/plan.h"

#include "base/modes.h"
#include "cmd/krv99/options.h"
#include "derivation/bip39.h"
#include "derivation/krv99.h"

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

// Parsing stops at the command, so an option written after it would be taken
// as text (generate's passphrase) or dropped: either gives other words than
// the user asked for. Refused whatever follows, before anything runs.
std::optional<std::string> misplacedArgument(std::span<const std::string_view> positional) {
  if (positional.empty()) return std::nullopt;
  for (const std::string_view arg : positional.subspan(1)) {
    if (namedOption(arg) != nullptr) {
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
// secret is asked for; its text is the one the derive flow would print.
std::optional<std::string> refusedDeriveCount(RunCommand command, std::int32_t wordCount) {
  if (wordCount == 0) return std::nullopt;  // the mode's default
  Status ok;
  if (command == RunCommand::DeriveKRV99) ok = checkKRV99WordCount(wordCount);
  if (command == RunCommand::DeriveBIP39) ok = checkBIP39WordCount(wordCount);
  if (ok) return std::nullopt;
  return "❌ Failed to derive mnemonic: " + ok.error().message();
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

  if (o.help || o.helpShort) {
    plan.action = RunAction::Help;
    return plan;
  }
  if (o.version) {
    plan.action = RunAction::Version;
    return plan;
  }
  if (auto refusal = misplacedArgument(o.positional)) {
    plan.action = RunAction::Refused;
    plan.refusal = std::move(*refusal);
    // A refused generate's arguments may be pieces of a passphrase.
    if (o.positional[0] == "generate") {
      for (std::size_t i = 1; i < o.positional.size(); ++i) plan.secretArgs.push_back(o.positional[i]);
    }
    return plan;
  }

  // A short form wins when it differs from its default.
  plan.mode = o.modeShort != kModeKRV99 ? o.modeShort : o.mode;
  plan.wordCount = o.words != 0 ? o.words : o.wordsShort;
  plan.passphrase = !o.passphrase.empty() ? o.passphrase : o.passphraseShort;
  plan.stretchFactor = o.stretch;

  RunSettings& s = plan.settings;
  s.debugMode = o.debug || o.debugShort;
  s.trustProxy = o.trustProxy;
  if (!o.customSalt.empty()) s.applicationSalt = o.customSalt;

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
    plan.action = RunAction::InvalidWebMode;
    plan.invalidWebMode = o.webMode;
    return plan;
  }

  if (!o.listen.empty()) {
    s.listenAddr = o.listen;
    web = true;
  }
  if (web) {
    plan.action = RunAction::StartWeb;
    return plan;
  }

  plan.action = RunAction::RunCommand;
  if (o.positional.empty()) {
    plan.command = RunCommand::None;
    return plan;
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
  if (auto refusal = refusedDeriveCount(plan.command, plan.wordCount)) {
    plan.command = RunCommand::InvalidWordCount;
    plan.refusal = std::move(*refusal);
  }
  return plan;
}

}  // namespace krv99
