// The machine's IPv4 addresses for the access URLs of external mode.
#pragma once

#include <string>
#include <vector>

namespace krv99 {

// Non-loopback IPv4 addresses of the network interfaces in the order the
// kernel lists them (IPv4-mapped IPv6 ones as dotted quads), then those of
// the host name as the resolver returns them, skipping texts already listed.
// Never empty: "127.0.0.1" when nothing else is found.
std::vector<std::string> getLocalIPs();

}  // namespace krv99
