#pragma once
// One HTTP/1.1 server for every endpoint that speaks plain HTTP (the JSON-RPC interface, health probes, pages):
// one I/O thread runs the sockets, request handlers run on a worker pool started as concurrency demands.
//
// A connection is first pending: it must deliver a request head within `head_timeout` of being accepted (and
// of the first byte of each later request), and pending connections beyond `max_pending` push out the oldest
// one. A connection is admitted, and takes one of `max_connections` slots for the rest of its life, only when
// the handler lets a request head through (after authorisation, where there is one). So connections that
// never finish a head, or never authenticate, cannot hold the slots that admitted clients need. Between the
// requests of an admitted connection the wait is `idle_timeout`. A request body must arrive whole within
// `body_timeout` of its head; and while it is still arriving its slot is not safe: when every slot is taken,
// a new request takes the slot of the oldest connection still reading a body (that connection is closed),
// so slow bodies cannot lock new clients out. Only requests being handled and idle connections count
// against the limit for good.
//
// Request bodies count against `max_body_total` from their head until their request is answered, so a
// burst of large bodies holds a bounded amount of memory. A connection turned away for the server's limits
// hears why (`busy_answer`, `overload_answer`) where those are set, and whatever the client still sends
// after such an answer is read and dropped for a while before the close, so that it reads the answer
// instead of a reset.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <array>

#include "platform/jsonrpc/http_bind_error.hpp"
#include "platform/jsonrpc/http_compat.hpp"
#include "platform/result.hpp"

namespace platform::jsonrpc {

// An IP address and port.
struct Endpoint {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> ip{};  // IPv4: the first 4 bytes
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;

  static Endpoint loopback_v4(std::uint16_t port) { return Endpoint{false, {127, 0, 0, 1}, port, 0}; }
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct HttpRequest {
  std::string method;  // as sent, e.g. "POST"
  std::string target;  // query included
  std::optional<std::string> content_type;
  std::optional<std::string> authorization;
  std::optional<std::string> content_encoding;
  std::string body;  // empty in the head handed to `admit`
  // Requested once the client has closed its connection while the request is being handled (a client
  // that pipelines its next request is not watched), or once a stop of the server cuts the request off.
  std::stop_token client_gone;
  // The target's path: everything before '?'.
  std::string path() const { return target.substr(0, target.find('?')); }
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // On the I/O thread once a head is in, before any of the body is read: an answer refuses the request
  // (it is sent, and the connection stays pending); none admits it.
  virtual std::optional<HttpAnswer> admit(const HttpRequest& head) const {
    (void)head;
    return std::nullopt;
  }
  // On a worker thread with the whole request. May block.
  virtual HttpAnswer handle(const HttpRequest& request) const = 0;
};

struct HttpServerSettings {
  Endpoint listen_addr;
  // Admitted connections served at once. A further request that would be admitted gets `busy_answer`
  // (none: the connection is closed without an answer).
  std::size_t max_connections = 100;
  std::optional<HttpAnswer> busy_answer;
  // Connections not yet admitted; beyond this the oldest of them is closed. 0: 4 times max_connections.
  std::size_t max_pending = 0;
  // Connections accepted per counting window, the rest closed at once; 0: no window.
  std::size_t window_connections = 0;
  std::chrono::milliseconds window{5'000};
  // From accept, or from a request's first byte, to the end of its head.
  std::chrono::milliseconds head_timeout{5'000};
  // From the end of a head to the end of its body.
  std::chrono::milliseconds body_timeout{30'000};
  // An admitted connection that sends nothing for this long is closed.
  std::chrono::milliseconds idle_timeout{120'000};
  std::size_t max_body = MAX_REQUEST_BODY_BYTES;
  // Bytes of request bodies held at once over all connections: declared lengths, a body of undeclared
  // length (chunked) counting as max_body. A request that would pass it while other bodies are held gets
  // `overload_answer` before its body is read; a lone request is always taken.
  std::size_t max_body_total = MAX_REQUEST_BODIES_TOTAL_BYTES;
  // The answer to a connection turned away for a limit other than max_connections: max_body_total, or
  // pushed out (pending beyond max_pending, or reading a body when a new request needs its slot). None:
  // such a connection is closed without an answer.
  std::optional<HttpAnswer> overload_answer;
  // The answer to a body over max_body (none: body_too_large_answer); the connection ends after it.
  std::optional<HttpAnswer> too_large_answer;
  std::size_t max_header = 16 * 1024;
  // How long stop() lets the requests being handled finish and their answers be written; those still
  // running then are cut off (their connections closed, their request tokens asked to stop).
  std::chrono::milliseconds stop_timeout{5'000};
  // Most threads handling requests; 0: max_connections.
  std::size_t worker_threads = 0;
  std::string log_target = "platform::jsonrpc::http";
};

// A bound, running server. The engine stays in the source file.
class HttpServer {
 public:
  // The error names the step that failed, with the system's text for it.
  [[nodiscard]] static platform::Result<std::unique_ptr<HttpServer>, HttpBindError> bind(
      const HttpServerSettings& settings, std::shared_ptr<const HttpHandler> handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound address (port 0 resolved).
  Endpoint local_addr() const;
  // Connections admitted since start.
  std::size_t served_connections() const;
  // Closes the listener (new connections are refused) and every connection idle or still reading its
  // request; the requests being handled finish and their answers are written, with the connection closed
  // after, for at most `stop_timeout`. What is still running then is cut off: its connection is closed and
  // its handler's thread is joined when the server is destroyed. Idempotent; a call while another thread
  // stops the server waits for that stop. Not to be called from a handler or `admit` (it joins the
  // threads that run them).
  void stop();
  // Blocks until the server has stopped (stop() has returned), or the token asks to stop waiting.
  void wait(std::stop_token stop);

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::jsonrpc
