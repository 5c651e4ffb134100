// The JSON records of "/api/generate": decoding a WebRequest from a request
// body and encoding a WebResponse. Pure functions; no HTTP here.
//
// Decoding keeps to these rules; clients are written against each of them,
// so none may be tightened or loosened:
//   - only the first JSON value of the body is read; anything after it is
//     ignored;
//   - that value must be an object or null (null leaves every field zero);
//   - a key names a field when it equals the field's key, or failing that
//     when it equals it without regard to letter case (including the
//     Unicode folds U+017F for "s" and U+212A for "k"); a later key for the
//     same field overwrites an earlier one; unknown keys are ignored;
//   - a null value leaves the field as it is;
//   - "secret" and "passphrase" take strings only; "mode" and "wordCount"
//     take integers without fraction or exponent within signed 32 bits.
// Anything else is an invalid request.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

struct WebRequest {
  SecretBuffer secret;
  SecretBuffer passphrase;
  std::int32_t mode = 0;       // 0 "krv99", 1 "bip39"
  std::int32_t wordCount = 0;  // 0: none given
};

// The request, or an error saying why the body is not one (for tests and
// logs; clients are only ever told "Invalid request").
Result<WebRequest> decodeWebRequest(std::string_view body);

// {"success":...,"result":"...","error":"..."} and a line feed, compact, with
// "result" and "error" left out when empty. Kept in a SecretBuffer because a
// successful reply carries the mnemonic.
SecretBuffer encodeWebResponse(bool success, std::string_view result, std::string_view error);

// Appends `text` as a JSON string literal: \" \\ \b \f \n \r \t, other
// control characters and < > & as \u00XX (so the reply is safe to embed in
// HTML), U+2028 and U+2029 as \u2028 and \u2029 (line ends to JavaScript),
// invalid UTF-8 as \ufffd. Clients compare replies byte for byte, so the
// escapes are part of the reply format.
void appendJSONString(SecretBuffer& out, std::string_view text);

}  // namespace krv99
