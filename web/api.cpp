#include "web/api.h"

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/unicode.h"
#include "base/wipe.h"

namespace krv99 {
namespace {

// The parser's string buffers hold the secret while it is read: their
// blocks are wiped before they are released.
using Json = nlohmann::basic_json<std::map, std::vector, WipedString>;

// Nesting deeper than this is refused: it bounds the memory and work a
// hostile body can cost, far above anything a request needs (one level).
constexpr std::size_t kMaxDepth = 10000;

enum class Field { None, Secret, Passphrase, Mode, WordCount };

struct FieldName {
  std::string_view key;
  Field field;
};
constexpr FieldName kFields[] = {
    {"secret", Field::Secret},
    {"passphrase", Field::Passphrase},
    {"mode", Field::Mode},
    {"wordCount", Field::WordCount},
};

// One code point's fold key: ASCII letters to upper case, and the two
// non-ASCII runes whose case folds reach ASCII letters (U+017F long s,
// U+212A Kelvin sign) to those letters. Other runes stand for themselves.
char32_t foldKey(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - (U'a' - U'A');
  if (c == U'\u017F') return U'S';
  if (c == U'\u212A') return U'K';
  return c;
}

bool equalFold(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < key.size() && j < name.size()) {
    const Rune a = decodeRune(key, i);
    const Rune b = decodeRune(name, j);
    if (!a.valid || foldKey(a.value) != foldKey(b.value)) return false;
    i += a.size;
    j += b.size;
  }
  return i == key.size() && j == name.size();
}

Field fieldFor(std::string_view key) {
  for (const FieldName& f : kFields) {
    if (key == f.key) return f.field;
  }
  for (const FieldName& f : kFields) {
    if (equalFold(key, f.key)) return f.field;
  }
  return Field::None;
}

// Builds the WebRequest from the parser's events. Returning false stops the
// parser; `problem` then says why.
class RequestReader {
 public:
  using string_t = WipedString;

  explicit RequestReader(WebRequest& out) : out_(out) {}

  const char* problem() const { return problem_; }

  bool null() {
    if (depth_ == 0) return true;  // top-level null: every field stays zero
    pending_ = Field::None;
    return true;
  }
  bool boolean(bool) { return scalar(); }
  bool number_integer(std::int64_t v) { return integer(v >= std::numeric_limits<std::int32_t>::min() &&
                                                       v <= std::numeric_limits<std::int32_t>::max(),
                                                       v); }
  bool number_unsigned(std::uint64_t v) {
    return integer(v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()),
                   static_cast<std::int64_t>(v <= INT64_MAX ? v : 0));
  }
  template <class S>
  bool number_float(double, const S&) {
    if (depth_ == 1 && pending_ != Field::None) return fail("a number with a fraction or exponent");
    return scalar();
  }
  bool string(string_t& value) {
    if (depth_ == 0) return fail("the top-level value is not an object");
    if (depth_ == 1 && (pending_ == Field::Secret || pending_ == Field::Passphrase)) {
      SecretBuffer& target = pending_ == Field::Secret ? out_.secret : out_.passphrase;
      target = SecretBuffer(std::string_view(value.data(), value.size()));
      pending_ = Field::None;
      return true;
    }
    return scalar();
  }
  bool binary(Json::binary_t&) { return fail("binary value"); }
  bool start_object(std::size_t) { return open(false); }
  bool key(string_t& k) {
    if (depth_ == 1) pending_ = fieldFor(std::string_view(k.data(), k.size()));
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail("not JSON");
  }

 private:
  bool fail(const char* why) {
    if (problem_ == nullptr) problem_ = why;
    return false;
  }

  // A value that no field can take when it is given for one.
  bool scalar() {
    if (depth_ == 0) return fail("the top-level value is not an object");
    if (depth_ == 1 && pending_ != Field::None) return fail("a value of the wrong kind for its field");
    return true;
  }

  bool integer(bool fits, std::int64_t v) {
    if (depth_ == 0) return fail("the top-level value is not an object");
    if (depth_ == 1 && (pending_ == Field::Mode || pending_ == Field::WordCount)) {
      if (!fits) return fail("a number outside the signed 32-bit range");
      (pending_ == Field::Mode ? out_.mode : out_.wordCount) = static_cast<std::int32_t>(v);
      pending_ = Field::None;
      return true;
    }
    return scalar();
  }

  bool open(bool array) {
    if (depth_ == 0 && array) return fail("the top-level value is not an object");
    if (depth_ == 1 && pending_ != Field::None) return fail("a value of the wrong kind for its field");
    if (++depth_ > kMaxDepth) return fail("nesting too deep");
    return true;
  }

  WebRequest& out_;
  std::size_t depth_ = 0;
  Field pending_ = Field::None;
  const char* problem_ = nullptr;
};

void appendByte(SecretBuffer& out, char c) { out.push_back(c); }

void appendUnicodeEscape(SecretBuffer& out, char32_t c) {
  out.append("\\u");
  appendHexDigits(out, c, 4);
}

}  // namespace

Result<WebRequest> decodeWebRequest(std::string_view body) {
  // The parser would skip a byte-order mark; a body starting with one is not
  // a JSON text.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("not JSON");
  WebRequest request;
  RequestReader reader(request);
  const bool ok = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json,
                                  /*strict=*/false);
  if (!ok) return fail(reader.problem() != nullptr ? reader.problem() : "not JSON");
  return request;
}

void appendJSONString(SecretBuffer& out, std::string_view text) {
  appendByte(out, '"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t pos = 0;
  const auto flush = [&] { out.append(text.substr(start, pos - start)); };
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      const char* escape = nullptr;
      switch (byte) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default: break;
      }
      const bool unicode = byte < 0x20 || byte == '<' || byte == '>' || byte == '&';
      if (escape != nullptr || unicode) {
        flush();
        if (escape != nullptr) {
          out.append(escape);
        } else {
          appendUnicodeEscape(out, byte);
        }
        start = pos + 1;
      }
      ++pos;
      continue;
    }
    const Rune r = decodeRune(text, pos);
    if (!r.valid || r.value == U'\u2028' || r.value == U'\u2029') {
      flush();
      appendUnicodeEscape(out, r.valid ? r.value : U'\uFFFD');
      start = pos + r.size;
    }
    pos += r.size;
  }
  flush();
  appendByte(out, '"');
}

SecretBuffer encodeWebResponse(bool success, std::string_view result, std::string_view error) {
  SecretBuffer out;
  out.append(success ? "{\"success\":true" : "{\"success\":false");
  if (!result.empty()) {
    out.append(",\"result\":");
    appendJSONString(out, result);
  }
  if (!error.empty()) {
    out.append(",\"error\":");
    appendJSONString(out, error);
  }
  out.append("}\n");
  return out;
}

}  // namespace krv99
