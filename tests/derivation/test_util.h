// Small helpers shared by the derivation tests.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "base/secret_buffer.h"

namespace krv99::test {

inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

inline std::vector<std::string> words(std::string_view mnemonic) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < mnemonic.size()) {
    std::size_t end = mnemonic.find(' ', pos);
    if (end == std::string_view::npos) end = mnemonic.size();
    out.emplace_back(mnemonic.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

inline std::string repeat(std::string_view word, int times, std::string_view last) {
  std::string out;
  for (int i = 0; i < times; ++i) (out += word) += ' ';
  return out += last;
}

// Everything written to file descriptor 1 while `body` runs.
template <class F>
std::string captureStdout(F&& body) {
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  const int saved = dup(1);
  dup2(fileno(sink), 1);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(sink);
  return out;
}

// Runs `body` in a child process whose address space may grow by only
// `headroomMiB` more, and returns the child's exit status (what body()
// returns), or -1 when the child did not exit normally.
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

// Counts the SecretBuffer blocks released while it lives and those that
// were not all zeros at release.
class ReleaseAudit {
 public:
  ReleaseAudit() {
    released_ = dirty_ = 0;
    SecretBuffer::setReleaseObserver(&observe);
  }
  ~ReleaseAudit() { SecretBuffer::setReleaseObserver(nullptr); }
  int released() const { return released_; }
  int dirty() const { return dirty_; }

 private:
  static void observe(const std::uint8_t* block, std::size_t capacity) {
    ++released_;
    for (std::size_t i = 0; i < capacity; ++i) {
      if (block[i] != 0) {
        ++dirty_;
        return;
      }
    }
  }
  static inline std::atomic<int> released_{0};
  static inline std::atomic<int> dirty_{0};
};

}  // namespace krv99::test
