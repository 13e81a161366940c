#include "norla_rpc/server/server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace norla_rpc::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using norlad::config::SocketAddr;

// ---- the request pipeline ----

RpcHttpService::RpcHttpService(RpcAuth auth, CallHandler calls, EnvelopeLimits limits)
    : auth_(std::move(auth)), calls_(std::move(calls)), limits_(limits) {}

std::optional<HttpAnswer> RpcHttpService::authorize(std::optional<std::string_view> authorization) const {
  if (auth_.kind() == RpcAuth::Kind::Disabled) return std::nullopt;
  if (authorization && check_authorization(auth_, *authorization)) return std::nullopt;
  return unauthorized_answer();
}

namespace {

HttpAnswer text_answer(unsigned status, std::string body) { return HttpAnswer{status, "text/plain", std::move(body), {}, false}; }

HttpAnswer json_answer(unsigned status, std::string body) {
  return HttpAnswer{status, kJsonContentType, std::move(body), {}, false};
}

char first_non_ws(std::string_view body) {
  for (char c : body)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  return 0;
}

}  // namespace

HttpAnswer RpcHttpService::handle(std::string_view method, std::optional<std::string_view> content_type,
                                  std::string_view body) const {
  // The HTTP layer: content type, then the dialect.
  const auto fixed = fixed_content_type(content_type);
  const std::string_view type = fixed ? std::string_view(*fixed) : *content_type;
  const RewrittenRequest request = rewrite_request_body(body);
  const std::string_view forwarded = request.body ? std::string_view(*request.body) : body;

  // The framework's HTTP checks.
  if (method != "POST") return text_answer(405, "Used HTTP Method is not allowed. POST is required\n");
  if (!is_json_content_type(type))
    return text_answer(415, "Supplied content type is not allowed. Content-Type: application/json is required\n");
  const char first = first_non_ws(forwarded);
  if (first != '{' && first != '[')
    return json_answer(400, write_error_response(RequestId::null(), ErrorObject::of(error_code::kParseError)));

  auto response = handle_body(forwarded, calls_, limits_);
  if (!response) return json_answer(200, {});  // notifications only
  if (request.dialect == JsonRpcDialect::V1 || request.dialect == JsonRpcDialect::NoVersion)
    return json_answer(200, rewrite_response_body(*response, request.dialect));
  return json_answer(200, std::move(*response));
}

// ---- transport ----

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;

tcp::endpoint to_endpoint(const SocketAddr& a) {
  if (a.is_v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.ip.begin(), a.ip.end(), b.begin());
    return {asio::ip::address_v6(b, a.scope_id), a.port};
  }
  return {asio::ip::address_v4({a.ip[0], a.ip[1], a.ip[2], a.ip[3]}), a.port};
}

SocketAddr from_endpoint(const tcp::endpoint& e) {
  SocketAddr a;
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

bool is_http_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Threads for request bodies, started as concurrency demands up to a cap and kept afterwards. With the cap
// at the connection limit no request waits behind another (a long poll, say): each connection has at most
// one request in progress.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads) : max_(std::max<std::size_t>(max_threads, 1)) {}
  ~WorkerPool() { stop(); }

  void submit(std::function<void()> task) {
    std::lock_guard lock(m_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_ && threads_.size() < max_) {
      threads_.emplace_back([this] { run(); });
    } else {
      cv_.notify_one();
    }
  }

  // Tasks in progress finish; queued ones are dropped.
  void stop() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      dropped.swap(queue_);
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

  std::size_t threads() const {
    std::lock_guard lock(m_);
    return threads_.size();
  }

 private:
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const std::size_t max_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Runs `fn` on the pool and resumes the awaiting coroutine on its own executor with the answer.
template <class Fn, class Token>
auto async_on_pool(WorkerPool& pool, Fn fn, Token&& token) {
  return asio::async_initiate<Token, void(HttpAnswer)>(
      [&pool](auto handler, Fn f) {
        auto home = asio::get_associated_executor(handler);
        // std::function needs a copyable target; the completion handler is move-only.
        auto shared = std::make_shared<std::pair<Fn, decltype(handler)>>(std::move(f), std::move(handler));
        pool.submit([shared, home]() mutable {
          HttpAnswer answer = shared->first();
          asio::post(home, [shared, answer = std::move(answer)]() mutable {
            std::move(shared->second)(std::move(answer));
          });
        });
      },
      token, std::move(fn));
}

}  // namespace

struct JsonRpcServer::Impl {
  Impl(ServerSettings s, std::shared_ptr<const RpcHttpService> svc, std::size_t workers_count)
      : settings(std::move(s)), service(std::move(svc)), acceptor(io), workers(workers_count) {}

  // Declared before the I/O context: coroutine frames destroyed with it still count down here.
  ServerSettings settings;
  std::shared_ptr<const RpcHttpService> service;
  std::atomic<std::size_t> active{0};
  std::atomic<std::size_t> refused{0};
  tcp::endpoint bound;
  std::mutex m;
  std::condition_variable_any cv;
  bool stopped = false;

  asio::io_context io;
  tcp::acceptor acceptor;
  WorkerPool workers;  // destroyed (joined) before the I/O context
  std::thread io_thread;

  struct Slot {
    std::atomic<std::size_t>& counter;
    ~Slot() { counter.fetch_sub(1, std::memory_order_relaxed); }
  };

  asio::awaitable<void> write_answer(beast::tcp_stream& stream, unsigned version, bool keep_alive, HttpAnswer answer,
                                     beast::error_code& ec) {
    http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
    res.set(http::field::content_type, answer.content_type);
    for (auto& [name, value] : answer.headers) res.set(name, value);
    res.body() = std::move(answer.body);
    res.keep_alive(keep_alive && !answer.close);
    res.prepare_payload();
    stream.expires_after(settings.idle_timeout);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> session(tcp::socket socket, bool over_limit) {
    Slot slot{over_limit ? refused : active};
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(MAX_REQUEST_BODY_BYTES);
      stream.expires_after(settings.idle_timeout);
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // A declared length beyond the cap is refused here, before any of the body is read.
        if (ec == http::error::body_limit) {
          HttpAnswer large = body_too_large_answer();
          co_await write_answer(stream, parser.get().version(), false, std::move(large), ec);
        } else if (is_http_parse_error(ec)) {
          HttpAnswer bad = bad_http_request_answer();
          co_await write_answer(stream, 11, false, std::move(bad), ec);
        }
        break;
      }
      const auto& head = parser.get();
      const unsigned version = head.version();
      const bool keep_alive = head.keep_alive();
      if (over_limit) {
        HttpAnswer busy = too_many_connections_answer();
        co_await write_answer(stream, version, false, std::move(busy), ec);
        break;
      }
      std::optional<std::string_view> authorization;
      if (auto it = head.find(http::field::authorization); it != head.end())
        authorization = std::string_view(it->value().data(), it->value().size());
      if (auto refusal = service->authorize(authorization)) {
        // The body stays unread, so the connection cannot carry another request unless there is none.
        if (!parser.is_done()) refusal->close = true;
        HttpAnswer refused_answer = std::move(*refusal);
        co_await write_answer(stream, version, keep_alive, std::move(refused_answer), ec);
        if (ec || !keep_alive || !parser.is_done()) break;
        continue;
      }
      if (auto it = head.find(http::field::expect); it != head.end() && beast::iequals(it->value(), "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      if (!parser.is_done()) {
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) {
          HttpAnswer large = body_too_large_answer();
          co_await write_answer(stream, version, false, std::move(large), ec);
          break;
        }
        if (ec) {
          if (is_http_parse_error(ec)) {
            HttpAnswer bad = bad_http_request_answer();
            co_await write_answer(stream, version, false, std::move(bad), ec);
          }
          break;
        }
      }
      auto request = parser.release();
      std::optional<std::string> content_type;
      if (auto it = request.find(http::field::content_type); it != request.end())
        content_type = std::string(it->value());
      // Named locals, not temporaries, across every co_await: GCC 12 mishandles temporaries with
      // non-trivial destructors in co_await expressions.
      auto work = [svc = service, method = std::string(request.method_string()), content_type = std::move(content_type),
                   body = std::move(request.body())]() {
        try {
          return svc->handle(method, content_type, body);
        } catch (const platform::Panic& e) {
          // The one place a panic of an RPC call is caught: that call is answered with an internal
          // error, logged, and the server goes on serving the others.
          platform::log::error(kLogTarget, "RPC request panicked", {{"panic", e.what()}});
          return HttpAnswer{500, "text/plain", "internal error\n", {}, true};
        } catch (const std::exception& e) {
          platform::log::error(kLogTarget, "RPC request failed", {{"error", e.what()}});
          return HttpAnswer{500, "text/plain", "internal error\n", {}, true};
        }
      };
      HttpAnswer answer = co_await async_on_pool(workers, std::move(work), asio::use_awaitable);
      const bool close = answer.close;
      co_await write_answer(stream, version, keep_alive, std::move(answer), ec);
      if (ec || !keep_alive || close) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
  }

  asio::awaitable<void> accept_loop() {
    asio::steady_timer backoff(io);
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        backoff.expires_after(std::chrono::milliseconds(50));
        co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      bool over_limit = false;
      if (active.load(std::memory_order_relaxed) >= settings.max_connections) {
        // Answered with 429; beyond as many again the connection is simply closed.
        if (refused.load(std::memory_order_relaxed) >= settings.max_connections) {
          beast::error_code ignored;
          socket.close(ignored);
          continue;
        }
        over_limit = true;
        refused.fetch_add(1, std::memory_order_relaxed);
      } else {
        active.fetch_add(1, std::memory_order_relaxed);
      }
      asio::co_spawn(io, session(std::move(socket), over_limit), asio::detached);
    }
  }

  void stop() {
    {
      std::lock_guard lock(m);
      if (stopped) return;
      stopped = true;
    }
    io.stop();
    if (io_thread.joinable()) io_thread.join();
    beast::error_code ignored;
    acceptor.close(ignored);
    workers.stop();
    cv.notify_all();
  }
};

JsonRpcServer::JsonRpcServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JsonRpcServer::~JsonRpcServer() { stop(); }

platform::Result<std::unique_ptr<JsonRpcServer>, std::string> JsonRpcServer::bind(
    const ServerSettings& settings, std::shared_ptr<const RpcHttpService> service) {
  std::size_t workers = settings.worker_threads;
  if (workers == 0) workers = settings.max_connections;
  auto impl = std::make_unique<Impl>(settings, std::move(service), workers);
  beast::error_code ec;
  const tcp::endpoint ep = to_endpoint(settings.listen_addr);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->bound = impl->acceptor.local_endpoint(ec);
  if (ec) return platform::err("binding the RPC listener to " + settings.listen_addr.to_string() + ": " + ec.message());
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  impl->io_thread = std::thread([raw = impl.get()] { raw->io.run(); });
  return std::unique_ptr<JsonRpcServer>(new JsonRpcServer(std::move(impl)));
}

SocketAddr JsonRpcServer::local_addr() const { return from_endpoint(impl_->bound); }

void JsonRpcServer::stop() { impl_->stop(); }

void JsonRpcServer::wait(std::stop_token stop) {
  std::unique_lock lock(impl_->m);
  impl_->cv.wait(lock, stop, [&] { return impl_->stopped; });
}

// ---- start-up ----

platform::Result<RpcAuth, CredentialError> resolve_rpc_auth(const norlad::components::rpc::Config& config) {
  auto credentials = norlad::components::rpc::static_credentials(config);
  if (!credentials.ok()) return platform::err(std::move(credentials).error());
  if (auto& c = credentials.value()) {
    platform::log::info(kLogTarget, "RPC server requires static user/password authentication");
    auto auth = RpcAuth::static_digest(credentials_digest(c->user, c->password));
    platform::secure_wipe(c->password.data(), c->password.size());
    platform::secure_wipe(c->user.data(), c->user.size());
    return auth;
  }
  if (config.enable_cookie_auth) {
    Cookie cookie;
    auto written = write_cookie_to_disk(cookie.secret(), config.cookie_dir);
    if (!written.ok())
      platform::panic("Norla must be able to write the auth cookie to the disk: " + written.error().message());
    return RpcAuth::cookie_secret(cookie.secret());
  }
  return RpcAuth::disabled();
}

void RpcServerTask::run(std::stop_token stop) {
  server_->wait(stop);
  server_->stop();
}

platform::Result<std::unique_ptr<RpcServerTask>, StartError> start_rpc_server(
    const norlad::components::rpc::Config& config, std::shared_ptr<const MethodTable> table, ServerSettings settings) {
  if (!config.listen_addr) platform::panic("caller should make sure listen_addr is set");
  auto auth = resolve_rpc_auth(config);
  if (!auth.ok()) return platform::err(StartError{std::move(auth).error(), {}});

  auto names = method_names_of(*table);
  EnvelopeLimits limits;
  limits.max_request_size = kFrameworkMaxRequestBytes;
  limits.max_response_size = config.max_response_body_size;
  auto service = std::make_shared<const RpcHttpService>(std::move(auth).value(),
                                                        layered_call_handler(std::move(table), std::move(names)), limits);
  settings.listen_addr = *config.listen_addr;
  auto server = JsonRpcServer::bind(settings, std::move(service));
  if (!server.ok()) return platform::err(StartError{std::nullopt, std::move(server).error()});
  auto task = std::make_unique<RpcServerTask>(std::move(server).value());
  platform::log::info(kLogTarget, "Opened RPC endpoint at " + task->local_addr().to_string());
  return task;
}

platform::Result<std::unique_ptr<RpcServerTask>, StartError> start_rpc_server(
    const norlad::components::rpc::Config& config, std::unique_ptr<RpcServer> implementation) {
  if (!config.listen_addr) platform::panic("caller should make sure listen_addr is set");
  auto table = std::make_shared<const MethodTable>(register_rpc_methods(std::move(implementation)));
  return start_rpc_server(config, std::move(table));
}

}  // namespace norla_rpc::server
