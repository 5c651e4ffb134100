#include "web/handlers.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/modes.h"
#include "base/version.h"
#include "base/strprintf.h"
#include "base/wipe.h"
#include "derivation/engine.h"
#include "secret/secret.h"
#include "web/addresses.h"
#include "web/api.h"
#include "web/http/http_text.h"
#include "web/page.h"
#include "web/token.h"

namespace krv99 {
namespace {

void setHeader(httplib::Response& res, const std::string& name, const std::string& value) {
  res.headers.erase(name);
  res.set_header(name, value);
}

// A reply that is not secret: status, type and text.
void reply(httplib::Response& res, int status, const std::string& type, std::string body) {
  res.status = status;
  setHeader(res, "Content-Type", type);
  res.body = std::move(body);
}

void replyJSON(httplib::Response& res, int status, std::string_view error) {
  reply(res, status, "application/json", std::string(encodeWebResponse(false, {}, error).view()));
}

// The plain-text error reply: no Content-Length of its own, text type,
// nosniff, the message and a line feed.
void replyPlainError(httplib::Response& res, int status, std::string_view message) {
  res.headers.erase("Content-Length");
  setHeader(res, "X-Content-Type-Options", "nosniff");
  reply(res, status, "text/plain; charset=utf-8", std::string(message) + "\n");
}

// A reply that carries a mnemonic: written straight from its SecretBuffer,
// so no unwiped copy is left in a std::string.
void replyMnemonic(httplib::Response& res, const SecretBuffer& mnemonic) {
  auto body = std::make_shared<SecretBuffer>(encodeWebResponse(true, mnemonic.view(), {}));
  res.status = 200;
  res.headers.erase("Content-Type");
  res.set_content_provider(body->size(), "application/json",
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(reinterpret_cast<const char*>(body->data()) + offset, length);
                           });
}

// The mode a request's number names: 0 KRV-99, 1 BIP-39.
std::optional<Mode> modeFromNumber(std::int32_t number) {
  switch (number) {
    case 0:
      return Mode::krv99;
    case 1:
      return Mode::bip39;
    default:
      return std::nullopt;
  }
}

// The mnemonic by the engine the request's mode names. KRV-99 runs only
// with a place at the gate; without one the error's kind is busy. A client
// that leaves gives up its place in the queue or stops its derivation: the
// error's kind is then interrupted.
Result<SecretBuffer> derive(const WebRequest& request, DerivationGate& gate, const EngineSettings& engine,
                            const std::atomic<bool>& clientGone) {
  const std::optional<Mode> mode = modeFromNumber(request.mode);
  if (!mode) return fail("Invalid mode", ErrorKind::invalidInput);
  const std::optional<DerivationGate::Ticket> ticket =
      *mode == Mode::krv99 ? gate.enter(&clientGone) : std::optional<DerivationGate::Ticket>();
  if (clientGone.load()) return interruptedError();
  if (*mode == Mode::krv99 && !ticket) return fail(std::string(kBusyMessage), ErrorKind::busy);
  return deriveMnemonic(*mode, request.secret.view(), request.passphrase.view(), request.wordCount, 0,
                        engine, clientGone);
}

// The page's own static files (fonts, the QR library): public files, so
// they need no token. The one place they are served from; false for paths
// that are none of them.
bool serveStaticFile(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  const auto asset = findStaticAsset(req.path);
  if (!asset) return false;
  reply(res, 200, std::string(asset->contentType), std::string(asset->body));
  return true;
}

}  // namespace

httplib::Headers securityHeaders() {
  return {
      {"Cache-Control", "no-store"},
      {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
  };
}

bool hasValidToken(const httplib::Request& req, std::string_view token) {
  WipedString candidate = tokenCandidate(req.target, req.get_header_value("X-Access-Token"));
  // The allocator wipes a long candidate; this also reaches one kept inside the string object.
  const ScopedWipe wipeCandidate(std::as_writable_bytes(std::span(candidate.data(), candidate.capacity())));
  return tokenMatches(candidate, token);
}

RequestHandler requireToken(std::string_view token, RequestHandler next) {
  return [token, next = std::move(next)](const httplib::Request& req, httplib::Response& res, Exchange& exchange) {
    if (!hasValidToken(req, token)) {
      replyJSON(res, 401, "Unauthorized");
      return;
    }
    next(req, res, exchange);
  };
}

void handleIndex(const httplib::Request&, httplib::Response& res, Exchange&, std::string_view token) {
  const auto page = embeddedPage();
  if (!page) {
    replyPlainError(res, 500, "Failed to load UI");
    return;
  }
  std::string filled = fillPlaceholders(*page, token, Version);
  setHeader(res, "Content-Security-Policy", pageContentSecurityPolicy(filled));
  reply(res, 200, "text/html; charset=utf-8", std::move(filled));
}

void handleGenerate(const httplib::Request& req, httplib::Response& res, Exchange& exchange, DerivationGate& gate,
                    const EngineSettings& engine) {
  if (req.method != "POST") {
    replyPlainError(res, 405, "Method not allowed");
    return;
  }
  const auto answer = [&res](std::string_view error) { replyJSON(res, 200, error); };

  SecretBuffer body;
  switch (exchange.readBody(kMaxRequestBody, body)) {
    case BodyRead::Ok:
      break;
    case BodyRead::TooLarge:
      replyJSON(res, 413, "request body too large");
      return;
    case BodyRead::Invalid:
      answer("Invalid request");
      return;
    case BodyRead::TimedOut:
      res.status = 408;  // the transport's own reply to a client out of time
      return;
  }
  const auto request = decodeWebRequest(body.view());
  body.wipe();
  if (!request) {
    answer("Invalid request");
    return;
  }
  Status valid = validateSecret(request->secret.view());
  if (valid) valid = validatePassphrase(request->passphrase.view());
  if (!valid) {
    answer(valid.error().message());
    return;
  }
  const auto mnemonic = derive(*request, gate, engine, exchange.clientGone());
  if (mnemonic) {
    replyMnemonic(res, *mnemonic);
  } else if (mnemonic.error().kind() == ErrorKind::interrupted) {
    // Nobody waits for this reply (a client that only half-closed may still
    // read it); the connection ends with it.
    exchange.closeAfterReply();
    replyJSON(res, 400, "request abandoned: the client closed the connection");
  } else if (mnemonic.error().kind() == ErrorKind::busy) {
    replyJSON(res, 503, mnemonic.error().message());
  } else {
    answer(mnemonic.error().message());
  }
}

void handleHealth(const httplib::Request&, httplib::Response& res, Exchange&) {
  reply(res, 200, "application/json",
        strprintf("{\"status\":\"ok\",\"version\":\"%.*s\"}\n", static_cast<int>(Version.size()), Version.data()));
}

RequestHandler makeRouter(RouterSettings settings) {
  // The page's own address, asked for by a browser without the token, gets
  // a page that says what to do instead of the API's JSON refusal.
  const std::string_view token = settings.token;
  RequestHandler page = requireToken(token, [token](const httplib::Request& req, httplib::Response& res,
                                                    Exchange& exchange) { handleIndex(req, res, exchange, token); });
  RequestHandler index = [token, page = std::move(page)](const httplib::Request& req, httplib::Response& res,
                                                         Exchange& exchange) {
    if (req.path == "/" && (req.method == "GET" || req.method == "HEAD") && !hasValidToken(req, token)) {
      reply(res, 401, "text/html; charset=utf-8", std::string(kExpiredLinkPage));
      return;
    }
    page(req, res, exchange);
  };
  RequestHandler generate = requireToken(token, [gate = settings.gate, engine = settings.engine](
                                                    const httplib::Request& req, httplib::Response& res,
                                                    Exchange& exchange) {
    handleGenerate(req, res, exchange, *gate, engine);
  });
  return [settings, index = std::move(index), generate = std::move(generate)](
             const httplib::Request& req, httplib::Response& res, Exchange& exchange) {
    if (settings.loopbackHostsOnly && !isLoopbackHost(req.get_header_value("Host"))) {
      replyJSON(res, 421, "Host not allowed");
      return;
    }
    // An absolute-form target names the host the request is for, whatever
    // the Host header says: it passes the same check.
    if (const auto absolute = splitAbsoluteTarget(req.target);
        absolute && settings.loopbackHostsOnly && !isLoopbackHost(absolute->authority)) {
      replyJSON(res, 400, "Host not allowed");
      return;
    }
    if (serveStaticFile(req, res)) return;
    if (req.path == "/api/generate") {
      generate(req, res, exchange);
    } else if (req.path == "/health") {
      handleHealth(req, res, exchange);
    } else {
      index(req, res, exchange);
    }
  };
}

}  // namespace krv99
