#include "web/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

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

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class Query>
void describe(int fd, Query query, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = -1;
  if (query(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

}  // namespace

ConnectionStream::ConnectionStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {
  // Replies go out in two writes (head, then body): without this the body
  // waits for the client's delayed acknowledgement of the head.
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

ConnectionStream::~ConnectionStream() {
  secureWipe(buffer_, sizeof buffer_);
  wipeHead();
}

bool ConnectionStream::waitForRequest(std::chrono::milliseconds wait) {
  return off_ < len_ || waitFor(fd_, POLLIN, Clock::now() + wait);
}

void ConnectionStream::beginRequest() {
  readDeadline_ = Clock::now() + limits_.readTimeout;
  writeDeadline_.reset();
  inHead_ = true;
  headBytes_ = 0;
  headLines_ = 0;
  wipeHead();
  bodyTouched = false;
}

void ConnectionStream::headDone() {
  inHead_ = false;
  writeDeadline_ = Clock::now() + limits_.writeTimeout;
}

void ConnectionStream::endRequest() {
  wipeHead();
  // Everything but a next request's bytes already read.
  secureWipe(buffer_, off_);
  secureWipe(buffer_ + len_, sizeof buffer_ - len_);
}

void ConnectionStream::finish() {
  if (closeAfter) {
    // A lingering close: the client may still be sending what was not read.
    // Closing with unread bytes would reset the connection and could destroy
    // the reply before the client reads it, so the rest is read and dropped
    // while it keeps coming (pauses under a second, five seconds at most).
    ::shutdown(fd_, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(5);
    char sink[4096];
    while (waitFor(fd_, POLLIN, std::min(until, Clock::now() + std::chrono::seconds(1)))) {
      if (::recv(fd_, sink, sizeof sink, 0) <= 0) break;
    }
    secureWipe(sink, sizeof sink);
  }
  ::close(fd_);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (broken_) return -1;
  if (off_ == len_) {
    const ssize_t n = fill();
    if (n <= 0) return n;
  }
  const std::size_t k = std::min(size, len_ - off_);
  if (inHead_) {
    // The request line, the header lines and the blank line that ends them.
    headLines_ += static_cast<std::size_t>(std::count(buffer_ + off_, buffer_ + off_ + k, '\n'));
    if (headBytes_ + k > limits_.maxHeaderBytes || headLines_ > limits_.maxHeaderFields + 2) {
      rejectOversizedHead();
      return -1;
    }
    headBytes_ += k;
    rawHead_.append(buffer_ + off_, k);
  }
  std::memcpy(ptr, buffer_ + off_, k);
  off_ += k;
  return static_cast<ssize_t>(k);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (broken_) return -1;
  if (!writeDeadline_) writeDeadline_ = Clock::now() + limits_.writeTimeout;
  while (waitFor(fd_, POLLOUT, *writeDeadline_)) {
    const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno != EINTR && errno != EAGAIN) break;
  }
  broken_ = true;
  return -1;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  describe(fd_, ::getpeername, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  describe(fd_, ::getsockname, ip, port);
}

// Bytes read into the buffer, 0 at the peer's end, -1 on error or once the
// request's time is up.
ssize_t ConnectionStream::fill() {
  off_ = len_ = 0;
  while (waitFor(fd_, POLLIN, readDeadline_)) {
    const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
    if (n >= 0) {
      len_ = static_cast<std::size_t>(n);
      return n;
    }
    if (errno != EINTR && errno != EAGAIN) break;
  }
  return -1;
}

// Written here, not by the parser, which is cut off mid-head and could not
// answer anything sensible. Nothing more is read or written afterwards.
void ConnectionStream::rejectOversizedHead() {
  static constexpr std::string_view kReply =
      "HTTP/1.1 431 Request Header Fields Too Large\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n"
      "\r\n"
      "431 Request Header Fields Too Large";
  write(kReply.data(), kReply.size());
  broken_ = true;
  closeAfter = true;
}

void ConnectionStream::wipeHead() {
  secureWipe(rawHead_.data(), rawHead_.capacity());
  rawHead_.clear();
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
  if (req.has_header("Transfer-Encoding")) {
    if (!equalsIgnoringCase(trimSpaces(req.get_header_value("Transfer-Encoding")), "chunked")) {
      return BodyRead::Invalid;
    }
    return readChunked(limit, out);
  }
  if (!req.has_header("Content-Length")) return BodyRead::Ok;
  const std::string header = req.get_header_value("Content-Length");
  const std::string_view text = trimSpaces(header);
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return BodyRead::Invalid;
  }
  const std::uint64_t n = std::stoull(std::string(text));
  if (n > limit) return BodyRead::TooLarge;
  out.resize(static_cast<std::size_t>(n));
  return readExact(out.data(), out.size()) ? BodyRead::Ok : BodyRead::Invalid;
}

// Hex size lines (extensions after ";" ignored), each chunk followed by
// CR LF, then a zero size and trailer lines up to an empty line.
BodyRead ConnectionStream::readChunked(std::size_t limit, SecretBuffer& out) {
  constexpr std::size_t kMaxLine = 4096;
  while (true) {
    const auto line = readLine(kMaxLine);
    if (!line) return BodyRead::Invalid;
    std::string_view size = trimSpaces(*line);
    size = trimSpaces(size.substr(0, size.find(';')));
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
        if (trimSpaces(*trailer).empty()) return BodyRead::Ok;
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
