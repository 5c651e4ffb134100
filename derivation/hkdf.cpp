/*
 * Computes HKDF-SHA256 in two halves. The extract step is a direct HMAC-SHA256 of the input key
 * under the salt. The expand step is OpenSSL's HKDF in expand-only mode, keyed with that 32-byte
 * PRK, which is held under a ScopedWipe for the function's scope.
 */
#include "derivation/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <climits>
#include <memory>

#include "base/wipe.h"

namespace krv99 {
namespace {

// One deleter type serves both OpenSSL objects, so each unique_ptr frees its object with the
// matching function.
struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};

void* octets(std::span<const std::uint8_t> bytes) {
  return const_cast<std::uint8_t*>(bytes.data());  // OSSL_PARAM is not const-correct; only read
}

}  // namespace

Result<SecretBuffer> hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::size_t length) {
  if (length > kHkdfSha256MaxOutput) return fail("hkdf: entropy limit reached", ErrorKind::invalidInput);
  SecretBuffer out(length);
  // Zero bytes need no key material, so the empty buffer returns before any HMAC or KDF work.
  if (length == 0) return out;

  static const std::array<std::uint8_t, 32> zeroSalt{};
  if (salt.empty()) salt = zeroSalt;

  // Extract by hand: OpenSSL's HKDF refuses an empty input key, which
  // RFC 5869 allows. The expansion is OpenSSL's, keyed with the PRK.
  if (salt.size() > INT_MAX) return fail("hkdf: salt too long");
  std::array<std::uint8_t, 32> prk{};
  const ScopedWipe wipePrk(prk);
  // HMAC reports its output length here; anything but 32 bytes counts as a failure.
  unsigned prkLength = 0;
  if (HMAC(EVP_sha256(), salt.data(), static_cast<int>(salt.size()), ikm.data(), ikm.size(), prk.data(),
           &prkLength) == nullptr ||
      prkLength != prk.size()) {
    return fail("hkdf: derivation failed");
  }

  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return fail("hkdf: HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return fail("hkdf: out of memory");

  char digest[] = "SHA256";
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  OSSL_PARAM params[5];
  // Counts the parameters as they are added. The array holds at most four plus the end marker, and
  // an empty info is left out rather than passed as a zero-length string.
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, prk.data(), prk.size());
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  // The expansion computes ceil(length/32) blocks and truncates. A request for 100 bytes takes
  // four blocks, 128 bytes, and the first 100 of them are written.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return fail("hkdf: derivation failed");
  return out;
}

}  // namespace krv99
