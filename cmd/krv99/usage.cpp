// Placeholder until the usage text lands.
#include "cmd/krv99/usage.h"

namespace krv99 {
void printUsage() {}
void printBanner() {}
}  // namespace krv99
