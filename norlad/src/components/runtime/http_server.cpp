#include "components/runtime/http_server.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "platform/panic.hpp"

namespace norlad::components::runtime {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint to_endpoint(const config::SocketAddr& a) {
  if (a.is_v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.ip.begin(), a.ip.end(), b.begin());
    return {asio::ip::address_v6(b, a.scope_id), a.port};
  }
  return {asio::ip::address_v4({a.ip[0], a.ip[1], a.ip[2], a.ip[3]}), a.port};
}

config::SocketAddr from_endpoint(const tcp::endpoint& e) {
  config::SocketAddr a;
  a.port = e.port();
  if (e.address().is_v6()) {
    a.is_v6 = true;
    const auto v6 = e.address().to_v6();
    const auto b = v6.to_bytes();
    std::copy(b.begin(), b.end(), a.ip.begin());
    a.scope_id = static_cast<std::uint32_t>(v6.scope_id());
  } else {
    const auto b = e.address().to_v4().to_bytes();
    std::copy(b.begin(), b.end(), a.ip.begin());
  }
  return a;
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(Handler h, HttpServerLimits l) : handler(std::move(h)), limits(l), acceptor(io) {}

  asio::io_context io;
  Handler handler;
  HttpServerLimits limits;
  tcp::acceptor acceptor;
  std::thread thread;
  std::atomic<std::size_t> served{0};
  std::size_t active = 0;           // I/O thread only
  std::size_t window_count = 0;     // I/O thread only
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  std::set<std::shared_ptr<beast::tcp_stream>> streams;  // I/O thread only; closed on stop
  std::once_flag stopped;
  tcp::endpoint bound;

  void accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) self->admit(std::move(socket));
      // Accept errors (out of descriptors, a reset before accept) are passed over: keep accepting.
      self->accept();
    });
  }

  void admit(tcp::socket socket) {
    if (active >= limits.max_connections) return;  // dropped: closed without a response
    if (window_count < limits.window_connections) {
      ++window_count;
    } else if (std::chrono::steady_clock::now() - window_start > limits.window) {
      window_count = 0;
      window_start = std::chrono::steady_clock::now();
    } else {
      return;
    }
    ++active;
    served.fetch_add(1, std::memory_order_relaxed);
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    streams.insert(stream);
    read(stream, std::make_shared<beast::flat_buffer>());
  }

  void finish(const std::shared_ptr<beast::tcp_stream>& stream) {
    if (streams.erase(stream) == 0) return;
    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream->socket().close(ignored);
    --active;
  }

  void read(std::shared_ptr<beast::tcp_stream> stream, std::shared_ptr<beast::flat_buffer> buffer) {
    auto parser = std::make_shared<http::request_parser<http::string_body>>();
    parser->body_limit(limits.max_body);
    parser->header_limit(16 * 1024);
    stream->expires_after(limits.read_timeout);
    http::async_read(*stream, *buffer, *parser,
                     [self = shared_from_this(), stream, buffer, parser](beast::error_code ec, std::size_t) {
                       // Malformed requests, time-outs and disconnects all end the connection silently.
                       if (ec) return self->finish(stream);
                       self->respond(stream, buffer, parser->release());
                     });
  }

  void respond(std::shared_ptr<beast::tcp_stream> stream, std::shared_ptr<beast::flat_buffer> buffer,
               http::request<http::string_body> req) {
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.body = std::move(req.body());
    HttpResponse out;
    try {
      out = handler(r);
    } catch (const platform::Panic&) {  // answered like the RPC server: this request only
      out = text_response(500, "internal error");
    } catch (const std::exception&) {
      out = text_response(500, "internal error");
    }
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(req.version());
    res->result(static_cast<http::status>(out.status));
    res->set(http::field::content_type, out.content_type);
    res->content_length(out.body.size());
    const bool head = req.method() == http::verb::head;
    if (!head) res->body() = std::move(out.body);
    res->keep_alive(req.keep_alive());
    const bool keep = req.keep_alive();
    stream->expires_after(limits.read_timeout);
    auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
    auto on_written = [self = shared_from_this(), stream, buffer, res, sr, keep](beast::error_code ec, std::size_t) {
      if (ec || !keep) return self->finish(stream);
      self->read(stream, buffer);
    };
    // A HEAD answer carries the length of the body it leaves out.
    if (head) {
      http::async_write_header(*stream, *sr, std::move(on_written));
    } else {
      http::async_write(*stream, *sr, std::move(on_written));
    }
  }

  void shutdown() {
    std::call_once(stopped, [this] {
      asio::post(io, [self = shared_from_this()] {
        beast::error_code ignored;
        self->acceptor.close(ignored);
        auto all = self->streams;
        for (const auto& s : all) self->finish(s);
      });
      if (thread.joinable()) thread.join();
      // Handlers queued after the close still hold references; run them out so nothing is left behind.
      io.restart();
      io.poll();
    });
  }
};

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

platform::Result<std::unique_ptr<HttpServer>, std::string> HttpServer::start(const config::SocketAddr& addr,
                                                                            Handler handler,
                                                                            HttpServerLimits limits) {
  auto impl = std::make_shared<Impl>(std::move(handler), limits);
  beast::error_code ec;
  const tcp::endpoint ep = to_endpoint(addr);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->bound = impl->acceptor.local_endpoint(ec);
  if (ec) return platform::err(ec.message());
  impl->accept();
  impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() { impl_->shutdown(); }

config::SocketAddr HttpServer::local_addr() const { return from_endpoint(impl_->bound); }

std::size_t HttpServer::served_connections() const { return impl_->served.load(std::memory_order_relaxed); }

}  // namespace norlad::components::runtime
