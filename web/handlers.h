// The token guard and the three request handlers of the web service.
//
//   "/api/generate"  token, then POST only: derives a mnemonic (JSON API)
//   "/health"        no token, any method: {"status":"ok","version":...}
//   the page's files no token, GET and HEAD: its font stylesheet and fonts
//                    and the QR library (findStaticAsset, web/page.h)
//   any other path   token, any method: the page
#pragma once

#include <httplib.h>

#include <cstddef>

#include "web/connection.h"
#include "web/gate.h"

namespace krv99 {

// The largest request body "/api/generate" reads; longer ones get 413.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
// Derivations that may wait for a running one to finish, and for how long,
// before a request is told the server is busy. The wait stays well inside
// the 30 s in which a reply must be written.
inline constexpr std::size_t kMaxWaitingDerivations = 16;
inline constexpr std::chrono::seconds kMaxDerivationWait{20};

// The gate all KRV-99 derivations pass, sized on first use from the
// processors and the memory available then.
DerivationGate& derivationGate();

// Tests only: the gate's size instead of the machine's, before its first use.
void setDerivationGateForTesting(std::size_t slots, std::size_t maxWaiting, std::chrono::milliseconds maxWait);

bool hasValidToken(const httplib::Request& req);
RequestHandler requireToken(RequestHandler next);

void handleIndex(const httplib::Request& req, httplib::Response& res);
void handleGenerate(const httplib::Request& req, httplib::Response& res);
void handleHealth(const httplib::Request& req, httplib::Response& res);

// The route table above as one handler.
RequestHandler makeRouter();

}  // namespace krv99
