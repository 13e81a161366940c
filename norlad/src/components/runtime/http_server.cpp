#include "components/runtime/http_server.hpp"

#include "platform/jsonrpc/http_server.hpp"

namespace norlad::components::runtime {

namespace pj = platform::jsonrpc;

namespace {

pj::Endpoint to_endpoint(const config::SocketAddr& a) { return pj::Endpoint{a.is_v6, a.ip, a.port, a.scope_id}; }

config::SocketAddr from_endpoint(const pj::Endpoint& e) {
  config::SocketAddr a;
  a.is_v6 = e.is_v6;
  a.ip = e.ip;
  a.port = e.port;
  a.scope_id = e.scope_id;
  return a;
}

// The probes' handler on the shared transport.
class ProbeHandler final : public pj::HttpHandler {
 public:
  explicit ProbeHandler(HttpServer::Handler h) : handler_(std::move(h)) {}
  pj::HttpAnswer handle(const pj::HttpRequest& request) const override {
    HttpRequest r;
    r.method = request.method;
    r.target = request.target;
    r.body = request.body;
    HttpResponse out = handler_(r);
    return pj::HttpAnswer{out.status, std::move(out.content_type), std::move(out.body), {}, false};
  }

 private:
  HttpServer::Handler handler_;
};

}  // namespace

struct HttpServer::Impl {
  std::unique_ptr<pj::HttpServer> server;
};

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

platform::Result<std::unique_ptr<HttpServer>, pj::HttpBindError> HttpServer::start(const config::SocketAddr& addr,
                                                                                   Handler handler,
                                                                                   HttpServerLimits limits) {
  pj::HttpServerSettings s;
  s.listen_addr = to_endpoint(addr);
  s.max_connections = limits.max_connections;  // more are closed without a response (no busy answer)
  s.window_connections = limits.window_connections;
  s.window = limits.window;
  s.head_timeout = limits.read_timeout;
  s.idle_timeout = limits.read_timeout;
  s.max_body = limits.max_body;
  s.worker_threads = kProbeWorkers;
  s.log_target = "norlad::components::runtime::http_server";
  auto server = pj::HttpServer::bind(s, std::make_shared<const ProbeHandler>(std::move(handler)));
  if (!server.ok()) return platform::err(std::move(server).error());
  auto impl = std::make_shared<Impl>();
  impl->server = std::move(server).value();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() { impl_->server->stop(); }

config::SocketAddr HttpServer::local_addr() const { return from_endpoint(impl_->server->local_addr()); }

std::size_t HttpServer::served_connections() const { return impl_->server->served_connections(); }

}  // namespace norlad::components::runtime
