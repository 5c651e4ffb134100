// The BIP-39 engine: standard encoding (published BIP-39 vectors), entropy
// from BIP-39's mnemonic-to-seed (values computed with python3-mnemonic:
// Mnemonic('english').to_mnemonic(Mnemonic.to_seed(secret, passphrase)[:16|32])),
// checksum test, debug lines and errors.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "derivation/krv99.h"
#include "derivation/bip39.h"
#include "derivation/bip39_encoding.h"
#include "derivation/engine.h"
#include "test_util.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

using test::repeat;
using test::unhex;

// SetUp loads the word list before each test; a failed ASSERT in SetUp skips the test body.
// Without the list, derivation fails and the checksum is false, because the engine does not load
// the list itself.
class Bip39 : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(loadWordlist()); }
};

// test::words owns the split strings and views points into them. owned must outlive the call,
// which it does as a local here.
bool checksumOk(const std::string& mnemonic) {
  const auto owned = test::words(mnemonic);
  const std::vector<std::string_view> views(owned.begin(), owned.end());
  return verifyBIP39Checksum(views);
}

// On failure this records a non-fatal error and returns an empty string, so the caller's
// comparison fails instead of dereferencing an error result.
std::string derive(std::string_view secret, std::string_view passphrase, int count) {
  auto m = deriveBIP39Mnemonic(secret, passphrase, count);
  EXPECT_TRUE(m) << m.error().message();
  return m ? std::string(m->view()) : std::string();
}

// Raw entropy is encoded directly here: 16 bytes give 12 words and 32 bytes give 24. Each expected
// mnemonic must also pass the checksum, which ties the encoder to the verifier.
TEST_F(Bip39, OfficialEntropyVectors) {
  const std::pair<const char*, std::string> vectors[] = {
      {"00000000000000000000000000000000", repeat("abandon ", 11) + "about"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow"},
      {"80808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
      {"ffffffffffffffffffffffffffffffff", repeat("zoo ", 11) + "wrong"},
      {"9e885d952ad362caeb4efe34a8e91bd2", "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
      {"0000000000000000000000000000000000000000000000000000000000000000", repeat("abandon ", 23) + "art"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
       "winner thank year wave sausage worth title"},
      {"8080808080808080808080808080808080808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic "
       "avoid letter advice cage absurd amount doctor acoustic bless"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", repeat("zoo ", 23) + "vote"},
      {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
       "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
       "maple dilemma loan word shrug inflict delay length"},
  };
  for (const auto& [entropy, mnemonic] : vectors) {
    SCOPED_TRACE(entropy);
    auto encoded = encodeBIP39Entropy(unhex(entropy));
    ASSERT_TRUE(encoded) << encoded.error().message();
    EXPECT_EQ(encoded->view(), mnemonic);
    EXPECT_TRUE(checksumOk(mnemonic));
  }
  // Lengths around and between the two accepted sizes are refused, including 20 and 24 bytes,
  // which standard BIP-39 allows for 15 and 18 words. The message carries the byte count.
  for (const std::size_t size : {0, 15, 17, 20, 24, 33}) {
    auto bad = encodeBIP39Entropy(std::vector<std::uint8_t>(size));
    ASSERT_FALSE(bad) << size;
    EXPECT_EQ(bad.error().message(), "invalid BIP39 entropy length: " + std::to_string(size) + " bytes");
  }
}

// The 12-word result takes the first 16 seed bytes and the 24-word result the first 32, so the two
// share a prefix.
TEST_F(Bip39, EntropyIsTheStartOfTheBip39Seed) {
  struct Case {
    const char* secret;
    const char* passphrase;
    const char* words12;
    const char* words24;
  };
  const Case cases[] = {
      {"correct horse battery staple", "",
       "now timber price poem soul surround grief dress cluster cause improve puppy",
       "now timber price poem soul surround grief dress cluster cause improve purse father copy flush assault erode "
       "state ketchup fever cave defy exhaust sustain"},
      {"correct horse battery staple", "TREZOR",
       "tower cave unfair hurt witness entire rent toy duck jealous day mother",
       "tower cave unfair hurt witness entire rent toy duck jealous day museum swim next walk paddle race tiger "
       "picture animal hurt bid laptop sing"},
      {"Cr\u00e8me br\u00fbl\u00e9e 42", "caf\u00e9 pass",
       "man transfer penalty ritual angle bonus scrap drill soap modify amazing liquid",
       "man transfer penalty ritual angle bonus scrap drill soap modify amazing live noble speak casino matrix army "
       "good project girl fancy shoe festival rescue"},
      {"\u041f\u0430\u0440\u043e\u043b\u044c-\u041a\u043b\u044e\u0447 \u0663", "",
       "shaft employ leave learn burger supreme sand drop profit jewel sorry quick",
       "shaft employ leave learn burger supreme sand drop profit jewel sorry pyramid peasant lawsuit salt detect "
       "width nerve valve conduct three hurt dinner boy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    const std::string twelve = derive(c.secret, c.passphrase, 12);
    const std::string twentyFour = derive(c.secret, c.passphrase, 24);
    EXPECT_EQ(twelve, c.words12);
    EXPECT_EQ(twentyFour, c.words24);
    // A repeat call gives the same words.
    EXPECT_EQ(derive(c.secret, c.passphrase, 12), twelve);  // no hidden state
    // Same PBKDF2 output start: the first 11 words (121 bits) agree.
    const auto a = test::words(twelve), b = test::words(twentyFour);
    // Words 1 to 11 carry 121 bits of entropy in both lengths. Word 12 differs: in 12 words it
    // holds 7 entropy bits plus 4 checksum bits, while in 24 words it holds 11 entropy bits.
    // "puppy" and "purse" therefore share only their top bits.
    EXPECT_EQ(std::vector(a.begin(), a.begin() + 11), std::vector(b.begin(), b.begin() + 11));
  }
}

// Composed and decomposed accents, and full-width letters and digits, give the same words.
// Dropping the accent from the passphrase changes them, so accents are normalised but never
// removed.
TEST_F(Bip39, NormalisedInputsAndIgnoredApplicationSalt) {
  const std::string expected = derive("Cr\u00e8me br\u00fbl\u00e9e 42", "caf\u00e9 pass", 12);
  // Decomposed accents, full-width letters and digits.
  EXPECT_EQ(derive("Cre\u0300me bru\u0302le\u0301e 42", "cafe\u0301 pass", 12), expected);
  EXPECT_EQ(derive("\uff23\uff52e\u0300\uff4d\uff45 br\u00fbl\u00e9e \uff14\uff12", "\uff43\uff41\uff46e\u0301 \uff50\uff41\uff53\uff53", 12),
            expected);
  EXPECT_NE(derive("Cr\u00e8me br\u00fbl\u00e9e 42", "cafe pass", 12), expected);

  // The engine entry in BIP-39 mode: the same words, whatever salt or
  // stretch factor comes with the call.
  auto viaEntry = deriveMnemonic(Mode::bip39, "Cr\u00e8me br\u00fbl\u00e9e 42", "caf\u00e9 pass", 12, 5,
                                {.applicationSalt = "a-different-application-salt", .debug = {}});
  ASSERT_TRUE(viaEntry) << viaEntry.error().message();
  EXPECT_EQ(viaEntry->view(), expected);
}

// Even an empty secret or one that is not valid UTF-8 yields a 24-word mnemonic with a valid
// checksum; nothing is refused.
TEST_F(Bip39, AcceptsAnyTextAsSecret) {
  // No secret rules here: the callers apply them.
  for (const char* secret : {"", "1", "12345678", "\xff\xfe not utf-8"}) {
    auto m = deriveBIP39Mnemonic(secret, "", 24);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_TRUE(checksumOk(std::string(m->view())));
  }
}

// 18 and 21 are valid BIP-39 lengths but are refused here. INT_MIN and INT_MAX show the count is
// formatted without overflow, and every refusal is of kind invalidInput.
TEST_F(Bip39, RefusesOtherWordCounts) {
  for (const int count : {15, 18, 21, 0, -1, 9, 27, INT_MIN, INT_MAX}) {
    auto m = deriveBIP39Mnemonic("correct horse battery staple", "", count);
    ASSERT_FALSE(m) << count;
    EXPECT_EQ(m.error().message(), "invalid BIP39 word count: " + std::to_string(count) + " (must be 12 or 24)");
    EXPECT_EQ(m.error().kind(), ErrorKind::invalidInput);
  }
}

// The checksum test matches list words exactly: no case folding and no normalisation (a decomposed
// "about" fails). Only 12 and 24 words can pass, and an empty input is false.
TEST_F(Bip39, ChecksumTest) {
  const std::string valid12 = repeat("abandon ", 11) + "about";
  const std::string valid24 = repeat("abandon ", 23) + "art";
  const std::pair<std::string, bool> cases[] = {
      {valid12, true},
      {valid24, true},
      {"Abandon" + valid12.substr(7), false},                 // case matters
      {repeat("abandon ", 11) + "ABOUT", false},
      {repeat("abandon ", 10) + "about", false},              // 11 words
      {repeat("abandon ", 12) + "about", false},              // 13 words
      {repeat("abandon ", 17) + "agent", false},              // 18 words: valid BIP-39, not offered here
      {repeat("abandon ", 11) + "abandon", false},            // wrong checksum
      {repeat("abandon ", 23) + "abandon", false},
      {repeat("zoo ", 11) + "zoo", false},
      {repeat("abandon ", 11) + "aboutt", false},             // not in the list
      {repeat("abandon ", 11) + "abou\u0301t", false},
      {"", false},
  };
  for (const auto& [mnemonic, ok] : cases) EXPECT_EQ(checksumOk(mnemonic), ok) << mnemonic;
  // Words with spaces around them are not trimmed here.
  const std::vector<std::string_view> padded(12, "abandon ");
  // Twelve copies of "abandon " with a trailing space fail, because the trailing space means none
  // of them is a list word.
  EXPECT_FALSE(verifyBIP39Checksum(padded));
}

// For 18 and 0 words, only the header line is written. The checksum value is the top bits of the
// hash's first byte: 0x02 >> 4 = 0 for 12 words. For 24 words, all 8 bits are the checksum, so the
// value equals the hash byte (d7).
TEST_F(Bip39, DebugLines) {
  struct Case {
    int count;
    const char* expected;
  };
  // Entropy and hash bytes from Python: seed = Mnemonic.to_seed(secret, "");
  // seed[0] and hashlib.sha256(seed[:16|32]).digest()[0].
  const Case cases[] = {
      {12,
       "\n=== BIP39 DERIVATION DEBUG ===\nWord count: 12\nEntropy bits: 128\nEntropy bytes: 16\nChecksum bits: 4\n"
       "First entropy byte: 97\nHash first byte: 02\nChecksum value: 00\nFinal checksum byte: 00\n"},
      {24,
       "\n=== BIP39 DERIVATION DEBUG ===\nWord count: 24\nEntropy bits: 256\nEntropy bytes: 32\nChecksum bits: 8\n"
       "First entropy byte: 97\nHash first byte: d7\nChecksum value: d7\nFinal checksum byte: d7\n"},
      {18, "\n=== BIP39 DERIVATION DEBUG ===\n"},
      {0, "\n=== BIP39 DERIVATION DEBUG ===\n"},
  };
  // The lines go to the sink, one call per line; the engine itself writes
  // nothing to standard output.
  const auto debugLines = [](std::string_view passphrase, int count, bool withSink) {
    std::string lines;
    int calls = 0;
    // Each sink call must carry one whole line ending in a newline; calls counts them.
    const DebugSink sink = [&](std::string_view line) {
      lines += line;
      ++calls;
      EXPECT_TRUE(line.ends_with('\n')) << line;
    };
    // captureStdout checks that the engine writes nothing to standard output, whether or not a
    // sink is given.
    const std::string printed = test::captureStdout([&] {
      (void)deriveBIP39Mnemonic("correct horse battery staple", passphrase, count, withSink ? sink : DebugSink{});
    });
    EXPECT_EQ(printed, "");
    // No calls must mean no text and the reverse, so a sink call with an empty line would break
    // this check.
    EXPECT_EQ(calls == 0, lines.empty());
    return lines;
  };
  for (const auto& c : cases) EXPECT_EQ(debugLines("", c.count, true), c.expected) << c.count;
  // 12 words with a non-zero checksum: "Final checksum byte" is the value times 16.
  const std::string out = debugLines("TREZOR", 12, true);
  // With 4 checksum bits, 0x1e >> 4 = 1, and moving that value to the top of the final byte gives
  // 0x10, which is 1 × 16.
  EXPECT_NE(out.find("Hash first byte: 1e\nChecksum value: 01\nFinal checksum byte: 10\n"), std::string::npos) << out;

  // An empty DebugSink switches debug output off, so nothing is collected.
  EXPECT_EQ(debugLines("", 12, false), "");
}

// The audit counts buffers released while it lives and how many of them were not zeroed. The two
// derivations must release more than four buffers, and none may be dirty.
TEST_F(Bip39, ReleasedBuffersAreWiped) {
  test::ReleaseAudit audit;
  for (const int count : {12, 24}) (void)deriveBIP39Mnemonic("Cr\u00e8me br\u00fbl\u00e9e 42", "caf\u00e9 pass", count);
  EXPECT_GT(audit.released(), 4);
  EXPECT_EQ(audit.dirty(), 0);
}

}  // namespace
}  // namespace krv99
