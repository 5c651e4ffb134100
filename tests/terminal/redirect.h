// Test helpers: run code with standard output captured in a temporary file or
// with standard input read from given bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "terminal/terminal.h"

namespace krv99::test {

// A temporary file opened for reading and writing, removed at once.
inline int tempFile() {
  char name[] = "/tmp/krv99-terminal-test-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  return fd;
}

// Everything `fn` writes to standard output.
template <class Fn>
std::string captureStdout(Fn&& fn) {
  const int file = tempFile();
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  fn();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  char buf[4096];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(file);
  return out;
}

// Standard input reads `bytes` while the object lives. On destruction the
// shared input buffer is drained to the end of these bytes, so no test sees
// another's leftovers.
class StdinFrom {
 public:
  explicit StdinFrom(std::string_view bytes) {
    const int file = tempFile();
    if (write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write failed");
    }
    lseek(file, 0, SEEK_SET);
    saved_ = dup(STDIN_FILENO);
    dup2(file, STDIN_FILENO);
    close(file);
    lines_ = 1;
    for (const char c : bytes) lines_ += c == '\n';
  }
  ~StdinFrom() {
    for (std::size_t i = 0; i < lines_; ++i) skipLine();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_ = -1;
  std::size_t lines_ = 0;
};

}  // namespace krv99::test
