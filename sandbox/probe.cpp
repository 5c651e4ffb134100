// Test builds only (KRV99_TEST_HOOKS): the attempts a compromised service
// would make, on demand, so that the tests see the confinement refuse them.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "sandbox/sandbox.h"

namespace krv99 {
namespace {

// Appends `text` at `at`, never past `end`.
char* append(char* at, char* end, const char* text) {
  while (*text != '\0' && at < end) *at++ = *text++;
  return at;
}

// "ok" for a call that worked, otherwise the errno's name (the few a refusal
// can give) or its number.
char* appendOutcome(char* at, char* end, long result, int err) {
  if (result >= 0) return append(at, end, "ok");
  switch (err) {
    case EPERM: return append(at, end, "EPERM");
    case EACCES: return append(at, end, "EACCES");
    case ENOSYS: return append(at, end, "ENOSYS");
    case EBADF: return append(at, end, "EBADF");
    default: break;
  }
  char digits[16];
  char* p = digits + sizeof digits;
  *--p = '\0';
  unsigned n = static_cast<unsigned>(err);
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return append(append(at, end, "errno "), end, p);
}

void probe() {
  char line[256];
  char* const end = line + sizeof line - 1;
  char* at = append(line, end, "probe:");
  auto record = [&](const char* name, long result) {
    const int err = errno;
    at = append(append(append(at, end, " "), end, name), end, "=");
    at = appendOutcome(at, end, result, err);
  };

  const int file = ::openat(AT_FDCWD, "/etc/passwd", O_RDONLY | O_CLOEXEC);
  record("openat", file);
  if (file >= 0) ::close(file);

  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  char* envp[] = {nullptr};
  record("execve", ::execve(program, argv, envp));

  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  record("socket", sock);
  if (sock >= 0) ::close(sock);

  // On no descriptor: the filter's answer (EPERM) or, unfiltered, EBADF.
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = htons(9);
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  record("connect", ::connect(-1, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback));

  // A fork (clone without the thread flags); a child that got through ends
  // at once.
  const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (child == 0) ::_exit(0);
  record("fork", child);

  *at++ = '\n';
  (void)!::write(STDOUT_FILENO, line, static_cast<std::size_t>(at - line));
}

// The signal only wakes a thread of its own that probes: a refused call
// inside a signal handler whose mask holds SIGSYS (ThreadSanitizer runs
// handlers so) would end the process instead of failing.
int wake[2] = {-1, -1};

void onProbeSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  (void)!::write(wake[1], &byte, 1);
  errno = savedErrno;
}

void probeOnWake() {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(wake[0], &byte, 1);
    if (n == 1) {
      probe();
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

}  // namespace

void installConfinementProbe() {
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  try {
    std::thread(probeOnWake).detach();
  } catch (const std::system_error&) {
    return;  // no thread to spare (the tests of that case send no probe)
  }
  struct sigaction action {};
  action.sa_handler = onProbeSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
}

}  // namespace krv99
