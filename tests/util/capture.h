// Standard output captured into a temporary file while a piece of code runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace krv99::test {

// A temporary file opened for reading and writing, removed at once.
inline int tempFile() {
  char name[] = "/tmp/krv99-test-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  return fd;
}

// Everything written to file descriptor 1 (through stdio or not) while `body`
// runs.
template <class F>
std::string captureStdout(F&& body) {
  std::fflush(stdout);
  const int file = tempFile();
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  char buf[4096];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(file);
  return out;
}

}  // namespace krv99::test
