// Properties of the KRV-99 engine. Each derivation runs Argon2id over
// 256 MiB (about a second), so every test reuses its results; the exact
// values are checked against independent implementations in crosscheck.py.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "derivation/engine.h"
#include "derivation/krv99.h"
#include "test_util.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

constexpr const char* kSecret = "Cr\u00e8me br\u00fbl\u00e9e 42";
constexpr const char* kPassphrase = "caf\u00e9 pass";

std::vector<std::string> derive(std::string_view secret, std::string_view passphrase, int count, int stretch,
                                std::string_view applicationSalt = kDefaultApplicationSalt) {
  auto m = deriveKRV99Mnemonic(secret, passphrase, count, stretch, applicationSalt);
  EXPECT_TRUE(m) << m.error().message();
  if (!m) return {};
  auto words = test::words(m->view());
  EXPECT_EQ(words.size(), static_cast<std::size_t>(count));
  for (const auto& w : words) EXPECT_GE(loadedWordlist().find(w), 0) << w;
  return words;
}

// How many positions hold the same word (about 1 in 2048 by chance).
int samePositions(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  int same = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) same += a[i] == b[i];
  return same;
}

TEST(Krv99Derivation, EveryInputChangesTheWords) {
  const auto base = derive(kSecret, kPassphrase, 27, 0);
  ASSERT_EQ(base.size(), 27u);
  EXPECT_EQ(derive(kSecret, kPassphrase, 27, 0), base) << "not deterministic";

  // The count is in the salt: 36 words are not an extension of 27.
  const auto longer = derive(kSecret, kPassphrase, 36, 0);
  EXPECT_LE(samePositions(base, longer), 2);

  // -1 skips stretching like 0 but is in the salt; 1 stretches.
  const auto minusOne = derive(kSecret, kPassphrase, 27, -1);
  const auto one = derive(kSecret, kPassphrase, 27, 1);
  EXPECT_LE(samePositions(base, minusOne), 2);
  EXPECT_LE(samePositions(base, one), 2);
  EXPECT_LE(samePositions(minusOne, one), 2);

  // Same Argon2id password bytes (S || P), different salt text.
  const auto shifted = derive("Cr\u00e8me br\u00fbl\u00e9e ", "42caf\u00e9 pass", 27, 0);
  EXPECT_LE(samePositions(base, shifted), 2);

  const auto otherSalt = derive(kSecret, kPassphrase, 27, 0, "another-application-salt");
  EXPECT_LE(samePositions(base, otherSalt), 2);

  // The engine entry binds the salt its settings give.
  auto given = deriveMnemonic(Mode::krv99, kSecret, kPassphrase, 27, 0, {.applicationSalt = "another-application-salt", .debug = {}});
  ASSERT_TRUE(given) << given.error().message();
  EXPECT_EQ(test::words(given->view()), otherSalt);
}

TEST(Krv99Derivation, InputsAreNormalised) {
  const auto base = derive(kSecret, kPassphrase, 9, 0);
  // Decomposed accents plus full-width letters and digits, in the secret,
  // then in the passphrase.
  EXPECT_EQ(derive("\uff23\uff52e\u0300\uff4d\uff45 bru\u0302le\u0301e \uff14\uff12", kPassphrase, 9, 0), base);
  EXPECT_EQ(derive(kSecret, "\uff43\uff41\uff46e\u0301 \uff50\uff41\uff53\uff53", 9, 0), base);
}

TEST(Krv99Derivation, WordCountsTheEngineServes) {
  test::ReleaseAudit audit;  // every secret buffer is zero when released, errors included
  auto none = deriveKRV99Mnemonic(kSecret, "", 0, 0);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  EXPECT_EQ(derive(kSecret, "", 10, 0).size(), 10u);  // not in the mode table, still served
  EXPECT_EQ(derive(kSecret, "", 2040, 0).size(), 2040u);

  // The HKDF output limit: 4 bytes per word, at most 255 * 32 bytes.
  auto tooMany = deriveKRV99Mnemonic(kSecret, "", 2041, 0);
  ASSERT_FALSE(tooMany);
  const Error& e = tooMany.error();
  EXPECT_EQ(e.message(), "entropy expansion failed: hkdf expansion failed: hkdf: entropy limit reached");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "hkdf expansion failed: hkdf: entropy limit reached");
  ASSERT_NE(e.cause()->cause(), nullptr);
  EXPECT_EQ(e.cause()->cause()->message(), "hkdf: entropy limit reached");
  EXPECT_EQ(e.cause()->cause()->cause(), nullptr);

  EXPECT_GT(audit.released(), 10);
  EXPECT_EQ(audit.dirty(), 0);
}

TEST(Krv99Derivation, RefusalsComeBeforeAnyWork) {
  struct Case {
    const char* secret;
    int count;
    const char* message;
  };
  const Case cases[] = {
      {kSecret, -1, "invalid word count: -1"},
      {kSecret, INT_MIN, "invalid word count: -2147483648"},
      {"short", 27, "secret must be at least 8 characters"},
      {"\u03b1\u03b2\u03b3a", 27, "secret must be at least 8 characters"},  // seven bytes, in NFKD form too
      {"12345678", 27, "secret cannot be numbers only - please include letters or symbols"},
  };
  for (const auto& c : cases) {
    auto m = deriveKRV99Mnemonic(c.secret, "", c.count, 0);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(m.error().message(), c.message);
    EXPECT_EQ(m.error().cause(), nullptr) << "returned unwrapped";
    EXPECT_EQ(m.error().kind(), ErrorKind::invalidInput);
  }
}

TEST(Krv99Derivation, CountsPastTheOutputLimitAreRefusedBeforeArgon2id) {
  const std::string limit = "entropy expansion failed: hkdf expansion failed: hkdf: entropy limit reached";
  struct Case {
    int count;
    std::string refusal;  // empty: derived
  };
  const Case cases[] = {{-9, "invalid word count: -9"}, {0, ""}, {10, ""}, {2040, ""}, {2041, limit},
                        {99999, limit}, {INT_MAX, limit}};
  for (const auto& c : cases) {
    const Status ok = checkKRV99WordCount(c.count);
    EXPECT_EQ(ok ? std::string() : ok.error().message(), c.refusal) << c.count;
  }

  // With too little memory for Argon2id, a refusal that came after it would
  // read "cannot allocate"; the engine and its expansion step give the limit.
  ASSERT_TRUE(loadWordlist());
  const int status = test::inChildWithLittleMemory(64, [&] {
    auto m = deriveKRV99Mnemonic(kSecret, kPassphrase, 2041, 0);
    const std::uint8_t salt[32] = {};
    auto entropy = expandEntropy(kSecret, kPassphrase, salt, 99999, 0);
    return !m && m.error().message() == limit && !entropy &&
                   entropy.error().message() == "hkdf expansion failed: hkdf: entropy limit reached"
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(Krv99Derivation, MissingMemoryIsAnError) {
  // Many concurrent web requests can get there.
  ASSERT_TRUE(loadWordlist());
  const int status = test::inChildWithLittleMemory(64, [] {
    auto m = deriveKRV99Mnemonic(kSecret, kPassphrase, 27, 0);
    return !m &&
                   m.error().message() ==
                       "entropy expansion failed: argon2id: cannot allocate 262144 KiB of working memory" &&
                   m.error().kind() == ErrorKind::busy
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(Krv99Derivation, InterruptEndsTheDerivation) {
  // Stretching 2^31 - 1 rounds would take minutes; wherever the request
  // lands (Argon2id or stretching), the result is the interruption.
  Result<SecretBuffer> result = fail("not run");
  std::thread worker([&] { result = deriveKRV99Mnemonic(kSecret, "", 27, INT32_MAX); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  requestInterrupt();
  worker.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "interrupted");

  // Already set: nothing starts.
  auto again = deriveKRV99Mnemonic(kSecret, "", 27, 0);
  interruptFlag.store(false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "interrupted");
  EXPECT_EQ(again.error().kind(), ErrorKind::interrupted);
}

// Said only when both hold: the memory cannot be locked and swap is on.
TEST(Krv99Derivation, UnlockedMemoryWarningOnlyWithSwapAndNoLock) {
  EXPECT_EQ(unlockedMemoryWarning(true, true), "");
  EXPECT_EQ(unlockedMemoryWarning(true, false), "");
  EXPECT_EQ(unlockedMemoryWarning(false, false), "");
  EXPECT_EQ(unlockedMemoryWarning(false, true),
            "⚠️  Swap is on and Argon2id's 256 MiB cannot be locked in memory (ulimit -l is too low): its state, "
            "which gives the words, may be written to swap");
}

}  // namespace
}  // namespace krv99
