// Placeholder until the command lands.
#include "checks/validate.h"

#include <cstdlib>

#include "terminal/terminal.h"

namespace krv99 {
void validateWordDistribution() {
  printColored("❌ This command is not built yet\n", colorRed);
  std::exit(1);
}
}  // namespace krv99
