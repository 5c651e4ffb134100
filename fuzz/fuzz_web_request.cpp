// The JSON request decoder of "/api/generate" and the reply encoder, over
// arbitrary bodies:
// - decoding never crashes, and a decoded request survives a round trip: the
//   canonical JSON of its fields decodes to the same fields;
// - any text put into a reply's "error" comes out of a standard JSON parser
//   unchanged (invalid UTF-8 as U+FFFD), and the reply holds no raw control
//   character or HTML-significant byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "fuzz/fuzz_check.h"
#include "web/api.h"

namespace {

bool isValidUtf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const krv99::Rune r = krv99::decodeRune(s, pos);
    if (!r.valid) return false;
    pos += r.size;
  }
  return true;
}

void checkRoundTrip(const krv99::WebRequest& request) {
  krv99::SecretBuffer json;
  json.append(std::string_view("{\"secret\":"));
  krv99::appendJSONString(json, request.secret.view());
  json.append(std::string_view(",\"passphrase\":"));
  krv99::appendJSONString(json, request.passphrase.view());
  json.append(",\"mode\":" + std::to_string(request.mode) + ",\"wordCount\":" + std::to_string(request.wordCount) +
              "}");
  const auto again = krv99::decodeWebRequest(json.view());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->secret == request.secret);
  FUZZ_CHECK(again->passphrase == request.passphrase);
  FUZZ_CHECK(again->mode == request.mode && again->wordCount == request.wordCount);
}

void checkReply(std::string_view text) {
  const krv99::SecretBuffer reply = krv99::encodeWebResponse(false, "", text);
  const std::string_view r = reply.view();
  FUZZ_CHECK(!r.empty() && r.back() == '\n');
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    const auto c = static_cast<unsigned char>(r[i]);
    FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  const auto parsed = nlohmann::json::parse(r, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!parsed.is_discarded() && parsed.is_object());
  FUZZ_CHECK(parsed.value("success", true) == false);
  if (text.empty()) {
    FUZZ_CHECK(!parsed.contains("error"));
  } else if (isValidUtf8(text)) {
    FUZZ_CHECK(parsed.value("error", std::string()) == text);
  } else {
    FUZZ_CHECK(parsed.contains("error"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto request = krv99::decodeWebRequest(body);
  if (request) {
    FUZZ_CHECK(isValidUtf8(request->secret.view()) && isValidUtf8(request->passphrase.view()));
    checkRoundTrip(*request);
  } else {
    FUZZ_CHECK(!request.error().message().empty());
  }
  checkReply(body);
  return 0;
}
