// Placeholder until the web service lands.
#include "web/server.h"

#include <unistd.h>

#include <cstdlib>

#include "base/output.h"

namespace krv99 {
void startWebServer() {
  writeAll(STDERR_FILENO, "❌ Server error: the web service is not built yet\n");
  std::exit(1);
}
}  // namespace krv99
