#include "derivation/bip39.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <climits>

#include "base/strprintf.h"
#include "base/unicode.h"
#include "base/wipe.h"
#include "derivation/bip39_encoding.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

constexpr std::string_view kSaltPrefix = "mnemonic";
constexpr std::size_t kMaxWords = 24;
constexpr std::size_t kMaxEncodedBytes = (11 * kMaxWords + 7) / 8;  // 33

struct Layout {
  std::size_t entropyBytes;   // 16 or 32
  unsigned checksumBits;      // entropy bits / 32
  unsigned shift() const { return 8 - checksumBits; }
};

// Only the two counts this system offers; BIP-39's 15, 18 and 21 are refused.
const Layout* layoutFor(std::size_t wordCount) {
  static constexpr Layout k12{16, 4};
  static constexpr Layout k24{32, 8};
  if (wordCount == 12) return &k12;
  if (wordCount == 24) return &k24;
  return nullptr;
}

void debugLine(const DebugSink& debug, const std::string& line) {
  if (debug) debug(line);
}

// The 11-bit number at bit 11*i (most significant bit first) of `bits`,
// which has at least (11*(i+1)+7)/8 bytes.
unsigned readIndex(const std::uint8_t* bits, std::size_t i) {
  unsigned value = 0;
  for (std::size_t b = 11 * i; b < 11 * i + 11; ++b) value = value << 1 | ((bits[b / 8] >> (7 - b % 8)) & 1u);
  return value;
}

void writeIndex(std::uint8_t* bits, std::size_t i, unsigned index) {
  for (std::size_t k = 0; k < 11; ++k) {
    const std::size_t b = 11 * i + k;
    if ((index >> (10 - k)) & 1u) bits[b / 8] |= static_cast<std::uint8_t>(0x80u >> (b % 8));
  }
}

}  // namespace

// First 64-byte block only: the entropy is at most 33 bytes. Not
// PKCS5_PBKDF2_HMAC: OpenSSL keeps its own copy of the salt, which holds the
// passphrase, and frees it without clearing it. Here every buffer is ours and
// wiped; HMAC clears its own key copy.
bool pbkdf2Sha512FirstBlock(const SecretBuffer& password, const SecretBuffer& salt, int iterations,
                            std::span<std::uint8_t> out) {
  if (out.size() > 64) return false;
  static const std::uint8_t kNoKey = 0;  // HMAC wants a pointer even for an empty key
  const void* key = password.empty() ? &kNoKey : password.data();
  const int keyLength = static_cast<int>(password.size());
  SecretBuffer message = salt.clone();
  const std::uint8_t blockIndex[4] = {0, 0, 0, 1};
  message.append(std::span<const std::uint8_t>(blockIndex));
  SecretBuffer u(64), next(64), t(64);
  unsigned int length = 0;
  if (HMAC(EVP_sha512(), key, keyLength, message.data(), message.size(), u.data(), &length) == nullptr) return false;
  std::copy(u.data(), u.data() + 64, t.data());
  for (int i = 1; i < iterations; ++i) {
    if (HMAC(EVP_sha512(), key, keyLength, u.data(), u.size(), next.data(), &length) == nullptr) return false;
    std::swap(u, next);
    for (std::size_t j = 0; j < 64; ++j) t.data()[j] ^= u.data()[j];
  }
  std::copy(t.data(), t.data() + out.size(), out.data());
  return true;
}

Status checkBIP39WordCount(std::int32_t wordCount) {
  if (wordCount > 0 && layoutFor(static_cast<std::size_t>(wordCount)) != nullptr) return {};
  return fail(strprintf("invalid BIP39 word count: %d (must be 12 or 24)", wordCount), ErrorKind::invalidInput);
}

Result<SecretBuffer> deriveBIP39Mnemonic(std::string_view secret, std::string_view passphrase,
                                         std::int32_t wordCount, const DebugSink& debug) {
  debugLine(debug, "\n=== BIP39 DERIVATION DEBUG ===\n");
  if (auto ok = checkBIP39WordCount(wordCount); !ok) return fail(ok.error());
  const Layout* layout = layoutFor(static_cast<std::size_t>(wordCount));
  debugLine(debug, strprintf("Word count: %d\n", wordCount));
  debugLine(debug, strprintf("Entropy bits: %zu\n", layout->entropyBytes * 8));
  debugLine(debug, strprintf("Entropy bytes: %zu\n", layout->entropyBytes));
  debugLine(debug, strprintf("Checksum bits: %u\n", layout->checksumBits));

  // BIP-39's mnemonic-to-seed with the Master Secret as the sentence; the
  // entropy is the start of that seed (PBKDF2 blocks are 64 bytes, so asking
  // for 17 or 33 bytes gives the same leading bytes as the 64-byte seed).
  const SecretBuffer password = nfkd(secret);
  SecretBuffer salt(kSaltPrefix);
  salt.append(nfkd(passphrase).bytes());
  if (password.size() > INT_MAX || salt.size() > INT_MAX) return fail("pbkdf2: input too long");
  SecretBuffer output(layout->entropyBytes + 1);
  if (!pbkdf2Sha512FirstBlock(password, salt, kBIP39Pbkdf2Iterations, output.bytes())) {
    return fail("pbkdf2: derivation failed");
  }
  return encodeBIP39Entropy(output.bytes().first(layout->entropyBytes), debug);
}

Result<SecretBuffer> encodeBIP39Entropy(std::span<const std::uint8_t> entropy, const DebugSink& debug) {
  const Layout* layout = layoutFor(entropy.size() * 3 / 4);  // 16 -> 12, 32 -> 24
  if (layout == nullptr || layout->entropyBytes != entropy.size()) {
    return fail(strprintf("invalid BIP39 entropy length: %zu bytes", entropy.size()));
  }
  const std::size_t count = entropy.size() * 3 / 4;

  // Entropy then one checksum byte whose top CS bits are the checksum.
  std::array<std::uint8_t, kMaxEncodedBytes> encoded{};
  ScopedWipe wipeEncoded{encoded};
  std::copy(entropy.begin(), entropy.end(), encoded.begin());
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> hash;
  ScopedWipe wipeHash{hash};
  SHA256(entropy.data(), entropy.size(), hash.data());
  const std::uint8_t checksum = static_cast<std::uint8_t>(hash[0] >> layout->shift());
  encoded[entropy.size()] = static_cast<std::uint8_t>(checksum << layout->shift());

  debugLine(debug, strprintf("First entropy byte: %02x\n", encoded[0]));
  debugLine(debug, strprintf("Hash first byte: %02x\n", hash[0]));
  debugLine(debug, strprintf("Checksum value: %02x\n", checksum));
  debugLine(debug, strprintf("Final checksum byte: %02x\n", encoded[entropy.size()]));

  const Wordlist& list = loadedWordlist();
  std::array<std::string_view, kMaxWords> words{};
  ScopedWipe wipeWords{words};  // which word sits where is the mnemonic
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned index = readIndex(encoded.data(), i);
    if (index >= list.words.size()) return fail(strprintf("word index out of range: %u", index));
    words[i] = list.words[index];
  }
  if (!verifyBIP39Checksum(std::span(words.data(), count))) {
    return fail("generated mnemonic failed checksum validation");
  }

  SecretBuffer mnemonic;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) mnemonic.push_back(' ');
    mnemonic.append(words[i]);
  }
  return mnemonic;
}

bool verifyBIP39Checksum(std::span<const std::string_view> words) {
  const Wordlist& list = loadedWordlist();
  if (list.words.empty()) return false;
  const Layout* layout = layoutFor(words.size());
  if (layout == nullptr) return false;

  std::array<std::uint8_t, kMaxEncodedBytes> bits{};
  ScopedWipe wipeBits{bits};
  for (std::size_t i = 0; i < words.size(); ++i) {
    const int index = list.find(words[i]);
    if (index < 0) return false;
    writeIndex(bits.data(), i, static_cast<unsigned>(index));
  }
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> hash;
  ScopedWipe wipeHash{hash};
  SHA256(bits.data(), layout->entropyBytes, hash.data());
  return (hash[0] >> layout->shift()) == (bits[layout->entropyBytes] >> layout->shift());
}

}  // namespace krv99
