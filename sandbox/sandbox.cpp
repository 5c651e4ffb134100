#include "sandbox/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__)
#define KRV99_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRV99_LEAK_CHECKER 1
#endif
#endif
#ifdef KRV99_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

// Landlock access rights newer than the kernel headers Debian 12 ships.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace krv99 {
namespace {

// ---- Landlock -------------------------------------------------------------

// The ruleset attribute as the newest ABI reads it; an older kernel is
// given only the fields it knows (the size says which).
struct RulesetAttr {
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;
  std::uint64_t scoped = 0;
};

int landlockAbi() {
  const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// A ruleset that handles every access right `abi` knows and grants none:
// no file or folder can be opened, made, removed, renamed, truncated or
// executed, no TCP port bound or connected, and (ABI 6) no signal sent and
// no abstract socket reached outside the process's own domain. Files open
// before keep the rights they were opened with. The ABI in force, 0 if none.
int restrictFilesystem() {
  const int abi = landlockAbi();
  if (abi == 0) return 0;
  RulesetAttr attr;
  attr.handledAccessFs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: execute to make_sym
  if (abi >= 2) attr.handledAccessFs |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) attr.handledAccessFs |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) attr.handledAccessFs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  std::size_t size = sizeof attr.handledAccessFs;
  if (abi >= 4) {
    attr.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    size += sizeof attr.handledAccessNet;
  }
  if (abi >= 6) {
    attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    size += sizeof attr.scoped;
  }
  const long ruleset = ::syscall(__NR_landlock_create_ruleset, &attr, size, 0);
  if (ruleset < 0) return 0;
  const long restricted = ::syscall(__NR_landlock_restrict_self, ruleset, 0);
  ::close(static_cast<int>(ruleset));
  return restricted == 0 ? abi : 0;
}

// ---- seccomp --------------------------------------------------------------

// A refused call returns EPERM to its caller, which goes on. Where the
// signal context lets us set the return value, the filter traps instead of
// answering itself, so that the first refusal can be told.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool kTrapRefusals = true;
#else
constexpr bool kTrapRefusals = false;
#endif

std::atomic<bool> refusalTold{false};

// Decimal digits of `n` at the end of `buffer`; returns where they start.
char* formatNumber(unsigned long n, char* end) {
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return p;
}

// Files the C library opens on its own, once, and does without when it
// cannot: malloc asks whether the kernel overcommits the first time a
// thread's heap shrinks (it then releases pages with madvise instead), and
// counts the processors the first time its thread arenas run short (from
// sysfs, else /proc/stat, else the affinity mask, which is allowed). Their
// refusal is expected and not reported.
constexpr const char* kQuietOpens[] = {"/proc/sys/vm/overcommit_memory", "/sys/devices/system/cpu/online",
                                       "/proc/stat"};

bool sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The trapped call is an openat of one of kQuietOpens.
bool quietRefusal(const siginfo_t* info, const ucontext_t* uc) {
  if (info->si_syscall != __NR_openat) return false;
#if defined(__x86_64__)
  const auto* path = reinterpret_cast<const char*>(uc->uc_mcontext.gregs[REG_RSI]);
#elif defined(__aarch64__)
  const auto* path = reinterpret_cast<const char*>(uc->uc_mcontext.regs[1]);
#else
  const char* path = nullptr;
  (void)uc;
#endif
  if (path == nullptr) return false;
  for (const char* quiet : kQuietOpens) {
    if (sameText(path, quiet)) return true;
  }
  return false;
}

// SIGSYS from the filter: the call did not run; it returns -EPERM, and the
// first refusal of the process's life that is not an expected one is
// written on standard error. Only async-signal-safe calls, errno kept.
void onRefusedCall(int, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  uc->uc_mcontext.gregs[REG_RAX] = -EPERM;
#elif defined(__aarch64__)
  uc->uc_mcontext.regs[0] = static_cast<unsigned long long>(-EPERM);
#endif
  if (!quietRefusal(info, uc) && !refusalTold.exchange(true)) {
    static constexpr char head[] = "⚠️  Sandbox: system call ";
    static constexpr char tail[] = " refused (EPERM); later refusals are not reported\n";
    char number[24];
    char* const end = number + sizeof number;
    const char* digits = formatNumber(static_cast<unsigned long>(info->si_syscall), end);
    (void)!::write(STDERR_FILENO, head, sizeof head - 1);
    (void)!::write(STDERR_FILENO, digits, static_cast<std::size_t>(end - digits));
    (void)!::write(STDERR_FILENO, tail, sizeof tail - 1);
  }
  errno = savedErrno;
}

bool installRefusalReporter() {
  struct sigaction action {};
  action.sa_sigaction = onRefusedCall;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGSYS, &action, nullptr) == 0;
}

// What every thread may still do: use the descriptors it has (connections,
// the terminal, standard streams), wait on them, map, lock and advise
// memory, make threads (threads only), take and send signals within the
// process, read clocks and randomness, and end. Not on it, among others:
// open/openat/openat2/creat, execve/execveat, socket, connect, bind,
// listen, fork and vfork, ptrace, process_vm_readv/writev, mount, unshare,
// setns, add_key/request_key/keyctl, bpf, perf_event_open.
constexpr int kAllowed[] = {
    // descriptors already open
    SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(pread64), SCMP_SYS(pwrite64),
    SCMP_SYS(preadv), SCMP_SYS(pwritev), SCMP_SYS(preadv2), SCMP_SYS(pwritev2), SCMP_SYS(close), SCMP_SYS(lseek),
    SCMP_SYS(fstat), SCMP_SYS(fcntl), SCMP_SYS(dup), SCMP_SYS(dup3), SCMP_SYS(pipe), SCMP_SYS(pipe2),
    // connections already accepted or to accept on the bound socket
    SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(recvfrom), SCMP_SYS(sendto), SCMP_SYS(recvmsg), SCMP_SYS(sendmsg),
    SCMP_SYS(recvmmsg), SCMP_SYS(sendmmsg), SCMP_SYS(shutdown), SCMP_SYS(setsockopt), SCMP_SYS(getsockopt),
    SCMP_SYS(getsockname), SCMP_SYS(getpeername),
    // waiting
    SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(select), SCMP_SYS(pselect6), SCMP_SYS(epoll_create),
    SCMP_SYS(epoll_create1), SCMP_SYS(epoll_ctl), SCMP_SYS(epoll_wait), SCMP_SYS(epoll_pwait), SCMP_SYS(epoll_pwait2),
    SCMP_SYS(eventfd), SCMP_SYS(eventfd2), SCMP_SYS(timerfd_create), SCMP_SYS(timerfd_settime),
    SCMP_SYS(timerfd_gettime), SCMP_SYS(futex), SCMP_SYS(futex_waitv), SCMP_SYS(sched_yield),
    SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(pause), SCMP_SYS(restart_syscall),
    // the browser opener's child, started before, is reaped
    SCMP_SYS(wait4), SCMP_SYS(waitid),
    // memory
    SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(mremap), SCMP_SYS(brk),
    SCMP_SYS(mlock), SCMP_SYS(mlock2), SCMP_SYS(munlock), SCMP_SYS(mlockall), SCMP_SYS(munlockall),
    SCMP_SYS(msync), SCMP_SYS(mincore),
    // threads
    SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address),
    SCMP_SYS(sched_getaffinity), SCMP_SYS(exit), SCMP_SYS(exit_group),
    // identity (read only)
    SCMP_SYS(gettid), SCMP_SYS(getpid), SCMP_SYS(getppid), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid),
    SCMP_SYS(getegid), SCMP_SYS(uname), SCMP_SYS(getrlimit),
    // signals
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigtimedwait),
    SCMP_SYS(rt_sigpending), SCMP_SYS(rt_sigsuspend), SCMP_SYS(sigaltstack),
    // clocks and randomness
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getrandom),
};

// The terminal and socket requests ioctl may make: terminal modes (the
// hidden prompt, the interrupt path's restore), window size, bytes waiting,
// blocking mode, the foreground group, flushing typed-ahead input.
constexpr unsigned long kIoctls[] = {TCGETS,     TCSETS, TCSETSW, TCSETSF, TCFLSH,
                                     TIOCGWINSZ, FIONREAD, FIONBIO, TIOCGPGRP};

// prctl options that change nothing outside the thread: its name, reading
// the process's flags, naming memory areas.
constexpr std::uint64_t kPrctls[] = {PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE, PR_GET_NO_NEW_PRIVS, PR_GET_SECCOMP,
                           0x53564d41 /* PR_SET_VMA */};

// A comparison of argument `arg` (libseccomp's SCMP_A* macros are C
// compound literals): equal to `value`, or equal to it under `mask`.
scmp_arg_cmp argEquals(unsigned arg, std::uint64_t value) {
  scmp_arg_cmp c{};
  c.arg = arg;
  c.op = SCMP_CMP_EQ;
  c.datum_a = value;
  return c;
}

scmp_arg_cmp argMasked(unsigned arg, std::uint64_t mask, std::uint64_t value) {
  scmp_arg_cmp c = argEquals(arg, mask);
  c.op = SCMP_CMP_MASKED_EQ;
  c.datum_b = value;
  return c;
}

bool allow(scmp_filter_ctx ctx, int call, std::initializer_list<scmp_arg_cmp> args = {}) {
  // A call the architecture lacks (pause, epoll_wait, ... on arm64) has
  // nothing to allow.
  if (call < 0 && seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, call) == nullptr) return true;
  return seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, call, static_cast<unsigned>(args.size()),
                                args.size() == 0 ? nullptr : args.begin()) == 0;
}

bool addRules(scmp_filter_ctx ctx) {
  bool ok = true;
  for (const int call : kAllowed) ok = ok && allow(ctx, call);
  // Threads only: a clone that shares memory, files, handlers and the thread
  // group. clone3 passes its flags in memory the filter cannot read, so it
  // says "not implemented" and the C library falls back to clone.
  constexpr std::uint64_t thread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
  ok = ok && allow(ctx, SCMP_SYS(clone), {argMasked(0, thread, thread)});
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  for (const unsigned long request : kIoctls) {
    ok = ok && allow(ctx, SCMP_SYS(ioctl), {argMasked(1, 0xffffffffU, request)});
  }
  for (const std::uint64_t option : kPrctls) ok = ok && allow(ctx, SCMP_SYS(prctl), {argEquals(0, option)});
  // fstat() of an open descriptor (the C library's fstat is fstatat with an
  // empty path).
  ok = ok && allow(ctx, SCMP_SYS(newfstatat), {argMasked(3, AT_EMPTY_PATH, AT_EMPTY_PATH)});
  ok = ok && allow(ctx, SCMP_SYS(statx), {argMasked(2, AT_EMPTY_PATH, AT_EMPTY_PATH)});
  // Limits read, never set.
  ok = ok && allow(ctx, SCMP_SYS(prlimit64), {argEquals(0, 0), argEquals(2, 0)});
  // Signals to this process only (the interrupt path re-raises, a failed
  // write of the output raises SIGPIPE).
  const auto self = static_cast<std::uint64_t>(::getpid());
  ok = ok && allow(ctx, SCMP_SYS(kill), {argEquals(0, self)});
  ok = ok && allow(ctx, SCMP_SYS(tgkill), {argEquals(0, self)});
  return ok;
}

// The filter on every thread at once (TSYNC), with no-new-privileges.
bool filterSystemCalls() {
  const bool trap = kTrapRefusals && installRefusalReporter();
  scmp_filter_ctx ctx = seccomp_init(trap ? SCMP_ACT_TRAP : SCMP_ACT_ERRNO(EPERM));
  if (ctx == nullptr) return false;
  bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0 && addRules(ctx);
  ok = ok && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok;
}

#ifdef KRV99_TEST_HOOKS
// Test builds only: the cost of the confinement is measured against the same
// build without it.
bool skippedForMeasurement() {
  const char* off = std::getenv("KRV99_TEST_NO_SANDBOX");
  return off != nullptr && off[0] == '1';
}
#endif

Confinement confineOnce() {
  Confinement c;
#ifdef KRV99_TEST_HOOKS
  if (skippedForMeasurement()) {
    c.skipped = true;
    return c;
  }
#endif
#ifdef KRV99_LEAK_CHECKER
  // The leak checker's exit-time pass stops the threads with ptrace from a
  // forked helper and reads /proc: the filter and Landlock refuse all three.
  // Leaks are looked for now instead, which also turns the exit-time pass
  // off.
  __lsan_do_leak_check();
#endif
  // Landlock insists on it for an unprivileged caller; the seccomp load
  // sets it too, on every thread.
  (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  c.landlockAbi = restrictFilesystem();
  c.seccomp = filterSystemCalls();
  return c;
}

}  // namespace

Confinement confineProcess() {
  static const Confinement done = confineOnce();
  return done;
}

bool fullyConfined(const Confinement& c) { return c.skipped || (c.seccomp && c.landlockAbi > 0); }

std::string confinementLine(const Confinement& c) {
  if (c.skipped) return "🧪 Sandbox off (test build, for measurement)";
  if (c.seccomp && c.landlockAbi > 0) {
    return "🛡️  Sandboxed: no files, programs or new connections from here on (seccomp, Landlock ABI " +
           std::to_string(c.landlockAbi) + ")";
  }
  if (c.seccomp) {
    return "⚠️  Partly sandboxed: this kernel has no Landlock; system calls are filtered (seccomp), files are not "
           "closed by a second layer";
  }
  if (c.landlockAbi > 0) {
    return "⚠️  Partly sandboxed: this kernel has no seccomp filter; Landlock alone closes files and programs";
  }
  return "⚠️  Not sandboxed: this kernel has neither seccomp filters nor Landlock";
}

}  // namespace krv99
