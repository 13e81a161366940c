#pragma once
// A raw-socket HTTP client for the endpoint tests: sends bytes as given and reads the whole answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace norlad_test {

// A connected socket to 127.0.0.1:port, closed on destruction.
class RawConn {
 public:
  explicit RawConn(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ended_ = "no connection to port " + std::to_string(port) + ": " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Why the connection or the last read ended: the connection refused, closed or failed, or a read's
  // silence. A wait that a signal interrupted is taken up again, not counted as the end.
  const std::string& ended() const { return ended_; }
  // True when the last read ended because `timeout_ms` passed without data.
  bool went_silent() const { return silent_; }
  void send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // Reads until the peer closes or `timeout_ms` passes without data.
  std::string read_all(int timeout_ms = 2000) {
    std::string out;
    char buf[4096];
    silent_ = false;
    for (;;) {
      if (!wait_readable(timeout_ms)) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) ended_ = "the peer closed the connection";
      if (n < 0) ended_ = std::string("the connection failed: ") + std::strerror(errno);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads one response with a Content-Length (keep-alive connections).
  std::string read_response(int timeout_ms = 2000) {
    std::string out;
    char buf[4096];
    for (;;) {
      auto end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto cl = out.find("Content-Length: ");
        std::size_t len = cl == std::string::npos ? 0 : std::stoul(out.substr(cl + 16));
        if (out.size() >= end + 4 + len) return out;
      }
      if (!wait_readable(timeout_ms)) return out;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  // Waits up to `timeout_ms` for data or the peer's end; false (and `silent_`) when none came in time.
  bool wait_readable(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      if (r > 0) return true;
      if ((r < 0 && errno == EINTR) || (r == 0 && std::chrono::steady_clock::now() < until)) continue;
      if (r < 0) {
        ended_ = std::string("the wait for data failed: ") + std::strerror(errno);
        return false;
      }
      ended_ = "no data within " + std::to_string(timeout_ms) + " ms";
      silent_ = true;
      return false;
    }
  }

  int fd_ = -1;
  std::string ended_;
  bool silent_ = false;
};

struct Reply {
  int status = 0;
  std::string headers;
  std::string body;
};

inline std::optional<Reply> parse_reply(const std::string& raw) {
  auto end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return std::nullopt;
  Reply r;
  r.status = std::stoi(raw.substr(9, 3));
  r.headers = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  return r;
}

// One request on a fresh connection with "Connection: close".
inline std::optional<Reply> request(std::uint16_t port, const std::string& method, const std::string& target,
                                    const std::string& body = {}) {
  RawConn c(port);
  if (!c.ok()) return std::nullopt;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  c.send(req);
  return parse_reply(c.read_all());
}

}  // namespace norlad_test
