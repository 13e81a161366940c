#pragma once
// The node's plain-text probes and pages (health, metrics, log filter) on the shared HTTP server of
// platform/jsonrpc (the one the JSON-RPC server runs on). Handlers run on a few worker threads and must be
// quick (they answer from published values). Connections are capped and counted per window so a flood of
// sockets bounds the work it can cause.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "norlad/config/values.hpp"
#include "platform/jsonrpc/http_bind_error.hpp"
#include "platform/result.hpp"

namespace norlad::components::runtime {

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // request target, query included
  std::string body;
  // The target's path: everything before '?'.
  std::string path() const { return target.substr(0, target.find('?')); }
};

struct HttpResponse {
  unsigned status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
};

// A text response as every probe answers: the status, the content type and a Content-Length of the body.
inline HttpResponse text_response(unsigned status, std::string body) { return HttpResponse{status, std::move(body)}; }

struct HttpServerLimits {
  std::size_t max_connections = 32;           // served at once; more are closed without a response
  std::size_t window_connections = 10'000;    // accepted per counting window
  std::chrono::milliseconds window{5'000};    // the counting window
  std::chrono::milliseconds read_timeout{5'000};  // to read one request's head, and between requests
  std::size_t max_body = 64 * 1024;
};

class HttpServer {
 public:
  static constexpr std::size_t kProbeWorkers = 2;
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Binds and starts serving. The error is the shared transport's, naming the step of the bind that failed.
  [[nodiscard]] static platform::Result<std::unique_ptr<HttpServer>, platform::jsonrpc::HttpBindError> start(
      const config::SocketAddr& addr, Handler handler, HttpServerLimits limits = {});

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();  // stops

  // The bound address (port 0 resolved).
  config::SocketAddr local_addr() const;
  // Connections served since start (closed-at-once ones not counted).
  std::size_t served_connections() const;
  // Closes the listener and every connection and joins the I/O thread. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace norlad::components::runtime
