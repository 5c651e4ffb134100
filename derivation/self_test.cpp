/*
 * Runs known-answer checks over each primitive the engines build on: BLAKE2b, Argon2id, HKDF,
 * SHA-256 stretching, NFKD with PBKDF2, the BIP-39 encoding and KRV-99's word pick. Each check
 * compares its result, as hex or as text, with an expected string. The checks run in a fixed
 * order, and the first failure or mismatch is returned, naming the check. The entry point without
 * parameters runs the checks once per process against the built-in answers and keeps the outcome.
 */
#include "derivation/self_test.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "argon2/argon2id.h"
#include "argon2/blake2b.h"
#include "base/bytes.h"
#include "base/secret_buffer.h"
#include "base/strprintf.h"
#include "base/unicode.h"
#include "derivation/bip39_encoding.h"
#include "derivation/hkdf.h"
#include "derivation/krv99.h"
#include "wordlist/wordlist.h"

namespace krv99 {

// From vectors/make_known_answers.py (hashlib, libargon2, python3-cryptography,
// python3-mnemonic); its inputs are the ones built below.
const KnownAnswers kBuiltInKnownAnswers{
    .blake2b64 = "fb3c1f0f56a56f8e316fdf5d853c8c872c39635d083634c3904fc3ac07d1b578"
                 "e85ff0e480e92d44ade33b62e893ee32343e79ddf6ef292e89b582d312502314",
    .blake2b32 = "63c3d97a9f8894d5e043a707b0fee7f7ec4c049a23bbf1079df20b4165f9e22d",
    .argon2id = "340b0d7c1e943844eb0e322bdfb62eb19a3fb4a254bb41f28f900af00a0d5f77"
                "e548934682781a48974c8851b6eaaae274670d550da3d7ff3c10131b9cb34ef7",
    .hkdfNoSalt = "102bf4d236a0da471ed9c79dad1177021bad3b7ffec6be69f22bad2f7eb76cf0",
    .hkdfSalted = "772382d2c8257a56aa3cf824e99abf89b2b5d389128bd6f00f466e7e9fafc9d8"
                  "3f4a31c6af05793c4bee6485d51a81c8c25b4a0b59dfbdbf2d126c0cbc1f553c"
                  "0e4fdc71714e091ba2448e3cd2f7a27a082b771af5f711c90d4cf97416d211e9"
                  "a0c6c887",
    .nfkd = "41cc8a6e65cc812031",
    .pbkdf2Sha512 = "5d97e8008c6b9a2f53fdacf9bab2d6e7a95c1e59703e05a695f298636cfc2661"
                    "00a5d29e2051113de24efc5c556b72fdc3e6fcf713079b3a57b9d8aaa257371f",
    .bip39Encoding = "slogan fly language travel ridge liberty angle notice theory pottery ticket spice",
    .stretch = "defdfa898e26140ee3f1766574092bbbd9aecafd08eb1cacd24fffeb62bd5503",
    .wordPick = "salmon bid motion legal panel police sponsor lonely under build giraffe shuffle",
};

namespace {

// Input of the word pick: 48 bytes, 12 words.
constexpr std::array<std::uint8_t, 48> kPickEntropy{
    0xcb, 0xeb, 0x3d, 0xf3, 0xf3, 0xcb, 0x99, 0x01, 0xc2, 0x34, 0xb7, 0xe0, 0x55, 0x1f, 0x86, 0xe8,
    0x56, 0xb5, 0x12, 0x38, 0x90, 0xf4, 0xc5, 0x48, 0x01, 0xe7, 0xdc, 0xb5, 0x8d, 0x88, 0xbf, 0xca,
    0x40, 0x28, 0xca, 0xee, 0x4c, 0xb3, 0x7f, 0xd7, 0x19, 0xf6, 0x53, 0xfb, 0xcc, 0x22, 0x3c, 0xa0};

// 0, 1, 2, ... (mod 256): `first` is the first value.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> counting(unsigned first = 0) {
  std::array<std::uint8_t, N> out{};
  // Wraps modulo 256: counting<4>(254) gives 254, 255, 0, 1.
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>((first + i) & 0xFF);
  return out;
}

Status wrongAnswer(const std::string& what) {
  // Every mismatch has this one message shape, which names only the check and never the values
  // computed.
  return fail(strprintf("this build or this machine computes wrongly: %s gave a wrong known answer", what.c_str()));
}

Status expectEqual(std::string_view got, std::string_view expected, const std::string& what) {
  if (got != expected) return wrongAnswer(what);
  return {};
}

// A computation that failed outright is reported with its cause, apart from one that gave a wrong
// answer. `hex` chooses whether the bytes or the text are compared; words compare as text.
Status expectResult(const Result<SecretBuffer>& got, std::string_view expected, const std::string& what, bool hex) {
  if (!got) return fail(Error::wrap("known-answer check: " + what + " failed: ", got.error()));
  if (!hex) return expectEqual(got->view(), expected, what);
  return expectEqual(toHex(got->bytes()), expected, what);
}

Status checkBlake2b(const KnownAnswers& expected) {
  static constexpr auto kInput = counting<200>();  // crosses a 128-byte block
  std::array<std::uint8_t, 64> d64{};
  std::array<std::uint8_t, 32> d32{};
  // Both digests hash the same input, so the two expected answers test two output lengths.
  argon2::blake2b(kInput, d64);
  argon2::blake2b(kInput, d32);
  if (Status ok = expectEqual(toHex(d64), expected.blake2b64, "BLAKE2b-512"); !ok) return ok;
  return expectEqual(toHex(d32), expected.blake2b32, "BLAKE2b-256");
}

Status checkArgon2id(const KnownAnswers& expected) {
  // Four lanes with the default options: the kernel and the lane threads the
  // real derivation gets on this machine, at 1/1024 of its memory.
  static constexpr auto kSalt = counting<32>();
  const Argon2idParams params{.passes = 2, .memoryKiB = 256, .lanes = 4, .tagLength = 64};
  const auto tag = argon2idHash(asBytes("krv99 known answer"), kSalt, {}, {}, params);
  // The kernel name in the label shows which Argon2id implementation gave the wrong answer on this
  // machine.
  const std::string what = strprintf("Argon2id (%s kernel)", std::string(argon2KernelName(argon2BestKernel())).c_str());
  return expectResult(tag, expected.argon2id, what, true);
}

Status checkHkdf(const KnownAnswers& expected) {
  // Counting from 32, this salt holds the bytes 32 to 63, unlike the Argon2id check's 0 to 31.
  static constexpr auto kSalt = counting<32>(32);
  const auto ikm = asBytes("krv99 known answer ikm");
  // The empty salt takes hkdfSha256's zero-salt path, the one that the KRV-99 salt step uses.
  const auto noSalt = hkdfSha256(ikm, {}, asBytes("KRV99-salt-derivation"), 32);
  if (Status ok = expectResult(noSalt, expected.hkdfNoSalt, "HKDF-SHA256 (no salt)", true); !ok) return ok;
  // 100 bytes need four 32-byte blocks, the last one cut short, so this case checks multi-block
  // expansion and truncation.
  const auto salted = hkdfSha256(ikm, kSalt, asBytes("KRV99-word-derivation"), 100);
  return expectResult(salted, expected.hkdfSalted, "HKDF-SHA256 (salted)", true);
}

Status checkStretch(const KnownAnswers& expected) {
  static constexpr auto kKey = counting<64>();
  SecretBuffer key(kKey.size());
  std::copy(kKey.begin(), kKey.end(), key.data());
  // Three rounds over a 64-byte key: the first hashes 68 bytes and the other two hash 36, giving a
  // 32-byte result.
  const SecretBuffer stretched = stretchEntropy(std::move(key), 3);
  return expectEqual(toHex(stretched.bytes()), expected.stretch, "SHA-256 stretching");
}

// NFKD as the engines apply it to every secret and passphrase, then PBKDF2
// as the BIP-39 engine runs it, with 3 iterations instead of 2048.
Status checkPbkdf2(const KnownAnswers& expected) {
  const SecretBuffer normalised = nfkd("\u212b\uff4e\u00e9\u3000\u2460");
  if (Status ok = expectEqual(toHex(normalised.bytes()), expected.nfkd, "NFKD normalisation"); !ok) return ok;
  const SecretBuffer password("krv99 known answer");
  // Formed as BIP-39 forms its salt: "mnemonic" followed by the passphrase, here "pass".
  const SecretBuffer salt("mnemonicpass");
  SecretBuffer block(64);
  // Three iterations keep the check quick while still chaining more than one round.
  if (!pbkdf2Sha512FirstBlock(password, salt, 3, block.bytes())) {
    return fail("known-answer check: PBKDF2-HMAC-SHA512 failed");
  }
  return expectEqual(toHex(block.bytes()), expected.pbkdf2Sha512, "PBKDF2-HMAC-SHA512");
}

Status runChecks(const KnownAnswers& expected) {
  if (Status ok = checkBlake2b(expected); !ok) return ok;
  if (Status ok = checkArgon2id(expected); !ok) return ok;
  if (Status ok = checkHkdf(expected); !ok) return ok;
  if (Status ok = checkStretch(expected); !ok) return ok;

  if (Status ok = checkPbkdf2(expected); !ok) return ok;

  // The word list is loaded only once the primitives have passed, because the last two checks need
  // it.
  ensureWordlistLoaded();
  if (Status loaded = loadWordlist(); !loaded) return loaded;
  // The first 16 bytes give 12 BIP-39 words. The word pick below uses all 48 bytes, 4 per word,
  // for its own 12.
  const auto encoded = encodeBIP39Entropy(std::span(kPickEntropy).first(16));
  if (Status ok = expectResult(encoded, expected.bip39Encoding, "the BIP-39 encoding", false); !ok) return ok;
  return expectResult(generateWordsFromEntropy(kPickEntropy, 12), expected.wordPick, "the word pick", false);
}

}  // namespace

// Runs every check anew against the answers given, so tests can supply other vectors.
Status knownAnswerCheck(const KnownAnswers& expected) { return runChecks(expected); }

Status knownAnswerCheck() {
  // The first call runs the checks. Every later call returns that same Status without recomputing,
  // including a failure.
  static const Status outcome = runChecks(kBuiltInKnownAnswers);  // initialised once, thread-safe
  return outcome;
}

}  // namespace krv99
