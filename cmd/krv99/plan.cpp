#include "cmd/krv99/plan.h"

#include "base/modes.h"
#include "cmd/krv99/options.h"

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
  return plan;
}

}  // namespace krv99
