/*
 * Gives the service its embedded page and the files that page loads, all as byte arrays that the
 * build links in. fillPlaceholders makes the served text from the page in successive replaceAll
 * passes. pageContentSecurityPolicy then hashes the inline script and style elements of that
 * served text through inlineHashSources and hashSource. findStaticAsset maps a request path to one
 * of the embedded files by exact match. The policy has to be built from the filled page, not the
 * embedded one, because the filled-in token changes the script's hash.
 */
#include "web/page.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>

#include "base/text.h"

// Written by krv99_embed (web/CMakeLists.txt).
#define KRV99_EMBEDDED_FILE(symbol)        \
  extern const unsigned char symbol[];     \
  extern const std::size_t symbol##_size;
// Each use declares a byte array and its size under the same base name; the size is what
// findStaticAsset and embeddedPage read.
KRV99_EMBEDDED_FILE(krv99_gui_html)
KRV99_EMBEDDED_FILE(krv99_asset_qrcodejs_qrcode_min_js)
KRV99_EMBEDDED_FILE(krv99_asset_fonts_fonts_css)
KRV99_EMBEDDED_FILE(krv99_asset_fonts_ibm_plex_mono_latin_400_normal_woff2)
KRV99_EMBEDDED_FILE(krv99_asset_fonts_ibm_plex_mono_latin_600_normal_woff2)
KRV99_EMBEDDED_FILE(krv99_asset_fonts_ibm_plex_mono_latin_700_normal_woff2)
KRV99_EMBEDDED_FILE(krv99_asset_fonts_syne_latin_600_normal_woff2)
KRV99_EMBEDDED_FILE(krv99_asset_fonts_syne_latin_700_normal_woff2)
KRV99_EMBEDDED_FILE(krv99_asset_fonts_syne_latin_800_normal_woff2)
#undef KRV99_EMBEDDED_FILE

namespace krv99 {
namespace {

// Replaces non-overlapping matches from left to right, and the search resumes after each marker,
// so an inserted value is never searched again. For example, "a{{T}}b{{T}}" with marker "{{T}}"
// and value "x" gives "axbx".
std::string replaceAll(std::string_view text, std::string_view marker, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(marker, pos)) != std::string_view::npos; pos = hit + marker.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(value);
  }
  out.append(text.substr(pos));
  return out;
}

// Views the linked-in bytes as text without copying them; the view stays valid because the arrays
// are static.
std::string_view bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A CSP hash source for the text of an inline element. The browser hashes
// the text as its HTML parser leaves it, and that parser turns CR LF and
// lone CR into LF.
std::string hashSource(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      normalized.push_back(text[i]);
    } else {
      normalized.push_back('\n');
      // A CR LF pair becomes one LF by skipping the LF, so "a\r\nb\rc" hashes as "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestSize = 0;
  EVP_Digest(normalized.data(), normalized.size(), digest.data(), &digestSize, EVP_sha256(), nullptr);
  // Large enough for the base64 of the largest digest plus the NUL that EVP_EncodeBlock writes;
  // its returned length leaves the NUL out. A 32-byte SHA-256 digest gives 44 characters, padding
  // included.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digestSize));
  return "'sha256-" + std::string(bytes(base64.data(), static_cast<std::size_t>(length))) + "'";
}

}  // namespace

std::string inlineHashSources(std::string_view page, std::string_view tag) {
  // The open tag must be exactly "<tag>", so an element with attributes such as <script src=...>
  // never matches. An element with no closing tag ends the scan. Each source begins with a space
  // so that it can follow 'self' directly.
  const auto element = [tag](std::string_view opening) { return concat({opening, tag, ">"}); };
  const std::string open = element("<");
  const std::string close = element("</");
  std::string sources;
  for (std::size_t pos = 0;;) {
    const std::size_t start = page.find(open, pos);
    if (start == std::string_view::npos) break;
    const std::size_t textStart = start + open.size();
    const std::size_t end = page.find(close, textStart);
    if (end == std::string_view::npos) break;
    sources.push_back(' ');
    sources += hashSource(page.substr(textStart, end - textStart));
    pos = end + close.size();
  }
  return sources;
}

std::string fillPlaceholders(std::string_view page, std::string_view token, std::string_view version) {
  std::string out = replaceAll(page, "{{TOKEN}}", token);
  out = replaceAll(out, "{{VERSION}}", version);
  out = replaceAll(out, "{{ALLOWED_CHARS}}", kPageAllowedChars);
  return replaceAll(out, "{{TIMEZONES}}", kPageTimezones);
}

std::optional<std::string_view> embeddedPage() {
  // An empty file means the build embedded nothing: there is no page to serve.
  if (krv99_gui_html_size == 0) return std::nullopt;
  return bytes(krv99_gui_html, krv99_gui_html_size);
}

std::string pageContentSecurityPolicy(std::string_view servedPage) {
  // Elements with attributes get no hash here, so a script or style is allowed only when it is
  // inline without attributes or comes from the page's own origin.
  return "default-src 'none'; script-src 'self'" + inlineHashSources(servedPage, "script") + "; style-src 'self'" +
         inlineHashSources(servedPage, "style") +
         "; connect-src 'self'; img-src data:; font-src 'self'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

// Binds each size by reference to its linked-in object and reads the value only at lookup.
std::optional<StaticAsset> findStaticAsset(std::string_view path) {
  struct Entry {
    std::string_view path;
    const unsigned char* data;
    const std::size_t& size;
    std::string_view contentType;
  };
  static constexpr std::string_view kScript = "text/javascript; charset=utf-8";
  static constexpr std::string_view kFont = "font/woff2";
  static const std::array<Entry, 8> kAssets{{
      {"/npm/qrcodejs@1.0.0/qrcode.min.js", krv99_asset_qrcodejs_qrcode_min_js,
       krv99_asset_qrcodejs_qrcode_min_js_size, kScript},
      {"/css2", krv99_asset_fonts_fonts_css, krv99_asset_fonts_fonts_css_size, "text/css; charset=utf-8"},
      {"/fonts/ibm-plex-mono-latin-400-normal.woff2", krv99_asset_fonts_ibm_plex_mono_latin_400_normal_woff2,
       krv99_asset_fonts_ibm_plex_mono_latin_400_normal_woff2_size, kFont},
      {"/fonts/ibm-plex-mono-latin-600-normal.woff2", krv99_asset_fonts_ibm_plex_mono_latin_600_normal_woff2,
       krv99_asset_fonts_ibm_plex_mono_latin_600_normal_woff2_size, kFont},
      {"/fonts/ibm-plex-mono-latin-700-normal.woff2", krv99_asset_fonts_ibm_plex_mono_latin_700_normal_woff2,
       krv99_asset_fonts_ibm_plex_mono_latin_700_normal_woff2_size, kFont},
      {"/fonts/syne-latin-600-normal.woff2", krv99_asset_fonts_syne_latin_600_normal_woff2,
       krv99_asset_fonts_syne_latin_600_normal_woff2_size, kFont},
      {"/fonts/syne-latin-700-normal.woff2", krv99_asset_fonts_syne_latin_700_normal_woff2,
       krv99_asset_fonts_syne_latin_700_normal_woff2_size, kFont},
      {"/fonts/syne-latin-800-normal.woff2", krv99_asset_fonts_syne_latin_800_normal_woff2,
       krv99_asset_fonts_syne_latin_800_normal_woff2_size, kFont},
  }};
  // The match is exact and case-sensitive, so a path that still has its query, such as
  // "/css2?family=x", finds nothing.
  for (const Entry& asset : kAssets) {
    if (asset.path == path) return StaticAsset{bytes(asset.data, asset.size), asset.contentType};
  }
  return std::nullopt;
}

}  // namespace krv99
