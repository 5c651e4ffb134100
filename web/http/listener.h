// Opens the server's listening socket for a "host:port" address.
#pragma once

#include <string_view>

#include "base/error.h"

namespace krv99 {

// A listening TCP socket (close-on-exec, SO_REUSEADDR, full backlog) for
// "host:port", "[v6]:port" or ":port". An empty host, "0.0.0.0" or "::"
// listens on every interface over IPv4 and IPv6 together (IPv4 alone when the
// machine has no IPv6). A host name is resolved and its first IPv4 address
// used, or its first address when it has none. The port is a number from 0
// (any free port) to 65535, or a service name; an empty port means 0.
//
// Errors read like "listen tcp: address 0.0.0.0: missing port in address" or
// "listen tcp 127.0.0.1:9990: bind: address already in use".
Result<int> openListener(std::string_view address);

}  // namespace krv99
