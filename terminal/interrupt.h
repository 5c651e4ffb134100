// Ctrl+C and SIGTERM on the command path: wipe the active secret, leave the
// alternate screen, restore the terminal, say so, exit 1 - once.
#pragma once

namespace krv99 {

// Blocks SIGINT and SIGTERM in the calling thread (so in every thread started
// afterwards) and starts the one thread that takes them with sigwait. Call it
// before any other thread exists: a thread started earlier would still take
// the signals the default way.
void setupSignalHandler();

// Runs at most once (a second caller parks); ends the process with status 1
// without running exit handlers, so no static object is torn down under a
// thread that is still using it.
[[noreturn]] void handleInterrupt();

// The screen's part of the ending, run by the handler after the active secret
// is wiped and before the terminal is restored: it leaves whatever screen the
// program drew on and makes sure nothing is drawn afterwards. The last call
// wins; a call made after the handler has started parks until the process
// ends, so nothing that registers a step can draw after the handler ran.
void setInterruptScreenStep(void (*leave)());

// For a thread that found an interrupt requested: waits, without touching any
// shared state, until the handler ends the process.
[[noreturn]] void awaitInterruptExit();

}  // namespace krv99
