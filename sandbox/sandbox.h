// The process's confinement once start-up is done: from then on it opens no
// file, runs no program and opens no connection, whatever its code is made
// to do.
#pragma once

#include <string>

namespace krv99 {

// How far the process is confined.
struct Confinement {
  // The seccomp filter holds on every thread of the process.
  bool seccomp = false;
  // The Landlock ABI whose ruleset (no filesystem access at all) holds; 0
  // when the kernel has none or refused it.
  int landlockAbi = 0;
  // Switched off on purpose (test builds only, for measuring its cost).
  bool skipped = false;
};

// Sets no-new-privileges, a Landlock ruleset that allows no filesystem access
// (where the kernel has Landlock) and a seccomp filter, synchronised to every
// thread, that allows only what serving connections, the terminal and the
// derivations need: the rest fails with EPERM, and the first refused call
// is written on standard error, once. Only the first call confines; later
// calls return what it did.
//
// Landlock binds the calling thread and the threads it starts afterwards
// (the kernels of today cannot apply it to the others); the seccomp filter,
// which refuses opening files in the first place, binds every thread.
Confinement confineProcess();

// The one line the web service's banner shows for `c`, without colour: that
// the service is sandboxed, or what the kernel could not confine.
std::string confinementLine(const Confinement& c);

// Both parts hold (or the confinement was skipped on purpose).
bool fullyConfined(const Confinement& c);

#ifdef KRV99_TEST_HOOKS
// Test builds only: SIGUSR2 makes a thread of the process try to open a
// file, run a program, make a socket, connect and fork, and write one line
// on standard output that says how each attempt ended ("probe:
// openat=EPERM ...").
void installConfinementProbe();
#endif

}  // namespace krv99
