// What a run of the program will do, decided from its arguments alone.
// main executes the plan; keeping the decision pure lets it be tested as a
// table without starting a server or touching the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krv99 {

enum class RunAction {
  ParseError,  // print `parseError` on standard error, then the usage text; status 2
  Help,  // usage text, status 0; nothing else is looked at
  PrintVersion,  // "krv99 <Version>", status 0
  Refused,  // print `refusal` on standard error (no usage text); status 2
  InvalidWebMode,  // "❌ Invalid web mode: <invalidWebMode>", status 1
  StartWeb,  // apply the settings, start the web service (never returns)
  RunCommand,  // apply the settings, prepare the terminal, run `command`
};

enum class RunCommand {
  None,  // no positional argument: usage text, status 1
  Unknown,  // "❌ Unknown command: <commandName>", usage text, status 1
  InvalidMode,  // "❌ Invalid mode: <mode>", status 1
  RefusedArgument,  // `refusal`, the flow's failure line for a word count or passphrase; status 1
  GenerateKRV99,
  GenerateBIP39,
  DeriveKRV99,
  DeriveBIP39,
  Verify,
  Validate,
  Help,
};

// The run-wide settings main stores before anything starts.
struct RunSettings {
  std::optional<std::string_view> applicationSalt;  // only when --custom-salt is not empty
  bool debugMode = false;
  bool trustProxy = false;
  std::string_view webMode = "internal";
  std::string_view listenAddr;
};

// Text fields are views into the arguments given to planRun.
struct RunPlan {
  RunAction action = RunAction::Help;
  std::string parseError;  // ParseError: the parser's one-line message
  std::string refusal;  // Refused, RefusedArgument: the line to print
  std::string_view invalidWebMode;  // InvalidWebMode: the value given

  RunSettings settings;  // InvalidWebMode, StartWeb, RunCommand

  // RunCommand only.
  RunCommand command = RunCommand::None;
  std::string_view commandName;  // the first positional argument
  std::string_view mode;  // merged
  std::int32_t wordCount = 0;  // merged; 0 when none was given
  std::string_view passphrase;  // merged, or generate's second positional argument
  std::int32_t stretchFactor = 0;
  // Lines for standard error before the command runs: options that change
  // nothing in the chosen mode.
  std::vector<std::string> warnings;

  // Arguments that hold secret text (passphrases, custom salt), to be blanked
  // in the process's argument list once they have been copied.
  std::vector<std::string_view> secretArgs;
};

// `args` are the arguments after the program name.
RunPlan planRun(std::span<const std::string_view> args);

}  // namespace krv99
