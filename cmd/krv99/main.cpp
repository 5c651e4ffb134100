// The program's entry: harden the process, decide what to run from the
// arguments (plan.h), then start the web service or prepare the terminal and
// run one command, handing each the run's settings.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/modes.h"
#include "base/output.h"
#include "base/secret_buffer.h"
#include "base/version.h"
#include "cmd/krv99/plan.h"
#include "commands/flows.h"
#include "commands/validate.h"
#include "commands/verify.h"
#include "derivation/engine.h"
#include "derivation/self_test.h"
#include "sandbox/sandbox.h"
#include "terminal/interrupt.h"
#include "terminal/terminal.h"
#include "terminal/usage.h"
#include "web/server.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

// A core dump would write the Master Secret and the derived words to disk,
// and a debugger of the same user could read them from memory: refuse both
// before anything secret is read.
void hardenProcess() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// Any user can read a process's arguments (ps, /proc/<pid>/cmdline) for as
// long as it runs. Once a secret value has been copied, overwrite it in place
// so that it is visible only for the moment between exec and this call.
void blankSecretArguments(const std::vector<std::string_view>& secrets) {
  for (const std::string_view value : secrets) {
    // The views point into argv, whose strings the program may modify.
    std::memset(const_cast<char*>(value.data()), 'x', value.size());
  }
}

bool derivesWords(const RunPlan& plan) {
  if (plan.action == RunAction::StartWeb) return true;
  if (plan.action != RunAction::RunCommand) return false;
  switch (plan.command) {
    case RunCommand::GenerateKRV99:
    case RunCommand::GenerateBIP39:
    case RunCommand::DeriveKRV99:
    case RunCommand::DeriveBIP39:
    case RunCommand::Validate:
      return true;
    default:
      return false;
  }
}

// A miscompiled build or a faulty processor must not hand out words: check
// the derivation code on known answers before a secret is asked for or the
// web service takes a request. Its fixed inputs run without the run's
// settings, so no BIP-39 debug line shows for them. False (the reason
// written) when the check fails.
bool knownAnswersHold(const RunPlan& plan) {
  if (!derivesWords(plan)) return true;
  if (Status ok = knownAnswerCheck(); !ok) {
    const std::string message = "❌ Known-answer check failed: " + ok.error().message() + "; no words are derived\n";
    if (plan.action == RunAction::StartWeb) {
      writeAll(STDERR_FILENO, message);
    } else {
      printColored(message, colorRed);
    }
    return false;
  }
  return true;
}

// The engine settings of the run: the application salt (a view of `salt`,
// which holds the --custom-salt copy or the scheme's default) and, with
// --debug, the BIP-39 diagnostic lines on standard output.
EngineSettings engineSettings(const RunSettings& s, const SecretBuffer& salt) {
  EngineSettings engine;
  engine.applicationSalt = salt.view();
  if (s.debugMode) engine.debug = [](std::string_view line) { writeAll(STDOUT_FILENO, line); };
  return engine;
}

// The web service's confinement, for its banner. In test builds the
// confined service also takes the probe signal.
ConfinementNote confineService() {
  const Confinement c = confineProcess();
#ifdef KRV99_TEST_HOOKS
  installConfinementProbe();
#endif
  return {confinementLine(c), fullyConfined(c)};
}

// A flow's failure line, red, then a line end; status 1.
int flowStatus(const Status& done) {
  if (done) return commandExitStatus();
  printWrapped(done.error().message(), colorRed);
  return 1;
}

// The exit status of the command. `passphrase` is moved into the flow that
// needs it.
int runCommand(const RunPlan& plan, SecretBuffer passphrase, const EngineSettings& engine) {
  if (Status loaded = loadWordlist(); !loaded) {
    printFailure("❌ Failed to load wordlist: " + loaded.error().message() + "\n");
    return 1;
  }
  saveTerminalState();
  setupSignalHandler();

  switch (plan.command) {
    case RunCommand::None:
      printUsage();
      return 1;
    case RunCommand::Unknown:
      printColored("❌ Unknown command: " + std::string(plan.commandName) + "\n", colorRed);
      printUsage();
      return 1;
    case RunCommand::InvalidMode:
      printFailure("❌ Invalid mode: " + std::string(plan.mode) + "\n");
      return 1;
    case RunCommand::RefusedArgument:
      printWrapped(plan.refusal, colorRed);
      return 1;
    case RunCommand::GenerateKRV99:
      return flowStatus(
          runFlow(Mode::krv99, FlowKind::generate, plan.wordCount, std::move(passphrase), plan.stretchFactor, engine));
    case RunCommand::GenerateBIP39:
      return flowStatus(runFlow(Mode::bip39, FlowKind::generate, plan.wordCount, std::move(passphrase), 0, engine));
    case RunCommand::DeriveKRV99:
      return flowStatus(
          runFlow(Mode::krv99, FlowKind::derive, plan.wordCount, std::move(passphrase), plan.stretchFactor, engine));
    case RunCommand::DeriveBIP39:
      return flowStatus(runFlow(Mode::bip39, FlowKind::derive, plan.wordCount, std::move(passphrase), 0, engine));
    case RunCommand::Verify:
      if (const int status =
              verifyMnemonic({.passphrase = std::move(passphrase), .stretchFactor = plan.stretchFactor}, engine);
          status != 0) {
        return status;
      }
      return commandExitStatus();
    case RunCommand::Validate:
      // It reads nothing: confined from the start, like the derivations.
      confineProcess();
      validateWordDistribution(engine);
      return commandExitStatus();
    case RunCommand::Help:
      printUsage();
      return commandExitStatus();
  }
  return commandExitStatus();
}

// Standard input closed by the caller (`<&-`): the next file the program
// opens would take its number and be read as the answers. /dev/null keeps the
// number taken; the commands that read say that there is no input.
bool takeClosedStandardInput() {
  if (fcntl(STDIN_FILENO, F_GETFD) >= 0 || errno != EBADF) return false;
  const int fd = open("/dev/null", O_RDONLY);
  if (fd > STDIN_FILENO) close(fd);  // not expected: 0 is the lowest free number
  return true;
}

bool readsInput(RunCommand command) {
  switch (command) {
    case RunCommand::GenerateKRV99:
    case RunCommand::GenerateBIP39:
    case RunCommand::DeriveKRV99:
    case RunCommand::DeriveBIP39:
    case RunCommand::Verify:
      return true;
    default:
      return false;
  }
}

int runProgram(int argc, char** argv) {
  const bool noInput = takeClosedStandardInput();
  hardenProcess();
  // A closed output pipe is a failed write that we report, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const RunPlan plan = planRun(args);

  switch (plan.action) {
    case RunAction::ParseError:
      writeAll(STDERR_FILENO, plan.parseError + "\n");
      printUsage();
      return 2;
    case RunAction::Help:
      printUsage();
      return commandExitStatus();
    case RunAction::PrintVersion:
      writeString("krv99 " + std::string(Version) + "\n");
      return commandExitStatus();
    case RunAction::Refused:
      blankSecretArguments(plan.secretArgs);
      writeAll(STDERR_FILENO, plan.refusal + "\n");
      return 2;
    case RunAction::InvalidWebMode:
    case RunAction::StartWeb:
    case RunAction::RunCommand:
      break;
  }

  if (!knownAnswersHold(plan)) return 1;
  // Into wiped memory before the arguments are blanked: a custom salt is as
  // secret as a passphrase.
  const SecretBuffer applicationSalt(plan.settings.applicationSalt.value_or(kDefaultApplicationSalt));
  const EngineSettings engine = engineSettings(plan.settings, applicationSalt);
  if (plan.action != RunAction::RunCommand) {
    blankSecretArguments(plan.secretArgs);
    if (plan.action == RunAction::InvalidWebMode) {
      printFailure("❌ Invalid web mode: " + std::string(plan.invalidWebMode) + "\n");
      return 1;
    }
    const RunSettings& s = plan.settings;
    // It returns only when it cannot serve; a failed write of its banner is
    // reported as every failed write is, by commandExitStatus().
    WebServerConfig config = webServerConfigFor(s.listenAddr, s.webMode, s.trustProxy, engine);
    config.confine = confineService;
    if (const Status served = startWebServer(std::move(config)); !served && !outputFailed()) {
      writeAll(STDERR_FILENO, served.error().message());
      return 1;
    }
    return commandExitStatus();
  }

  // Into wiped memory before the arguments are blanked; the flow that needs
  // it takes it over.
  SecretBuffer passphrase(plan.passphrase);
  blankSecretArguments(plan.secretArgs);
  for (const std::string& warning : plan.warnings) writeAll(STDERR_FILENO, warning + "\n");
  if (noInput && readsInput(plan.command)) {
    printFailure("❌ No input: standard input is closed - nothing was read or derived\n");
    return 1;
  }
  return runCommand(plan, std::move(passphrase), engine);
}

}  // namespace
}  // namespace krv99

// One guard for the whole run: an exception that reaches here, or
// std::terminate from any thread, ends it with the secret wiped and the
// terminal restored, never with an abort.
int main(int argc, char** argv) {
  krv99::installFailureGuard();
  try {
    return krv99::runProgram(argc, argv);
  } catch (const krv99::InputRefused&) {
    return 1;  // the read said why
  } catch (...) {
    krv99::endOnFailure(krv99::describeFailure(std::current_exception()));
  }
}
