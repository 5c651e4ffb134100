// Placeholder until the command lands.
#include "checks/verify.h"

#include <cstdlib>

#include "terminal/terminal.h"

namespace krv99 {
void verifyMnemonic() {
  printColored("❌ This command is not built yet\n", colorRed);
  std::exit(1);
}
}  // namespace krv99
