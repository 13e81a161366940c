/*
 * Sends blocking HTTP/1.1 POST requests over plain TCP and, on top of them, JSON-RPC 2.0 calls. A
 * URL is split into host, port and target; opening resolves and connects, and a post then writes
 * one request and reads one answer. Both steps start asynchronous operations and run a private
 * io_context on the calling thread until their handlers are done, with a deadline cutting them
 * short. A connection can serve several posts in turn or be opened for a single one, and JSON-RPC
 * calls take either way through the same code. Once an exchange fails, or either end declines to
 * keep the connection, it is marked spent and refuses further posts.
 */
#include "platform/jsonrpc/http_client.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <poll.h>

#include "platform/secure.hpp"

namespace platform::jsonrpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

platform::Result<HttpUrl, HttpUrlError> parse_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || url.substr(0, kScheme.size()) != kScheme)
    return platform::err(HttpUrlError(http_url_error::SchemeNotHttp{}));
  std::string_view rest = url.substr(kScheme.size());
  HttpUrl out;
  const auto slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes all that is left.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) out.target = std::string(rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return platform::err(HttpUrlError(http_url_error::UserInfo{}));
  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return platform::err(HttpUrlError(http_url_error::UnterminatedIpv6Host{}));
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return platform::err(HttpUrlError(http_url_error::AfterIpv6Host{}));
      port = after.substr(1);
    }
  } else {
    // The last colon starts the port. With no colon, substr(0, npos) makes the whole authority the
    // host and the port stays empty.
    const auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return platform::err(HttpUrlError(http_url_error::NoHost{}));
  // The host is copied into the Host header later, so a space, line break or other control
  // character must not get through.
  for (const char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return platform::err(HttpUrlError(http_url_error::InvalidHost{}));
  // Covers both "host" and "host:", since an empty port text looks the same in either case.
  if (port.empty()) {
    out.port = "80";
  } else {
    // from_chars takes no sign or leading space for an unsigned value, and the end pointer must
    // reach the last character. So "80x", "+80", "0" and "65536" are all refused, while the
    // accepted text is kept as it was written.
    unsigned value = 0;
    const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535)
      return platform::err(HttpUrlError(http_url_error::InvalidPort{std::string(port)}));
    out.port = std::string(port);
  }
  out.host = std::string(host);
  return out;
}

namespace {

// Turns a Boost error into the caller's kind, except for two causes that matter more than the
// stage they struck in. An aborted operation counts as a time-out because the resolve timer in
// open() works by cancelling the resolver.
HttpClientError error_of(HttpClientError::Kind kind, std::string_view what, const beast::error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::operation_aborted)
    return HttpClientError{HttpClientError::Kind::Timeout, "request timed out"};
  if (ec == http::error::body_limit)
    return HttpClientError{HttpClientError::Kind::BodyTooLarge, "response body exceeds the size limit"};
  return HttpClientError{kind, std::string(what) + ": " + ec.message()};
}

using Deadline = std::chrono::steady_clock::time_point;

// Clamped at zero, so a deadline that has already passed gives a timer that expires at once rather
// than a negative duration.
std::chrono::steady_clock::duration left_until(Deadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return left > std::chrono::steady_clock::duration::zero() ? left : std::chrono::steady_clock::duration::zero();
}

}  // namespace

struct HttpConnection::Impl {
  // Declared before the stream, which is built on it and must be destroyed before it.
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;  // bytes read past an answer (none from a well-behaved server)
  std::string host_header;
  // Set by close() and not cleared again: a spent connection cannot be revived, so a new one has
  // to be opened.
  bool spent = false;

  // Errors are dropped because the peer may have closed first, in which case the shutdown fails
  // and there is nothing left to do. A second call is harmless for the same reason.
  void close() {
    spent = true;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
  }

  // Resolves, then connects, with one run() of the io_context for each. The handlers capture
  // locals by reference, which holds because run() returns only after they have finished.
  static platform::Result<std::unique_ptr<Impl>, HttpClientError> open(const HttpUrl& url, Deadline deadline) {
    auto impl = std::make_unique<Impl>();
    asio::io_context& io = impl->io;
    tcp::resolver resolver(io);
    std::optional<HttpClientError> failure;
    // Resolving has no time-out of its own: a timer cancels it.
    asio::steady_timer resolve_timer(io);
    tcp::resolver::results_type endpoints;
    resolve_timer.expires_after(left_until(deadline));
    // Cancelling the timer also calls this handler, but with an error set, so only a real expiry
    // cancels the resolver.
    resolve_timer.async_wait([&](const beast::error_code& ec) {
      if (!ec) resolver.cancel();
    });
    resolver.async_resolve(url.host, url.port, [&](const beast::error_code& ec, tcp::resolver::results_type results) {
      // Without this, run() would go on waiting for the timer until the deadline even though the
      // name is resolved.
      resolve_timer.cancel();
      if (ec) {
        failure = error_of(HttpClientError::Kind::Resolve, "resolving host", ec);
        return;
      }
      endpoints = std::move(results);
    });
    io.run();
    if (failure) return platform::err(*failure);
    // An io_context that ran out of work is stopped, and a further run() would return at once
    // without this.
    io.restart();
    impl->stream.expires_after(left_until(deadline));
    // Tries the resolved endpoints in turn until one connects, under the expiry set just above.
    impl->stream.async_connect(endpoints, [&](const beast::error_code& ec, const tcp::endpoint&) {
      if (ec) failure = error_of(HttpClientError::Kind::Connect, "connecting", ec);
    });
    io.run();
    io.restart();
    if (failure) return platform::err(*failure);
    // Only an IPv6 literal has a colon in the host, as the parser has cut off the port and the
    // brackets. The Host header needs the brackets back: "::1" and "80" become "[::1]:80".
    const bool v6 = url.host.find(':') != std::string::npos;
    impl->host_header = (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port;
    return impl;
  }

  // Chains three operations, each started from the handler of the one before: write, read the
  // header, read the body. A failed step starts nothing further, so run() runs out of work and
  // returns with the failure recorded.
  platform::Result<HttpClientResponse, HttpClientError> post(const HttpClientRequest& request, Deadline deadline,
                                                             bool keep_alive) {
    if (spent) return platform::err(HttpClientError{HttpClientError::Kind::Write, "sending request: connection closed"});
    http::request<http::string_body> req{http::verb::post, request.url.target, 11};
    req.set(http::field::host, host_header);
    req.set(http::field::content_type, request.content_type);
    // set() replaces a field of the same name, so a caller's header overrides the two above, and
    // of a repeated name the last one stays.
    for (const auto& [name, value] : request.headers) req.set(name, value);
    req.body() = request.body;
    // Derives Content-Length from the body, so it has to follow the assignment of the body.
    req.prepare_payload();
    req.keep_alive(keep_alive);

    http::response_parser<http::string_body> parser;
    parser.body_limit(request.max_response_body);
    parser.header_limit(64 * 1024);

    std::optional<HttpClientError> failure;
    // Set anew before each step from the same deadline, so the steps share one allowance: if
    // writing takes 3 of 10 seconds, reading the header has 7 left.
    stream.expires_after(left_until(deadline));
    http::async_write(stream, req, [&](const beast::error_code& wec, std::size_t) {
      if (wec) {
        failure = error_of(HttpClientError::Kind::Write, "sending request", wec);
        return;
      }
      stream.expires_after(left_until(deadline));
      // The header is read on its own so that the declared length can be checked before any more
      // of the body is fetched.
      http::async_read_header(stream, buffer, parser, [&](const beast::error_code& hec, std::size_t) {
        if (hec) {
          failure = error_of(HttpClientError::Kind::Read, "reading response", hec);
          return;
        }
        // Boost 1.74 skips the body limit for a declared Content-Length; check it here.
        if (const auto length = parser.content_length(); length && *length > request.max_response_body) {
          failure = HttpClientError{HttpClientError::Kind::BodyTooLarge, "response body exceeds the size limit"};
          return;
        }
        stream.expires_after(left_until(deadline));
        http::async_read(stream, buffer, parser, [&](const beast::error_code& rec, std::size_t) {
          if (rec) failure = error_of(HttpClientError::Kind::Read, "reading response", rec);
        });
      });
    });
    io.run();
    io.restart();
    // After a broken exchange, part of an answer may still be on its way and would be taken for
    // the reply to the next request.
    if (failure) {
      close();
      return platform::err(*failure);
    }
    stream.expires_never();
    // Keeping the connection needs both ends: the caller's wish, and an answer whose version and
    // Connection header allow it.
    if (!keep_alive || !parser.get().keep_alive()) close();
    HttpClientResponse out;
    // The status is passed on without judgement: an answer of 500 is still a success at this
    // level.
    out.status = parser.get().result_int();
    out.body = std::move(parser.get().body());
    return out;
  }
};

HttpConnection::HttpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpConnection::~HttpConnection() {
  if (impl_ && impl_->stream.socket().is_open()) impl_->close();
}

platform::Result<std::unique_ptr<HttpConnection>, HttpClientError> HttpConnection::open(const HttpUrl& url,
                                                                                       std::chrono::milliseconds timeout) {
  auto impl = Impl::open(url, std::chrono::steady_clock::now() + timeout);
  if (!impl.ok()) return platform::err(std::move(impl).error());
  return std::unique_ptr<HttpConnection>(new HttpConnection(std::move(impl).value()));
}

// Each post gets a deadline of its own, counted from now; the time spent on opening is not charged
// to it.
platform::Result<HttpClientResponse, HttpClientError> HttpConnection::post(const HttpClientRequest& request) {
  return impl_->post(request, std::chrono::steady_clock::now() + request.timeout, true);
}

void HttpConnection::close() { impl_->close(); }

bool HttpConnection::reusable() const {
  // Bytes left in the buffer would be read as the start of the next answer.
  if (impl_->spent || !impl_->stream.socket().is_open() || impl_->buffer.size() != 0) return false;
  // Between answers a server sends nothing: anything readable is its close (or a stray byte), either way
  // the end of this connection.
  pollfd p{impl_->stream.socket().native_handle(), POLLIN | POLLRDHUP, 0};
  // With a zero time-out poll only looks and does not wait. 0 means a quiet socket; 1 (readable or
  // hung up) and -1 (poll failed) both count as not reusable.
  return ::poll(&p, 1, 0) == 0;
}

// One deadline covers opening and posting, so a slow connect leaves less time for the exchange.
platform::Result<HttpClientResponse, HttpClientError> http_post(const HttpClientRequest& request) {
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  auto impl = HttpConnection::Impl::open(request.url, deadline);
  if (!impl.ok()) return platform::err(std::move(impl).error());
  return impl.value()->post(request, deadline, false);
}

namespace {

// Shared by all calls in the process. Relaxed order is enough, as the numbers only have to differ
// and guard no other data.
std::atomic<std::uint64_t> next_request_id{1};

JsonRpcCallError invalid_response(std::string why) {
  JsonRpcCallError e;
  e.kind = JsonRpcCallError::Kind::InvalidResponse;
  e.message = "invalid JSON-RPC response: " + std::move(why);
  return e;
}

}  // namespace

namespace {

// Posts over the given connection, or over a new one for this call when it is null. The answer is
// judged in a fixed order: transport, JSON shape, error member, HTTP status, result, id.
platform::Result<json::JsonValue, JsonRpcCallError> call_over(HttpConnection* connection,
                                                              const JsonRpcClientSettings& settings,
                                                              std::string_view method, std::string_view params_json) {
  const std::uint64_t id = next_request_id.fetch_add(1, std::memory_order_relaxed);
  json::JsonWriter w;
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("id");
  w.uint(id);
  w.key("method");
  w.string(method);
  w.key("params");
  // Inserted as it stands, so params_json must already be valid JSON text.
  w.raw(params_json);
  w.end_object();
  std::string body = std::move(w).take();
  if (body.size() > settings.max_request_body) {
    JsonRpcCallError e;
    e.kind = JsonRpcCallError::Kind::RequestTooLarge;
    e.message = "request body of " + std::to_string(body.size()) + " bytes exceeds the limit";
    return platform::err(std::move(e));
  }

  HttpClientRequest req;
  req.url = settings.url;
  req.headers = settings.headers;
  req.body = std::move(body);
  req.timeout = settings.timeout;
  req.max_response_body = settings.max_response_body;
  auto answer = connection != nullptr ? connection->post(req) : http_post(req);
  // Header values may be credentials: this copy goes now, wiped.
  for (auto& [name, value] : req.headers) platform::secure_wipe(value.data(), value.size());
  if (!answer.ok()) {
    JsonRpcCallError e;
    e.kind = JsonRpcCallError::Kind::Transport;
    e.transport = answer.error().kind;
    e.message = answer.error().message;
    return platform::err(std::move(e));
  }
  const auto& response = answer.value();
  // Parsed before the status is looked at, because a server may send a JSON-RPC error object along
  // with a status such as 500, and that says more than the number does.
  auto parsed = json::parse_json(response.body);
  if (!parsed.ok() || parsed.value().kind != json::JsonValue::Kind::Object) {
    if (response.status != 200) {
      JsonRpcCallError e;
      e.kind = JsonRpcCallError::Kind::HttpStatus;
      e.http_status = response.status;
      e.message = "HTTP status " + std::to_string(response.status);
      return platform::err(std::move(e));
    }
    return platform::err(invalid_response(parsed.ok() ? "not an object" : parsed.error().message()));
  }
  const json::JsonValue& object = parsed.value();
  // An error member of null means no error, as JSON-RPC 1.0 answers carry both members.
  if (const auto* error = object.find("error"); error != nullptr && !error->is_null()) {
    json::JsonWriter ew;
    // read_error_object takes text, so the parsed member is written out again for it.
    ew.value(*error);
    auto rpc = read_error_object(ew.str());
    if (!rpc.ok()) return platform::err(invalid_response("malformed error object: " + rpc.error().message()));
    JsonRpcCallError e;
    e.kind = JsonRpcCallError::Kind::Rpc;
    e.http_status = response.status;
    e.message = "JSON-RPC error " + std::to_string(rpc.value().code) + ": " + rpc.value().message;
    e.rpc = std::move(rpc).value();
    return platform::err(std::move(e));
  }
  if (response.status != 200) {
    JsonRpcCallError e;
    e.kind = JsonRpcCallError::Kind::HttpStatus;
    e.http_status = response.status;
    e.message = "HTTP status " + std::to_string(response.status);
    return platform::err(std::move(e));
  }
  const auto* result = object.find("result");
  if (result == nullptr) return platform::err(invalid_response("no result member"));
  const auto* got_id = object.find("id");
  // The id must come back as the same unsigned number: for request 7, the string "7" does not
  // match.
  if (got_id == nullptr || got_id->kind != json::JsonValue::Kind::UInt || got_id->uint != id)
    return platform::err(invalid_response("response id does not match the request"));
  return *result;
}

}  // namespace

platform::Result<json::JsonValue, JsonRpcCallError> json_rpc_call(const JsonRpcClientSettings& settings,
                                                                  std::string_view method,
                                                                  std::string_view params_json) {
  return call_over(nullptr, settings, method, params_json);
}

// Errors of kind Rpc and HttpStatus come from a complete answer, so they do not close the
// connection here; after a transport error the post has already closed it.
platform::Result<json::JsonValue, JsonRpcCallError> json_rpc_call(HttpConnection& connection,
                                                                  const JsonRpcClientSettings& settings,
                                                                  std::string_view method,
                                                                  std::string_view params_json) {
  auto r = call_over(&connection, settings, method, params_json);
  // An answer that is not this call's leaves the two ends out of step.
  if (!r.ok() && r.error().kind == JsonRpcCallError::Kind::InvalidResponse) connection.close();
  return r;
}

}  // namespace platform::jsonrpc
