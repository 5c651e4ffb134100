// Placeholder until interrupt handling lands.
#include "terminal/interrupt.h"

#include <cstdlib>

namespace krv99 {
void setupSignalHandler() {}
void handleInterrupt() { std::exit(1); }
}  // namespace krv99
