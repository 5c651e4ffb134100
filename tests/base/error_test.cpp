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

// Callers act on the kind (an interruption is no failure to show, busy is a
// 503), so wrapping must not lose it.
TEST(Error, WrapKeepsTheKindOfTheCause) {
  EXPECT_EQ(Error("x").kind(), ErrorKind::internal);
  for (const ErrorKind kind : {ErrorKind::internal, ErrorKind::invalidInput, ErrorKind::interrupted, ErrorKind::busy}) {
    const Error outer = Error::wrap("b: ", Error::wrap("a: ", Error("root", kind)));
    EXPECT_EQ(outer.kind(), kind);
    EXPECT_EQ(outer.message(), "b: a: root");
  }
  const Error interrupted = interruptedError().error();
  EXPECT_EQ(interrupted.kind(), ErrorKind::interrupted);
  EXPECT_EQ(interrupted.message(), "interrupted");
}

}  // namespace
}  // namespace krv99
