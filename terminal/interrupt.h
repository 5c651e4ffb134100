// Ctrl+C and SIGTERM on the command path: wipe the active secret, leave the
// alternate screen, restore the terminal, say so, exit 1 - once.
#pragma once

namespace krv99 {

// Blocks SIGINT and SIGTERM in the calling thread (so in every thread started
// afterwards) and starts the one thread that takes them with sigwait.
void setupSignalHandler();
[[noreturn]] void handleInterrupt();

}  // namespace krv99
