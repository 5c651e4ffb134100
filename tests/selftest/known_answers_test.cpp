/*
 * Tests the built-in known-answer self test three ways: it passes with the built-in table, four
 * threads calling it at the same moment all get a passing outcome, and it refuses any table in
 * which one field has been altered. Each altered table is a copy of kBuiltInKnownAnswers in which
 * a single string_view field, reached through a pointer to member, is pointed at a modified copy.
 * All other fields stay correct, so the refusal can only come from that field and must name the
 * algorithm it covers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "derivation/self_test.h"

namespace krv99 {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

TEST(KnownAnswerCheck, BuiltInAnswersPassOnThisMachine) {
  const Status once = knownAnswerCheck(kBuiltInKnownAnswers);
  EXPECT_TRUE(once.has_value()) << once.error().message();
}

TEST(KnownAnswerCheck, ConcurrentFirstCallersShareOneOutcome) {
  std::vector<std::thread> threads;
  // Each entry starts at -1, so a thread that never stored its result fails Each(1). Every thread
  // writes only its own index.
  std::vector<int> ok(4, -1);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&ok, i] { ok[i] = knownAnswerCheck().has_value() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_THAT(ok, ::testing::Each(1));
}

// The last hex digit or letter changed: still well-formed, no longer right.
std::string_view broken(std::string_view value, std::string& storage) {
  storage = std::string(value);
  // '0' becomes '1', 's' becomes 't', and anything else becomes '0', so the last character always
  // changes.
  storage.back() = storage.back() == '0' ? '1' : (storage.back() == 's' ? 't' : '0');
  return storage;
}

struct BrokenField {
  const char* field;
  std::string_view KnownAnswers::*member;
  const char* named;  // what the refusal must name
};

TEST(KnownAnswerCheck, EachWrongValueIsRefusedAndNamed) {
  const BrokenField cases[] = {
      {"blake2b64", &KnownAnswers::blake2b64, "BLAKE2b-512"},
      {"blake2b32", &KnownAnswers::blake2b32, "BLAKE2b-256"},
      {"argon2id", &KnownAnswers::argon2id, "Argon2id ("},
      {"hkdfNoSalt", &KnownAnswers::hkdfNoSalt, "HKDF-SHA256 (no salt)"},
      {"hkdfSalted", &KnownAnswers::hkdfSalted, "HKDF-SHA256 (salted)"},
      {"nfkd", &KnownAnswers::nfkd, "NFKD normalisation"},
      {"pbkdf2Sha512", &KnownAnswers::pbkdf2Sha512, "PBKDF2-HMAC-SHA512"},
      {"bip39Encoding", &KnownAnswers::bip39Encoding, "the BIP-39 encoding"},
      {"stretch", &KnownAnswers::stretch, "SHA-256 stretching"},
      {"wordPick", &KnownAnswers::wordPick, "the word pick"},
  };
  for (const BrokenField& c : cases) {
    SCOPED_TRACE(c.field);
    KnownAnswers table = kBuiltInKnownAnswers;
    // The field is left viewing this storage, so the storage must live until the check at 361 has
    // run.
    std::string storage;
    table.*c.member = broken(table.*c.member, storage);
    // Guards against broken() leaving the value unchanged, which would make the refusal check
    // meaningless.
    ASSERT_NE(table.*c.member, kBuiltInKnownAnswers.*c.member);
    const Status outcome = knownAnswerCheck(table);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_THAT(outcome.error().message(),
                AllOf(HasSubstr("this build or this machine computes wrongly"), HasSubstr(c.named)));
  }
}

}  // namespace
}  // namespace krv99
