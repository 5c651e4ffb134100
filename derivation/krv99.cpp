/*
 * Derives a KRV-99 mnemonic in a fixed order. The count is checked, the secret validated and the
 * word list loaded, then the secret and passphrase are NFKD-normalised. An HKDF over a text
 * binding all the inputs gives a 32-byte salt. Argon2id over the joined secret and passphrase
 * gives a key, which is optionally re-hashed with SHA-256. A second HKDF then expands that key to
 * four bytes per word, and each 32-bit chunk, mixed with its position, picks one word. The stop
 * flag is read between the steps, passed to Argon2id and read in the stretch loop.
 */
#include "derivation/krv99.h"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "base/interrupt.h"
#include "base/strprintf.h"
#include "base/unicode.h"
#include "base/wipe.h"
#include "argon2/argon2id.h"
#include "derivation/hkdf.h"
#include "secret/secret.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

// Part of the scheme: any change here changes every mnemonic.
constexpr std::string_view kSaltInfo = "KRV99-salt-derivation";
constexpr std::string_view kWordInfo = "KRV99-word-derivation";
constexpr std::uint32_t kWordPickMultiplier = 0x9E3779B1u;
constexpr std::size_t kBytesPerWord = 4;
constexpr std::string_view kEntropyFailed = "entropy expansion failed: ";

// Writes the value in base 10, with a leading minus for a negative. The longest int32,
// "-2147483648", is 11 characters, well within the 16.
void appendDecimal(SecretBuffer& out, std::int32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::unexpected<Error> invalidWordCount(std::int32_t wordCount) {
  return fail(strprintf("invalid word count: %d", wordCount), ErrorKind::invalidInput);
}

// A step's failure under the step's name; an interruption stays exactly
// "interrupted".
std::unexpected<Error> stepFailed(std::string_view step, Error error) {
  if (error.kind() == ErrorKind::interrupted) return interruptedError();
  return fail(Error::wrap(step, std::move(error)));
}

std::size_t entropyLength(std::int32_t wordCount) { return kBytesPerWord * static_cast<std::size_t>(wordCount); }

// The HKDF refuses a length above its limit before it reads the key, so an
// empty key gives its refusal without any work.
Result<SecretBuffer> expandWords(std::span<const std::uint8_t> key, std::span<const std::uint8_t> derivationSalt,
                                 std::size_t length) {
  auto entropy = hkdfSha256(key, derivationSalt, asBytes(kWordInfo), length);
  if (!entropy) return fail(Error::wrap("hkdf expansion failed: ", entropy.error()));
  return entropy;
}

}  // namespace

// Ties the largest count to the HKDF limit: 2040 words of 4 bytes are exactly 255 blocks of 32
// bytes, so the count check and the HKDF refusal agree.
static_assert(kMaxKRV99WordCount * kBytesPerWord == kHkdfSha256MaxOutput);

Status checkKRV99WordCount(std::int32_t wordCount) {
  if (wordCount < 0) return invalidWordCount(wordCount);
  if (const std::size_t length = entropyLength(wordCount); length > kHkdfSha256MaxOutput) {
    // 2041 words would need 8164 bytes. Expanding with an empty key and salt fails at the length
    // check, which yields the HKDF's own message without hashing anything.
    return fail(Error::wrap(kEntropyFailed, expandWords({}, {}, length).error()));
  }
  return {};
}

Result<SecretBuffer> deriveKRV99Mnemonic(std::string_view secret, std::string_view passphrase,
                                         std::int32_t wordCount, std::int32_t stretchFactor,
                                         std::string_view applicationSalt, Argon2idMemory* memory) {
  return deriveKRV99Mnemonic(secret, passphrase, wordCount, stretchFactor, applicationSalt, interruptFlag, memory);
}

Result<SecretBuffer> deriveKRV99Mnemonic(std::string_view secret, std::string_view passphrase,
                                         std::int32_t wordCount, std::int32_t stretchFactor,
                                         std::string_view applicationSalt, const std::atomic<bool>& stop, Argon2idMemory* memory) {
  const auto stopped = [&stop] { return stop.load(std::memory_order_acquire); };
  // Refused before the secret is even looked at: nothing expensive may run
  // for a count that cannot give words.
  if (auto ok = checkKRV99WordCount(wordCount); !ok) return fail(ok.error());
  if (auto ok = validateSecret(secret); !ok) return fail(ok.error());
  ensureWordlistLoaded();
  if (auto ok = loadWordlist(); !ok) return fail(ok.error());

  // An interrupt wipes the caller's secret; stop at the step boundaries
  // rather than report a failure that is really the wipe.
  if (stopped()) return interruptedError();
  // Normalised once here. The salt and the Argon2id password both use these forms, so different
  // Unicode spellings of the same text give the same words.
  const SecretBuffer normalSecret = nfkd(secret);
  const SecretBuffer normalPassphrase = nfkd(passphrase);
  auto salt = deriveDerivationSalt(applicationSalt, normalSecret.view(), normalPassphrase.view(), wordCount,
                                   stretchFactor);
  if (!salt) return stepFailed("salt derivation failed: ", salt.error());

  auto entropy = expandEntropy(normalSecret.view(), normalPassphrase.view(), salt->bytes(), wordCount, stretchFactor,
                              stop, memory);
  if (!entropy) return stepFailed(kEntropyFailed, entropy.error());

  auto words = generateWordsFromEntropy(entropy->bytes(), wordCount);
  if (!words) return stepFailed("word generation failed: ", words.error());
  // A stop raised while the words were being picked still discards them: the caller gets
  // "interrupted", not a mnemonic.
  if (stopped()) return interruptedError();
  return words;
}

Result<SecretBuffer> deriveDerivationSalt(std::string_view applicationSalt, std::string_view secret,
                                          std::string_view passphrase, std::int32_t wordCount,
                                          std::int32_t stretchFactor) {
  // "<applicationSalt>|S|<count>|KRV99|P|<stretch>": the separators keep
  // secret and passphrase apart here, where the Argon2id password does not.
  SecretBuffer saltText;
  // With application salt "A", secret "s", 12 words, passphrase "p" and stretch 0, the text is
  // "A|s|12|KRV99|p|0".
  saltText.append(applicationSalt);
  saltText.push_back('|');
  saltText.append(secret);
  saltText.push_back('|');
  appendDecimal(saltText, wordCount);
  saltText.append(std::string_view("|KRV99|"));
  saltText.append(passphrase);
  saltText.push_back('|');
  appendDecimal(saltText, stretchFactor);
  // An empty HKDF salt means 32 zero bytes. Only the first 32 output bytes become the derivation
  // salt.
  return hkdfSha256(saltText.bytes(), {}, asBytes(kSaltInfo), 32);
}

Result<SecretBuffer> expandEntropy(std::string_view secret, std::string_view passphrase,
                                   std::span<const std::uint8_t> derivationSalt, std::int32_t wordCount,
                                   std::int32_t stretchFactor, const std::atomic<bool>& stop, Argon2idMemory* memory) {
  // A negative count is refused here too, because this step can be called on its own; cast to
  // size_t, it would give a huge length.
  if (wordCount < 0) return invalidWordCount(wordCount);
  const std::size_t length = entropyLength(wordCount);
  // The HKDF's output limit, met before the 256 MiB Argon2id run.
  if (length > kHkdfSha256MaxOutput) return expandWords({}, derivationSalt, length);
  Result<SecretBuffer> key = [&]() {
    // The password joins the secret and the passphrase directly, so "ab"+"c" and "a"+"bc" give one
    // password; only the salt, which separates them, tells the two apart.
    SecretBuffer password(secret);  // S || P, no separator
    password.append(passphrase);
    return argon2idHash(password.bytes(), derivationSalt, {}, {}, kKRV99KeyParams, {.stop = &stop, .memory = memory});
  }();
  if (!key) return fail(key.error());

  if (stretchFactor > 0) {
    *key = stretchEntropy(std::move(*key), stretchFactor, stop);
    if (stop.load(std::memory_order_acquire)) return interruptedError();  // the loop may have stopped early
  }

  return expandWords(key->bytes(), derivationSalt, length);
}

// Each round hashes the current block followed by the round number, and the digest becomes the
// next block. For a 64-byte key, keep is 32: round 0 hashes 68 bytes and every later round hashes
// 36.
SecretBuffer stretchEntropy(SecretBuffer key, std::int32_t factor, const std::atomic<bool>& stop) {
  if (factor <= 0) return key;
  const std::size_t keep = std::min<std::size_t>(key.size(), SHA256_DIGEST_LENGTH);
  SecretBuffer block = std::move(key);
  // Sized for the first and largest block; later rounds use only its first keep+4 bytes.
  SecretBuffer message(block.size() + 4);  // B || be32(i)
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  const ScopedWipe wipeDigest(digest);
  const auto rounds = static_cast<std::uint32_t>(factor);
  for (std::uint32_t i = 0; i < rounds; ++i) {
    // Up to 2^31 rounds: stay interruptible. The caller checks the flag and
    // discards the unfinished block.
    if (stop.load(std::memory_order_acquire)) break;
    const std::size_t n = block.size();
    std::memcpy(message.data(), block.data(), n);
    // The round number is appended as 4 big-endian bytes: round 1 adds 00 00 00 01, and round 258
    // adds 00 00 01 02.
    message.data()[n + 0] = static_cast<std::uint8_t>(i >> 24);
    message.data()[n + 1] = static_cast<std::uint8_t>(i >> 16);
    message.data()[n + 2] = static_cast<std::uint8_t>(i >> 8);
    message.data()[n + 3] = static_cast<std::uint8_t>(i);
    SHA256(message.data(), n + 4, digest);
    // After the first round, the block shrinks to the digest size. A key shorter than 32 bytes
    // keeps only that many digest bytes in each round.
    block.resize(keep);
    std::memcpy(block.data(), digest, keep);
  }
  return block;
}

Result<SecretBuffer> generateWordsFromEntropy(std::span<const std::uint8_t> entropy, std::int32_t wordCount) {
  if (wordCount < 0) return invalidWordCount(wordCount);
  const std::size_t need = entropyLength(wordCount);
  // Entropy beyond 4 bytes per word is ignored; less than that is a failure that reports both
  // sizes.
  if (entropy.size() < need) {
    return fail(strprintf("insufficient entropy: need %zu bytes, have %zu", need, entropy.size()));
  }
  auto list = getWordlist();
  if (!list) return fail(list.error());
  const std::vector<std::string>& words = (*list)->words;

  SecretBuffer mnemonic;
  for (std::size_t i = 0; i < static_cast<std::size_t>(wordCount); ++i) {
    const std::uint8_t* p = entropy.data() + kBytesPerWord * i;
    const std::uint32_t v = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    // Word 0 is unmixed, since m is 0. Word 1 is XORed with the multiplier itself, and word 2 with
    // twice the multiplier modulo 2^32.
    const std::uint32_t m = static_cast<std::uint32_t>(i) * kWordPickMultiplier;  // wraps mod 2^32
    // The remainder keeps the index inside the list. With a list of 2048 words, only the low 11
    // bits of v^m matter.
    const std::uint32_t index = (v ^ m) % static_cast<std::uint32_t>(words.size());
    // Single spaces go between the words, with none before the first word or after the last.
    if (i != 0) mnemonic.push_back(' ');
    mnemonic.append(std::string_view(words[index]));
  }
  return mnemonic;
}

}  // namespace krv99
