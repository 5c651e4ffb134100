// Test-only program: runs a command as on a kernel that lacks Landlock, the
// seccomp filter, or both, by answering those system calls the way such a
// kernel does (ENOSYS for Landlock, EINVAL for a filter).
// Usage: withhold_confinement landlock|seccomp|both PROGRAM [ARGS...]
#include <errno.h>
#include <linux/prctl.h>
#include <seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool landlock = std::strcmp(argv[1], "landlock") == 0 || std::strcmp(argv[1], "both") == 0;
  const bool filter = std::strcmp(argv[1], "seccomp") == 0 || std::strcmp(argv[1], "both") == 0;
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) return 3;
  int rc = 0;
  if (landlock) {
    for (const int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule),
                           SCMP_SYS(landlock_restrict_self)}) {
      rc |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    }
  }
  if (filter) {
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(seccomp), 0);
    scmp_arg_cmp setSeccomp{};  // prctl's option (SCMP_A0 is a C compound literal)
    setSeccomp.arg = 0;
    setSeccomp.op = SCMP_CMP_EQ;
    setSeccomp.datum_a = PR_SET_SECCOMP;
    rc |= seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1, &setSeccomp);
  }
  if (rc != 0 || seccomp_load(ctx) != 0) return 3;
  seccomp_release(ctx);
  execv(argv[2], argv + 2);
  std::perror("execv");
  return 127;
}
