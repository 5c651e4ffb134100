// What a run does, decided from its arguments: help, merge rules, settings,
// the web-service decision and the command dispatch.
#include "cmd/krv99/plan.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

#include "tests/cmd/describe_args.h"

namespace krv99 {
namespace {

using Args = std::vector<std::string_view>;

// One expected decision. The fields after action are checked only for the actions Decision
// handles, and the defaults are the values a run without options ends with, so each case states
// only what differs.
struct PlanCase {
  Args args;
  RunAction action;
  RunCommand command = RunCommand::None;
  // Brace initialisation fills these in declaration order, so a case that sets webMode or
  // listenAddr must also spell out command, mode, wordCount and passphrase before it.
  std::string_view mode = "krv99";
  std::int32_t wordCount = 0;
  std::string_view passphrase = "";
  std::string_view webMode = "internal";
  std::string_view listenAddr = "";
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << describeArgs(c.args); }

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, Decision) {
  const PlanCase& c = GetParam();
  const RunPlan plan = planRun(c.args);
  // When the action is wrong, the parse error text is printed as the quickest clue.
  ASSERT_EQ(plan.action, c.action) << plan.parseError;
  // Help, ParseError and Refused end the run before any setting matters, so nothing more is
  // compared for them.
  if (c.action == RunAction::Help || c.action == RunAction::ParseError || c.action == RunAction::Refused) return;
  // InvalidWebMode still reaches this check, and its cases expect webMode to stay "internal"; the
  // bad text is held apart in invalidWebMode.
  EXPECT_EQ(plan.settings.webMode, c.webMode);
  EXPECT_EQ(plan.settings.listenAddr, c.listenAddr);
  // Command, mode, count and passphrase matter only when a command runs, so StartWeb cases stop
  // after the settings.
  if (c.action != RunAction::RunCommand) return;
  EXPECT_EQ(plan.command, c.command);
  EXPECT_EQ(plan.mode, c.mode);
  EXPECT_EQ(plan.wordCount, c.wordCount);
  EXPECT_EQ(plan.passphrase, c.passphrase);
}

using A = RunAction;
using C = RunCommand;

// Help given before the command wins over everything that parses, even an invalid --web-mode or a
// --listen. --help=false is just a flag, and "help" then runs as a command. After the command,
// only a bare -h, -help or --help standing alone among the trailing options gives the usage. Any
// other option beside it, or --help=true, refuses the run, and "--helpx" there is not an option
// but generate's passphrase.
INSTANTIATE_TEST_SUITE_P(
    Help, Plan,
    testing::Values(PlanCase{{"--help", "generate"}, A::Help}, PlanCase{{"-h"}, A::Help},
                    PlanCase{{"-help=true", "--web"}, A::Help},
                    PlanCase{{"--help", "--web-mode", "bogus"}, A::Help},
                    PlanCase{{"-h", "--listen", "127.0.0.1:1"}, A::Help},
                    PlanCase{{"--help=false", "help"}, A::RunCommand, C::Help},
                    // After the command: the usage, unless another option stands there too.
                    PlanCase{{"generate", "--help"}, A::Help}, PlanCase{{"verify", "-h"}, A::Help},
                    PlanCase{{"-m", "bip39", "derive", "-help"}, A::Help},
                    PlanCase{{"generate", "pw", "--help"}, A::Help}, PlanCase{{"derive", "pw", "-h"}, A::Help},
                    PlanCase{{"generate", "-d", "--help"}, A::Refused},
                    PlanCase{{"verify", "-h", "-p", "x"}, A::Refused},
                    PlanCase{{"generate", "--help=true"}, A::Refused},
                    PlanCase{{"generate", "--helpx"}, A::RunCommand, C::GenerateKRV99, "krv99", 0, "--helpx"},
                    // A parse error is reported before help is looked at.
                    PlanCase{{"--help", "--wor", "3"}, A::ParseError}));

// No positional argument, or only "--", chooses no command, and the mode picks between the krv99
// and BIP39 forms of generate and derive. When merging, a short form that differs from its default
// beats the long form, except that a non-zero --words beats -w and a non-empty --passphrase beats
// -p. Counts -9 and 2041 are refused while 2040 runs. The mode is checked only for generate and
// derive, case-sensitively, and an empty mode is invalid.
INSTANTIATE_TEST_SUITE_P(
    Commands, Plan,
    testing::Values(
        PlanCase{{}, A::RunCommand, C::None}, PlanCase{{"-d"}, A::RunCommand, C::None},
        PlanCase{{"--"}, A::RunCommand, C::None},
        PlanCase{{"help"}, A::RunCommand, C::Help},
        PlanCase{{"verify"}, A::RunCommand, C::Verify},
        PlanCase{{"validate", "extra"}, A::RunCommand, C::Validate},
        PlanCase{{"generate"}, A::RunCommand, C::GenerateKRV99},
        PlanCase{{"derive"}, A::RunCommand, C::DeriveKRV99},
        PlanCase{{"--mode", "bip39", "generate"}, A::RunCommand, C::GenerateBIP39, "bip39"},
        PlanCase{{"--mode", "bip39", "derive"}, A::RunCommand, C::DeriveBIP39, "bip39"},
        // Merge rules: a short form other than its default wins; a non-zero --words wins.
        PlanCase{{"-m", "bip39", "--mode", "krv99", "derive"}, A::RunCommand, C::DeriveBIP39, "bip39"},
        PlanCase{{"-m", "krv99", "--mode", "bip39", "derive"}, A::RunCommand, C::DeriveBIP39, "bip39"},
        PlanCase{{"--words", "0", "-w", "12", "generate"}, A::RunCommand, C::GenerateKRV99, "krv99", 12},
        PlanCase{{"--words", "24", "-w", "12", "generate"}, A::RunCommand, C::GenerateKRV99, "krv99", 24},
        PlanCase{{"-w", "-9", "derive"}, A::RunCommand, C::RefusedArgument, "krv99", -9},
        PlanCase{{"-w", "2041", "derive"}, A::RunCommand, C::RefusedArgument, "krv99", 2041},
        PlanCase{{"-w", "2040", "derive"}, A::RunCommand, C::DeriveKRV99, "krv99", 2040},
        PlanCase{{"--passphrase", "", "-p", "short", "derive"}, A::RunCommand, C::DeriveKRV99, "krv99", 0,
                 "short"},
        PlanCase{{"--passphrase", "long", "-p", "short", "derive"}, A::RunCommand, C::DeriveKRV99, "krv99", 0,
                 "long"},
        // generate's second positional argument is its passphrase unless one was given.
        PlanCase{{"generate", "extra words"}, A::RunCommand, C::GenerateKRV99, "krv99", 0, "extra words"},
        PlanCase{{"-m", "bip39", "generate", "pw"}, A::RunCommand, C::GenerateBIP39, "bip39", 0, "pw"},
        PlanCase{{"-p", "given", "generate", "extra"}, A::RunCommand, C::GenerateKRV99, "krv99", 0, "given"},
        PlanCase{{"derive", "extra"}, A::Refused},
        PlanCase{{"generate", "--mode", "bip39"}, A::Refused},
        // The mode is checked for generate and derive only, exactly.
        PlanCase{{"--mode", "foo", "generate"}, A::RunCommand, C::InvalidMode, "foo"},
        PlanCase{{"-m", "BIP39", "derive"}, A::RunCommand, C::InvalidMode, "BIP39"},
        PlanCase{{"--mode", "", "derive"}, A::RunCommand, C::InvalidMode, ""},
        PlanCase{{"--mode", "foo", "verify"}, A::RunCommand, C::Verify, "foo"},
        PlanCase{{"-m", "foo", "help"}, A::RunCommand, C::Help, "foo"},
        // Names match exactly.
        PlanCase{{"gen"}, A::RunCommand, C::Unknown}, PlanCase{{"Generate"}, A::RunCommand, C::Unknown},
        PlanCase{{"-"}, A::RunCommand, C::Unknown}, PlanCase{{"--mode", "foo", "nope"}, A::RunCommand, C::Unknown,
                                                            "foo"}));

// --web starts the service, and only the word "external" right after it changes the mode; any
// other word leaves "internal". A raw scan finds that word even after "--", yet an option after
// the first positional argument is refused, as is a second --web. The one-dash form sets the flag
// but not the mode, and --web=external fails as a boolean. --web-mode external overrides, but
// coming after --web external it refuses. An invalid --web-mode is reported before a command or
// --listen, and any non-empty --listen starts the service.
INSTANTIATE_TEST_SUITE_P(
    Web, Plan,
    testing::Values(
        PlanCase{{"--web"}, A::StartWeb},
        PlanCase{{"-web"}, A::StartWeb},
        PlanCase{{"--web", "external"}, A::StartWeb, C::None, "krv99", 0, "", "external"},
        PlanCase{{"--web", "internal"}, A::StartWeb},
        PlanCase{{"--web", "other"}, A::StartWeb},
        PlanCase{{"--web", "generate"}, A::StartWeb},
        // The raw scan looks past the end of option parsing, but an option
        // after the first positional argument is refused before it...
        PlanCase{{"generate", "--web", "external"}, A::Refused},
        PlanCase{{"verify", "--web", "internal"}, A::Refused},
        PlanCase{{"--", "--web", "external"}, A::StartWeb, C::None, "krv99", 0, "", "external"},
        PlanCase{{"--web", "nope", "--web", "external"}, A::Refused},
        PlanCase{{"--web", "internal", "--web", "external"}, A::Refused},
        // ...and the scan knows only the two-dash spelling with the word apart.
        PlanCase{{"-web", "external"}, A::StartWeb},
        PlanCase{{"generate", "-web", "external"}, A::Refused},
        PlanCase{{"generate", "--web"}, A::Refused},
        PlanCase{{"generate", "--web", "External"}, A::Refused},
        PlanCase{{"--web=external"}, A::ParseError},
        // --web-mode: external requests the service and overrides; internal changes nothing.
        PlanCase{{"--web-mode", "external"}, A::StartWeb, C::None, "krv99", 0, "", "external"},
        PlanCase{{"--web-mode", "external", "--web", "internal"}, A::StartWeb, C::None, "krv99", 0, "",
                 "external"},
        PlanCase{{"--web-mode", "internal", "--web", "external"}, A::StartWeb, C::None, "krv99", 0, "",
                 "external"},
        PlanCase{{"--web", "external", "--web-mode", "internal"}, A::Refused},
        PlanCase{{"--web-mode", "internal", "verify"}, A::RunCommand, C::Verify},
        PlanCase{{"--web-mode", "bogus", "generate"}, A::InvalidWebMode},
        PlanCase{{"--web-mode", "External"}, A::InvalidWebMode},
        PlanCase{{"--web-mode", "", "--web"}, A::InvalidWebMode},
        // --listen starts the service whatever else is asked; an empty one is no request.
        PlanCase{{"--listen", "127.0.0.1:8080", "generate"}, A::StartWeb, C::None, "krv99", 0, "", "internal",
                 "127.0.0.1:8080"},
        PlanCase{{"--listen=0.0.0.0:1", "--web", "external"}, A::StartWeb, C::None, "krv99", 0, "", "external",
                 "0.0.0.0:1"},
        PlanCase{{"--listen", "", "generate"}, A::RunCommand, C::GenerateKRV99},
        PlanCase{{"--web-mode", "bogus", "--listen", "x"}, A::InvalidWebMode}));

// Either debug form turns debug on, and an explicit false on the other form does not turn it off.
// An empty --custom-salt counts as none, and the last salt given wins. stretchFactor keeps the
// parsed value: 0x10 is 16, and a negative -3 is passed through, not refused.
TEST(PlanSettings, DebugTrustProxyAndSalt) {
  struct Case {
    Args args;
    bool debug;
    bool trustProxy;
    std::optional<std::string_view> salt;
  };
  const std::vector<Case> cases{
      {{"verify"}, false, false, std::nullopt},
      {{"-d", "verify"}, true, false, std::nullopt},
      {{"--debug", "-d=false", "verify"}, true, false, std::nullopt},
      {{"--debug=false", "-d=false", "verify"}, false, false, std::nullopt},
      {{"--trust-proxy", "--web"}, false, true, std::nullopt},
      {{"--custom-salt", "", "generate"}, false, false, std::nullopt},
      {{"--custom-salt", "my salt", "generate"}, false, false, "my salt"},
      {{"--custom-salt=a", "--custom-salt=b", "verify"}, false, false, "b"},
  };
  for (const Case& c : cases) {
    const RunPlan plan = planRun(c.args);
    SCOPED_TRACE(std::string(c.args.front()));
    EXPECT_EQ(plan.settings.debugMode, c.debug);
    EXPECT_EQ(plan.settings.trustProxy, c.trustProxy);
    EXPECT_EQ(plan.settings.applicationSalt, c.salt);
  }
  EXPECT_EQ(planRun(Args{"--stretch", "0x10", "generate"}).stretchFactor, 16);
  EXPECT_EQ(planRun(Args{"--stretch", "-3", "derive"}).stretchFactor, -3);
}

// In these cases each count or stretch written other than as plain decimal earns a spelling
// warning in argument order; '_' counts, a sign alone does not. Next comes the warning for a count
// outside generate's krv99 lengths, the multiples of 9 listed in counts, with a BIP-39 note for 12
// and 24. The debug note, which depends on mode and command, comes last. Bip39 mode gets no length
// warning, and verify, which takes no count, gets none even for 010 read as 8.
TEST(PlanWarnings, SpellingsCountsAndDebugAreSaid) {
  const std::string counts = "(9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99)";
  const std::string debugBip39 =
      "⚠️  --debug prints the first entropy byte and the checksum: 8 of the first word's 11 bits and the last word's "
      "checksum bits (4 of 11 for 12 words, 8 for 24) - keep the output as secret as the words";
  struct Case {
    Args args;
    std::int32_t wordCount;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases{
      {{"-w", "27", "derive"}, 27, {}},
      {{"-w", "+27", "derive"}, 27, {}},
      {{"-w", "027", "derive"}, 23,
       {"⚠️  -w 027 is read as the octal (a leading 0) number 23: 23 is used",
        "⚠️  23 words is not a krv99 length that generate offers " + counts}},
      {{"--words=0x1b", "generate"}, 27, {"⚠️  --words 0x1b is read as the hexadecimal number 27: 27 is used"}},
      {{"--stretch", "0b11", "-w", "2_7", "derive"}, 27,
       {"⚠️  --stretch 0b11 is read as the binary number 3: 3 is used",
        "⚠️  -w 2_7 is read as the decimal ('_' skipped) number 27: 27 is used"}},
      {{"-m", "bip39", "-w", "0o14", "derive"}, 12, {"⚠️  -w 0o14 is read as the octal number 12: 12 is used"}},
      {{"-w", "12", "derive"}, 12,
       {"⚠️  12 words is not a krv99 length that generate offers " + counts +
        ": verify and wallets will read 12 words as a BIP-39 mnemonic, which these are not"}},
      {{"-w", "24", "derive"}, 24,
       {"⚠️  24 words is not a krv99 length that generate offers " + counts +
        ": verify and wallets will read 24 words as a BIP-39 mnemonic, which these are not"}},
      {{"-w", "10", "derive"}, 10, {"⚠️  10 words is not a krv99 length that generate offers " + counts}},
      {{"-m", "bip39", "-d", "derive"}, 0, {debugBip39}},
      {{"-m", "bip39", "--debug", "-w", "12", "generate"}, 12, {debugBip39}},
      {{"-d", "derive"}, 0, {"⚠️  --debug has no effect in krv99 mode"}},
      {{"-d", "verify"}, 0, {"⚠️  --debug has no effect on verify: its check shows nothing derived but the verdict"}},
      {{"-w", "010", "verify"}, 8, {}},  // verify takes no count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describeArgs(c.args));
    const RunPlan plan = planRun(c.args);
    EXPECT_EQ(plan.wordCount, c.wordCount);
    EXPECT_EQ(plan.warnings, c.warnings);
  }
}

// secretArgs lists the secret option values in order. generate's positional "d" is left out
// because a passphrase option was already given.
TEST(PlanSettings, SecretArgumentsToBlank) {
  const Args args{"-p", "a", "--passphrase=b", "--custom-salt", "c", "generate", "d"};
  EXPECT_EQ(planRun(args).secretArgs, (std::vector<std::string_view>{"a", "b", "c"}));
  const Args positional{"generate", "pw"};
  const RunPlan plan = planRun(positional);
  ASSERT_EQ(plan.secretArgs.size(), 1u);
  // The positional passphrase is recorded as a view of the caller's argument, which is checked by
  // address.
  EXPECT_EQ(plan.secretArgs[0].data(), positional[1].data());
  // Refused (an unquoted passphrase of several words): every piece is blanked.
  const Args pieces{"generate", "my", "pass", "phrase"};
  // An unquoted passphrase of several words is refused, yet every piece is still listed so each
  // one can be blanked.
  const RunPlan refused = planRun(pieces);
  EXPECT_EQ(refused.action, RunAction::Refused);
  ASSERT_EQ(refused.secretArgs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(refused.secretArgs[i].data(), pieces[i + 1].data());
  // derive takes no positional passphrase, so its extra word is not treated as secret.
  EXPECT_TRUE(planRun(Args{"derive", "not-a-passphrase"}).secretArgs.empty());
}

// Each error action keeps the offending text in its own field for the caller's message.
TEST(PlanErrors, MessagesCarryTheOffendingText) {
  EXPECT_EQ(planRun(Args{"--web-mode", "bogus"}).invalidWebMode, "bogus");
  EXPECT_EQ(planRun(Args{"gen"}).commandName, "gen");
  EXPECT_EQ(planRun(Args{"--wor", "3"}).parseError, "flag provided but not defined: -wor");
}

// A passphrase argument gets the bound a typed or piped one meets, on every
// command that could use it.
TEST(PlanErrors, PassphraseArgumentBeyondTheLongestLine) {
  // 65536 bytes is the longest passphrase accepted. One byte more is refused on derive in either
  // mode and as generate's positional passphrase, with the same message.
  const std::string longest(65536, 'p');
  const std::string over(65537, 'p');
  struct Case {
    Args args;
    RunCommand command;
  };
  const std::vector<Case> cases = {
      {Args{"--passphrase", longest, "derive"}, RunCommand::DeriveKRV99},
      {Args{"--passphrase", over, "derive"}, RunCommand::RefusedArgument},
      {Args{"-m", "bip39", "-p", over, "derive"}, RunCommand::RefusedArgument},
      {Args{"generate", over}, RunCommand::RefusedArgument},
  };
  for (const auto& c : cases) {
    const RunPlan plan = planRun(c.args);
    // Only the first 40 characters of the description are printed, since the arguments run to
    // 65536 characters.
    EXPECT_EQ(plan.command, c.command) << describeArgs(c.args).substr(0, 40);
    if (c.command == RunCommand::RefusedArgument) {
      EXPECT_EQ(plan.refusal, "❌ passphrase must be at most 65536 bytes");
    }
  }
}

}  // namespace
}  // namespace krv99
