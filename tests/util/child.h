// Code run in a child process whose address space may grow only a little, to
// reach the paths taken when memory cannot be had.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace krv99::test {

// Runs `body` in a child process whose address space may grow by only
// `headroomMiB` more, and returns the child's exit status (what body()
// returns), or -1 when the child did not exit normally (100: the cap could
// not be set).
template <class F>
int inChildWithLittleMemory(unsigned long long headroomMiB, F&& body) {
  const pid_t pid = fork();
  if (pid == -1) return -1;
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    unsigned long long vmKiB = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) vmKiB = std::stoull(line.substr(7));
    }
    const rlim_t limit = (vmKiB + headroomMiB * 1024) * 1024;
    const rlimit rl{limit, limit};
    if (vmKiB == 0 || setrlimit(RLIMIT_AS, &rl) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace krv99::test
