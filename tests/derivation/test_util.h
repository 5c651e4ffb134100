// Helpers of the derivation tests (hex, repeated text, capture and the
// memory-capped child come from tests/util).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_buffer.h"
#include "tests/util/capture.h"
#include "tests/util/child.h"
#include "tests/util/hex.h"
#include "tests/util/text.h"

namespace krv99::test {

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
