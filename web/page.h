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

// Replaces every "{{TOKEN}}", then every "{{VERSION}}", then every
// "{{ALLOWED_CHARS}}", then every "{{TIMEZONES}}", each pass over the result
// of the one before.
std::string fillPlaceholders(std::string_view page, std::string_view token, std::string_view version);

// The Content-Security-Policy the page is served with: what it may load and
// run, and that no other site may frame it.
std::string pageContentSecurityPolicy();

// The embedded page, or nullopt when it cannot be read.
std::optional<std::string_view> embeddedPage();

}  // namespace krv99
