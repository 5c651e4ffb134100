// The machine's IPv4 addresses for the access URLs of external mode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krv99 {

// Non-loopback IPv4 addresses of the network interfaces in the order the
// kernel lists them (IPv4-mapped IPv6 ones as dotted quads), then those of
// the host name as the resolver returns them, skipping texts already listed.
// Never empty: "127.0.0.1" when nothing else is found.
std::vector<std::string> getLocalIPs();

// True for a loopback address literal: 127.0.0.0/8, ::1 or ::ffff:127.x.y.z.
bool isLoopbackAddress(std::string_view ip);

// True when a Host header value names this machine's loopback: "localhost",
// a loopback IPv4 literal or "[::1]", each with or without a port. A page
// from another name that resolves to 127.0.0.1 (DNS rebinding) sends its
// own name, and is told apart by this.
bool isLoopbackHost(std::string_view host);

}  // namespace krv99
