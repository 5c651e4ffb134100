#include "web/page.h"

#include <cstddef>

extern const unsigned char krv99_gui_html[];
extern const std::size_t krv99_gui_html_size;

namespace krv99 {
namespace {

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

}  // namespace

std::string fillPlaceholders(std::string_view page, std::string_view token, std::string_view version) {
  std::string out = replaceAll(page, "{{TOKEN}}", token);
  out = replaceAll(out, "{{VERSION}}", version);
  out = replaceAll(out, "{{ALLOWED_CHARS}}", kPageAllowedChars);
  return replaceAll(out, "{{TIMEZONES}}", kPageTimezones);
}

// Only framing refused until the page's own policy (its inline scripts and
// styles by hash, its own origin for everything else) is written.
std::string pageContentSecurityPolicy() { return "frame-ancestors 'none'"; }

std::optional<std::string_view> embeddedPage() {
  // An empty file means the build embedded nothing: there is no page to serve.
  if (krv99_gui_html_size == 0) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(krv99_gui_html), krv99_gui_html_size);
}

}  // namespace krv99
