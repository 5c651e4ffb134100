// Test helper: run code with standard input read from given bytes (standard
// output captured comes from tests/util).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "terminal/terminal.h"
#include "tests/util/capture.h"

namespace krv99::test {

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
