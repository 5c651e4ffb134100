// Placeholder until the interactive flows land.
#include "terminal/flows.h"

#include <cstdlib>

#include "terminal/terminal.h"

namespace krv99 {
namespace {
// Shared ending of the four flows below: a red refusal, then status 1, the failure ending that
// flows.h promises.
[[noreturn]] void notBuilt() {
  printColored("❌ This command is not built yet\n", colorRed);
  // std::exit runs the atexit handlers, among them the secret wipe that setupSignalHandler
  // registers.
  std::exit(1);
}
}  // namespace
// Each flow ignores its arguments and never returns.
void generateKRV99MnemonicWithMode(std::string_view, std::int32_t, std::string, std::int32_t) { notBuilt(); }
void generateMnemonicWithMode(std::string_view, std::int32_t, std::string) { notBuilt(); }
void deriveKRV99MnemonicWithMode(std::string_view, std::int32_t, std::string, std::int32_t) { notBuilt(); }
void deriveMnemonicWithMode(std::string_view, std::int32_t, std::string) { notBuilt(); }
}  // namespace krv99
