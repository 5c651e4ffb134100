#include "base/error.h"

#include <gtest/gtest.h>

namespace krv99 {
namespace {

TEST(Error, WrapPrefixesTheMessageAndKeepsTheCause) {
  const Error inner("hkdf: entropy limit reached");
  const Error middle = Error::wrap("hkdf expansion failed: ", inner);
  const Error outer = Error::wrap("entropy expansion failed: ", middle);
  EXPECT_EQ(outer.message(), "entropy expansion failed: hkdf expansion failed: hkdf: entropy limit reached");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), middle.message());
  EXPECT_EQ(outer.root().message(), "hkdf: entropy limit reached");
  EXPECT_EQ(inner.cause(), nullptr);
}

}  // namespace
}  // namespace krv99
