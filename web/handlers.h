// The token guard and the request handlers of the web service.
//
//   any path         Host check first, when the service listens on loopback
//   "/api/generate"  token, then POST only: derives a mnemonic (JSON API)
//   "/health"        no token, any method: {"status":"ok","version":...}
//   the page's files no token, GET and HEAD: its font stylesheet and fonts
//                    and the QR library (findStaticAsset, web/page.h)
//   any other path   token, any method: the page
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string_view>

#include "derivation/engine.h"
#include "secret/secret.h"

#include "web/gate.h"
#include "web/http/server.h"

namespace krv99 {

// The error of a request turned away for want of capacity (status 503).
inline constexpr std::string_view kBusyMessage = "server busy, try again later";

// The largest request body "/api/generate" reads; longer ones get 413. It
// holds the longest secret and the longest passphrase even when every byte
// of both is written as a six-byte escape (a control character as \u0001),
// with room for the other fields: 786432 + 4096 = 790528 bytes.
inline constexpr std::size_t kMaxRequestBody = 2 * 6 * maxSecretLength + 4096;

// Headers on every reply: nothing is cached (the page and the API carry
// the token and mnemonics), the token in the URL is never sent on as a
// referrer, types are never guessed, and no other site may frame a reply.
// Replies other than the page load nothing at all.
httplib::Headers securityHeaders();

bool hasValidToken(const httplib::Request& req, std::string_view token);
RequestHandler requireToken(std::string_view token, RequestHandler next);

void handleIndex(const httplib::Request& req, httplib::Response& res, Exchange& exchange, std::string_view token);
void handleGenerate(const httplib::Request& req, httplib::Response& res, Exchange& exchange, DerivationGate& gate,
                    const EngineSettings& engine);
void handleHealth(const httplib::Request& req, httplib::Response& res, Exchange& exchange);

struct RouterSettings {
  DerivationGate* gate;  // all KRV-99 derivations pass it
  // Refuse requests whose Host is not a loopback name (421), or whose
  // absolute-form target names another host (400), before any other check:
  // a page of another site whose name a rebinding resolver points at
  // 127.0.0.1 must not reach the service.
  bool loopbackHostsOnly;
  // The access token; the router keeps a view, so it must outlive it.
  std::string_view token;
  EngineSettings engine;  // for every derivation
};

// The route table above as one handler.
RequestHandler makeRouter(RouterSettings settings);

}  // namespace krv99
