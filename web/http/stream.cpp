#include "web/http/stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "web/http/http_text.h"

namespace krv99 {
namespace {

using Clock = ConnectionStream::Clock;

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1LL << 30)));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// A line read by readLine without its LF and a CR before it.
std::string_view withoutLineEnd(std::string_view line) {
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

ConnectionStream::ConnectionStream(Connection& conn, const ConnectionLimits& limits)
    : conn_(conn),
      readDeadline_(conn.firstByte.value_or(Clock::now()) + limits.readTimeout) {
  conn_.replyDeadline = Clock::now() + limits.writeTimeout;
  // Replies go out in two writes (head, then body): without this the body
  // waits for the client's delayed acknowledgement of the head.
  const int one = 1;
  setsockopt(conn_.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

ConnectionStream::~ConnectionStream() { secureWipe(buffer_, sizeof buffer_); }

void ConnectionStream::keepUnread() {
  std::string rest = conn_.bytes.substr(pendingOff_);
  rest.append(buffer_ + off_, len_ - off_);
  secureWipe(conn_.bytes.data(), conn_.bytes.capacity());
  conn_.bytes.swap(rest);
  conn_.headLength = 0;
  pendingOff_ = off_ = len_ = 0;
}

void ConnectionStream::writeFinalReply(std::string_view reply) {
  write(reply.data(), reply.size());
  closeAfter = true;
}

bool ConnectionStream::finish() {
  if (!broken_) {
    conn_.afterReply = closeAfter ? Connection::AfterReply::drain : Connection::AfterReply::close;
    if (conn_.writing()) return true;
    if (closeAfter && ::shutdown(conn_.fd, SHUT_WR) == 0) {
      conn_.draining = true;
      return true;
    }
  }
  ::close(conn_.fd);
  return false;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (broken_) return -1;
  if (pendingOff_ < conn_.bytes.size()) {
    const std::size_t k = std::min(size, conn_.bytes.size() - pendingOff_);
    std::memcpy(ptr, conn_.bytes.data() + pendingOff_, k);
    pendingOff_ += k;
    return static_cast<ssize_t>(k);
  }
  if (off_ == len_) {
    const ssize_t n = fill();
    if (n <= 0) return n;
  }
  const std::size_t k = std::min(size, len_ - off_);
  std::memcpy(ptr, buffer_ + off_, k);
  off_ += k;
  return static_cast<ssize_t>(k);
}

// Takes the whole of `ptr`: what the socket does not take now (and all of
// it once some is waiting, to keep the order) waits in the connection.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (broken_) return -1;
  std::size_t sent = 0;
  while (!conn_.writing() && sent < size) {
    const ssize_t n = ::send(conn_.fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      broken_ = true;
      return -1;
    }
  }
  if (sent < size) conn_.keepUnsent(ptr + sent, size - sent);
  return static_cast<ssize_t>(size);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  socketAddress(conn_.fd, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  socketAddress(conn_.fd, false, ip, port);
}

// Bytes read into the buffer, 0 at the peer's end, -1 on error or once the
// request's time is up.
ssize_t ConnectionStream::fill() {
  secureWipe(buffer_, len_);
  off_ = len_ = 0;
  while (waitFor(conn_.fd, POLLIN, readDeadline_)) {
    const ssize_t n = ::recv(conn_.fd, buffer_, sizeof buffer_, 0);
    if (n >= 0) {
      len_ = static_cast<std::size_t>(n);
      return n;
    }
    if (errno != EINTR && errno != EAGAIN) break;
  }
  timedOut_ = Clock::now() >= readDeadline_;
  return -1;
}

bool ConnectionStream::readExact(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = read(reinterpret_cast<char*>(out), n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// One line up to and including "\n", at most `max` bytes.
std::optional<std::string> ConnectionStream::readLine(std::size_t max) {
  std::string line;
  char c = 0;
  while (line.size() < max) {
    if (read(&c, 1) != 1) return std::nullopt;
    line.push_back(c);
    if (c == '\n') return line;
  }
  return std::nullopt;
}

BodyRead ConnectionStream::readBody(const httplib::Request& req, std::size_t limit, SecretBuffer& out) {
  if (continueOwed) {
    continueOwed = false;
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (write(kContinue.data(), kContinue.size()) != static_cast<ssize_t>(kContinue.size())) return BodyRead::Invalid;
  }
  const BodyRead result = readFramed(req, limit, out);
  return result == BodyRead::Invalid && timedOut_ ? BodyRead::TimedOut : result;
}

BodyRead ConnectionStream::readFramed(const httplib::Request& req, std::size_t limit, SecretBuffer& out) {
  if (req.has_header("Transfer-Encoding")) {
    if (!isChunkedCoding(req.get_header_value("Transfer-Encoding"))) {
      return BodyRead::Invalid;
    }
    return readChunked(limit, out);
  }
  if (!req.has_header("Content-Length")) return BodyRead::Ok;
  const auto n = parseContentLength(req.get_header_value("Content-Length"));
  if (!n) return BodyRead::Invalid;
  if (*n > limit) return BodyRead::TooLarge;
  out.resize(static_cast<std::size_t>(*n));
  return readExact(out.data(), out.size()) ? BodyRead::Ok : BodyRead::Invalid;
}

// Hex size lines (extensions after ";" ignored), each chunk followed by
// CR LF, then a zero size and trailer lines up to an empty line.
BodyRead ConnectionStream::readChunked(std::size_t limit, SecretBuffer& out) {
  constexpr std::size_t kMaxLine = 4096;
  while (true) {
    const auto line = readLine(kMaxLine);
    if (!line) return BodyRead::Invalid;
    const std::string_view text = withoutLineEnd(*line);
    const std::string_view size = trimSpacesAndTabs(text.substr(0, text.find(';')));
    if (size.empty() || size.size() > 16) return BodyRead::Invalid;
    std::uint64_t n = 0;
    for (const char c : size) {
      const int v = hexDigit(c);
      if (v < 0) return BodyRead::Invalid;
      n = n * 16 + static_cast<std::uint64_t>(v);
    }
    if (n == 0) {
      while (true) {
        const auto trailer = readLine(kMaxLine);
        if (!trailer) return BodyRead::Invalid;
        if (trimSpacesAndTabs(withoutLineEnd(*trailer)).empty()) return BodyRead::Ok;
      }
    }
    if (n > limit - out.size()) return BodyRead::TooLarge;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    if (!readExact(out.data() + at, static_cast<std::size_t>(n))) return BodyRead::Invalid;
    std::uint8_t end[2];
    if (!readExact(end, 2) || end[0] != '\r' || end[1] != '\n') return BodyRead::Invalid;
  }
}

}  // namespace krv99
