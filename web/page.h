// The embedded page "gui.html" with its four placeholders filled in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krv99 {

// The password alphabet and the world-clock cities the page is given.
inline constexpr std::string_view kPageAllowedChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%?";
inline constexpr std::string_view kPageTimezones =
    "Phnom Penh, Ho Chi Minh, Kuala Lumpur, Singapore, Jakarta, Hong Kong, Taipei, Manila, Shanghai, "
    "Seoul, Tokyo, Perth, Sydney, Kolkata, Dhaka, Karachi, Dubai, Riyadh, Nairobi, Istanbul, Moscow, "
    "Helsinki, Athens, Berlin, Paris, London, Reykjavik, Accra, Sao Paulo, Buenos Aires, New York, "
    "Toronto, Chicago, Denver, Los Angeles, Honolulu";

// What "/" answers (status 401) to a browser without the token, such as a
// reload after the page took the token out of its address: plain HTML, no
// script or style, so that the default policy of every reply holds for it.
inline constexpr std::string_view kExpiredLinkPage =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "<meta name=\"color-scheme\" content=\"dark light\">\n<title>KRV-99 · Link expired</title>\n</head>\n"
    "<body>\n<h1>This link has expired</h1>\n"
    "<p>The page needs the access token of its address, and this address has none or an old one: the page "
    "takes the token out of its address once loaded, so a reload loses it, and every start of the server "
    "makes a new one.</p>\n"
    "<p>Open the address printed in the terminal where krv99 runs again.</p>\n</body>\n</html>\n";

// Replaces every "{{TOKEN}}", then every "{{VERSION}}", then every
// "{{ALLOWED_CHARS}}", then every "{{TIMEZONES}}", each pass over the result
// of the one before.
std::string fillPlaceholders(std::string_view page, std::string_view token, std::string_view version);

// The embedded page, or nullopt when it cannot be read.
std::optional<std::string_view> embeddedPage();

// The Content-Security-Policy of a served page: its own inline <script> and
// <style> elements by their SHA-256 hashes, scripts, styles, fetches and
// fonts from its own origin, images only from data: URLs (the QR code), and
// nothing else, not even a frame around it. The token is written into the
// page's script, so the hash differs from run to run.
std::string pageContentSecurityPolicy(std::string_view servedPage);

// The CSP hash sources (" 'sha256-...'" each) of every <tag>...</tag>
// element without attributes in `page`, in page order.
std::string inlineHashSources(std::string_view page, std::string_view tag);

// A file the page loads from its own server: the QR library, the font
// stylesheet and its font files. None of them holds a secret, so they are
// served without the token.
struct StaticAsset {
  std::string_view body;
  std::string_view contentType;
};

// The file served at `path` (the path alone, without the query), if any.
std::optional<StaticAsset> findStaticAsset(std::string_view path);

}  // namespace krv99
