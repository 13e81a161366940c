#include "platform/jsonrpc/http_server.hpp"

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
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/jsonrpc/caller.hpp"
#include "platform/jsonrpc/heap_release.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/secret_memory.hpp"
#include "platform/wipe.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace platform::jsonrpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

tcp::endpoint to_endpoint(const Endpoint& a) {
  if (a.is_v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.ip.begin(), a.ip.end(), b.begin());
    return {asio::ip::address_v6(b, a.scope_id), a.port};
  }
  return {asio::ip::address_v4({a.ip[0], a.ip[1], a.ip[2], a.ip[3]}), a.port};
}

Endpoint from_endpoint(const tcp::endpoint& e) {
  Endpoint a;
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

// A request may carry a passphrase or a key, and its answer a key: the bytes read from a connection, the
// parser's fields and body, and the answer are wiped once used, and so is every buffer a growth left behind.
using WipingBuffer = beast::basic_flat_buffer<platform::WipingAllocator<char>>;
using WipingBody = http::basic_string_body<char, std::char_traits<char>, platform::WipingAllocator<char>>;
using WipingParser = http::request_parser<WipingBody, platform::WipingAllocator<char>>;

// The bytes of the requests read so far, once none of them is still to be parsed.
void wipe_consumed(WipingBuffer& buffer) {
  if (buffer.size() != 0) return;
  const auto room = buffer.prepare(buffer.capacity());
  platform::secure_wipe(room.data(), room.size());
}

bool is_http_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

// Not file-local: the server's state, which has linkage, holds one.
namespace http_server_detail {

// Threads for request bodies, started as concurrency demands up to a cap and kept afterwards. With the cap
// at the connection limit no request waits behind another (a long poll, say): each connection has at most
// one request in progress.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads) : max_(std::max<std::size_t>(max_threads, 1)) {}
  ~WorkerPool() { stop(); }

  void submit(std::function<void()> task) {
    platform::MutexLock lock(m_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_ && threads_.size() < max_) {
      threads_.emplace_back([this] { run(); });
    } else {
      cv_.notify_one();
    }
  }

  // Takes no more tasks and drops the queued ones; idle threads end, busy ones once their task is done.
  // Their threads are joined by stop().
  void close() {
    {
      platform::MutexLock lock(m_);
      stopping_ = true;
      queue_.clear();
    }
    cv_.notify_all();
  }

  // Tasks in progress finish; queued ones are dropped.
  void stop() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    {
      platform::MutexLock lock(m_);
      stopping_ = true;
      dropped.swap(queue_);
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void run() {
    platform::UniqueMutexLock lock(m_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&]() REQUIRES(m_) { return stopping_ || !queue_.empty(); });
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
  platform::Mutex m_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(m_);
  std::vector<std::thread> threads_ GUARDED_BY(m_);
  std::size_t idle_ GUARDED_BY(m_) = 0;
  bool stopping_ GUARDED_BY(m_) = false;
};

}  // namespace http_server_detail

namespace {

using http_server_detail::WorkerPool;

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

// While a request is handled nothing is read from its connection, so a readable socket means the client
// closed it (or reset it), or pipelined its next request. The first stops the request's work; bytes of a
// next request stay where they are for the session's next read, and the connection is not watched further.
template <class Conn>
void watch_client(std::shared_ptr<Conn> conn, std::shared_ptr<std::stop_source> gone) {
  auto& socket = conn->stream.socket();
  socket.async_wait(tcp::socket::wait_read, [conn, gone](const beast::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;  // the answer came first
    if (!ec) {
      char byte = 0;
      const ssize_t n = ::recv(conn->stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        watch_client(conn, gone);  // woken without anything to read
        return;
      }
    }
    gone->request_stop();
  });
}

template <class Head>
std::optional<std::string> header_of(const Head& head, http::field f) {
  auto it = head.find(f);
  if (it == head.end()) return std::nullopt;
  return std::string(it->value());
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpServerSettings s, std::shared_ptr<const HttpHandler> h)
      : settings(std::move(s)),
        handler(std::move(h)),
        acceptor(io),
        workers(settings.worker_threads ? settings.worker_threads : settings.max_connections) {
    if (settings.max_pending == 0) settings.max_pending = 4 * std::max<std::size_t>(settings.max_connections, 1);
  }

  // A connection's socket, reachable from the accept loop while it is pending (to push it out).
  struct Conn {
    explicit Conn(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    std::list<Conn*>::iterator pending_at;
    bool pending = false;
    std::list<Conn*>::iterator reading_at;
    bool reading = false;  // admitted and reading a request body
    bool holds_slot = false;
    bool answering = false;  // an answer is being written
    bool handling = false;   // a request is with the handler
    std::shared_ptr<std::stop_source> gone;  // of the request being handled: cut off at a late stop
    std::list<Conn*>::iterator live_at;
    bool pushed_out = false;  // for others: the overload answer ends it
    std::size_t body_held = 0;  // counted in bodies_held
  };

  // Declared before the I/O context: coroutine frames destroyed with it still count down here.
  HttpServerSettings settings;
  HeapReleaseHold heap_release;  // what a burst of this server's requests freed goes back while it runs
  std::shared_ptr<const HttpHandler> handler;
  std::size_t active = 0;   // admitted connections; I/O thread only
  std::list<Conn*> pending;  // oldest first; I/O thread only
  std::list<Conn*> reading;  // admitted connections reading a body, oldest first; I/O thread only
  // Every session's connection; I/O thread only, the stopping thread's once the I/O thread is joined.
  std::list<Conn*> live;
  bool draining = false;  // stop() has begun: no new requests, answers close their connections; I/O thread only
  std::size_t bodies_held = 0;  // I/O thread only
  std::size_t handling = 0;     // requests with the handler; I/O thread only
  std::atomic<std::size_t> served{0};
  std::size_t window_count = 0;  // I/O thread only
  Clock::time_point window_start = Clock::now();
  tcp::endpoint bound;
  platform::Mutex m;
  std::condition_variable_any cv;
  bool stop_begun GUARDED_BY(m) = false;
  bool drained GUARDED_BY(m) = false;  // while stopping: every connection has ended
  bool stopped GUARDED_BY(m) = false;

  asio::io_context io;
  tcp::acceptor acceptor;
  WorkerPool workers;  // destroyed (joined) before the I/O context
  std::thread io_thread;

  void leave_pending(Conn& c) {
    if (!c.pending) return;
    pending.erase(c.pending_at);
    c.pending = false;
  }

  void enter_pending(Conn& c) {
    if (c.pending) return;
    c.pending_at = pending.insert(pending.end(), &c);
    c.pending = true;
    if (pending.size() > settings.max_pending) {
      // The oldest pending connection goes (told that the server is busy, where there is such an answer).
      Conn* oldest = pending.front();
      leave_pending(*oldest);
      push_out(*oldest);
    }
  }

  // Ends a connection for the sake of others: with the overload answer where there is one (its coroutine
  // is woken from its read, or finds the mark once its answer in progress is written), else at once.
  void push_out(Conn& c) {
    beast::error_code ignored;
    if (!settings.overload_answer) {
      c.stream.socket().close(ignored);
      return;
    }
    c.pushed_out = true;
    if (!c.answering) c.stream.socket().cancel(ignored);
  }

  // Counts a body against max_body_total; false when it does not fit beside the ones held.
  bool hold_body(Conn& c, std::size_t bytes) {
    const std::size_t room = settings.max_body_total - std::min(bodies_held, settings.max_body_total);
    if (bodies_held > 0 && bytes > room) return false;
    bodies_held += bytes;
    c.body_held += bytes;
    return true;
  }

  void release_body(Conn& c) {
    bodies_held -= c.body_held;
    c.body_held = 0;
  }

  void leave_reading(Conn& c) {
    if (!c.reading) return;
    reading.erase(c.reading_at);
    c.reading = false;
  }

  void enter_reading(Conn& c) {
    if (c.reading) return;
    c.reading_at = reading.insert(reading.end(), &c);
    c.reading = true;
  }

  void release_slot(Conn& c) {
    if (!c.holds_slot) return;
    c.holds_slot = false;
    --active;
  }

  // A slot for a new request when all are taken: the oldest connection still reading its body gives up its
  // own (it is closed, its coroutine sees that and ends). Connections running a request or idle between
  // requests keep theirs.
  bool take_slot(Conn& c) {
    if (active >= settings.max_connections && !reading.empty()) {
      Conn* oldest = reading.front();
      leave_reading(*oldest);
      release_slot(*oldest);
      push_out(*oldest);
    }
    if (active >= settings.max_connections) return false;
    ++active;
    c.holds_slot = true;
    return true;
  }

  asio::awaitable<void> write_answer(Conn& c, unsigned version, bool keep_alive, bool head_only, HttpAnswer answer,
                                     beast::error_code& ec) {
    beast::tcp_stream& stream = c.stream;
    c.answering = true;
    if (answer.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(answer.delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      ec = {};
    }
    http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    for (auto& [name, value] : answer.headers) res.set(name, value);
    res.body() = std::move(answer.body);
    const platform::WipeOnExit wipe_body(res.body());
    // A stopping server closes the connection after the answer, and says so.
    res.keep_alive(keep_alive && !answer.close && !draining);
    res.prepare_payload();
    // No body, so no length either: generic clients read a 204 that names one as malformed.
    if (res.result() == http::status::no_content) res.erase(http::field::content_length);
    stream.expires_after(settings.idle_timeout);
    if (head_only) {
      // A HEAD answer carries the length of the body it leaves out.
      http::response_serializer<http::string_body> sr(res);
      co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    }
    c.answering = false;
  }

  // After an answer that ends a connection whose client may still be sending (a refused body, a request
  // cut short): the sending side is closed, so the client sees the answer and then the end, and what it
  // still sends is read and dropped until it closes too, for at most head_timeout and a largest request's
  // bytes. Closing with its bytes unread would reset the connection, and a reset can destroy the answer
  // before the client reads it.
  asio::awaitable<void> drain(Conn& c, WipingBuffer& buffer) {
    beast::error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    c.stream.expires_after(settings.head_timeout);
    std::size_t dropped = 0;
    while (dropped <= settings.max_body + settings.max_header) {
      buffer.clear();
      const std::size_t n =
          co_await c.stream.async_read_some(buffer.prepare(16 * 1024), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      dropped += n;
    }
  }

  asio::awaitable<void> session(std::shared_ptr<Conn> conn) {
    Conn& c = *conn;
    beast::tcp_stream& stream = c.stream;
    WipingBuffer buffer;
    beast::error_code ec;
    bool admitted = false;
    unsigned version = 11;  // of the last head: the answer that may follow the loop speaks it
    bool drain_after = false;  // the client may still be sending when the connection ends
    c.live_at = live.insert(live.end(), &c);
    enter_pending(c);
    // Until admitted, a connection has head_timeout from accept (or from its last answer) for a whole head.
    Clock::time_point head_deadline = Clock::now() + settings.head_timeout;
    for (;;) {
      if (c.pushed_out || draining) break;
      if (buffer.size() == 0) {
        // An admitted connection may idle between requests; a pending one is on its head deadline already.
        if (admitted) stream.expires_after(settings.idle_timeout);
        else stream.expires_at(head_deadline);
        const std::size_t n =
            co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        buffer.commit(n);
      }
      // An admitted connection's next head is timed from its first byte (or from now, when pipelined).
      if (admitted) head_deadline = Clock::now() + settings.head_timeout;
      WipingParser parser;
      parser.header_limit(static_cast<std::uint32_t>(settings.max_header));
      // The declared length is judged after admission, so an unauthorised request hears 401, not 413.
      parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
      stream.expires_at(head_deadline);
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (is_http_parse_error(ec)) {
          HttpAnswer bad = bad_http_request_answer();
          co_await write_answer(c, 11, false, false, std::move(bad), ec);
          drain_after = true;
        }
        break;
      }
      const auto& head = parser.get();
      version = head.version();
      const bool keep_alive = head.keep_alive();
      const bool head_only = head.method() == http::verb::head;
      HttpRequest request;
      request.method = std::string(head.method_string());
      request.target = std::string(head.target());
      request.content_type = header_of(head, http::field::content_type);
      request.authorization = header_of(head, http::field::authorization);
      request.content_encoding = header_of(head, http::field::content_encoding);

      if (auto refusal = handler->admit(request)) {
        // The body stays unread, so the connection cannot carry another request unless there is none.
        if (!parser.is_done()) refusal->close = true;
        HttpAnswer refused_answer = std::move(*refusal);
        co_await write_answer(c, version, keep_alive, head_only, std::move(refused_answer), ec);
        if (ec || !keep_alive || !parser.is_done()) {
          drain_after = !parser.is_done();
          break;
        }
        head_deadline = Clock::now() + settings.head_timeout;
        continue;
      }
      if (!admitted) {
        leave_pending(c);
        if (!take_slot(c)) {
          if (settings.busy_answer) {
            HttpAnswer busy = *settings.busy_answer;
            busy.close = true;
            co_await write_answer(c, version, false, head_only, std::move(busy), ec);
            drain_after = !parser.is_done();
          }
          break;
        }
        admitted = true;
        served.fetch_add(1, std::memory_order_relaxed);
      }
      const auto length = parser.content_length();
      if (length && *length > settings.max_body) {
        HttpAnswer large = settings.too_large_answer ? *settings.too_large_answer : body_too_large_answer();
        co_await write_answer(c, version, false, head_only, std::move(large), ec);
        drain_after = true;
        break;
      }
      // A body already in with its head is held whatever the others hold; one still to come must fit.
      const std::size_t body_bytes =
          length ? static_cast<std::size_t>(*length) : parser.chunked() ? settings.max_body : 0;
      if (!hold_body(c, body_bytes) && !parser.is_done()) {
        if (settings.overload_answer) {
          HttpAnswer overloaded = *settings.overload_answer;
          co_await write_answer(c, version, false, head_only, std::move(overloaded), ec);
          drain_after = true;
        }
        break;
      }
      parser.body_limit(settings.max_body);
      if (auto it = head.find(http::field::expect); it != head.end() && beast::iequals(it->value(), "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      if (!parser.is_done()) {
        // The whole body has one deadline, however it trickles in.
        stream.expires_after(settings.body_timeout);
        enter_reading(c);
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        leave_reading(c);
        if (c.pushed_out) break;
        if (!c.holds_slot) break;  // pushed out for a new client, without an answer
        if (ec == http::error::body_limit) {
          HttpAnswer large = settings.too_large_answer ? *settings.too_large_answer : body_too_large_answer();
          co_await write_answer(c, version, false, head_only, std::move(large), ec);
          drain_after = true;
          break;
        }
        if (ec) {
          if (is_http_parse_error(ec)) {
            HttpAnswer bad = bad_http_request_answer();
            co_await write_answer(c, version, false, head_only, std::move(bad), ec);
            drain_after = true;
          }
          break;
        }
      }
      request.body.assign(parser.get().body().data(), parser.get().body().size());
      wipe_consumed(buffer);
      auto gone = std::make_shared<std::stop_source>();
      request.client_gone = gone->get_token();
      // Bytes already buffered belong to a pipelined request: such a client is not watched.
      const bool watched = buffer.size() == 0;
      if (watched) watch_client(conn, gone);
      // Named locals, not temporaries, across every co_await: GCC 12 mishandles temporaries with
      // non-trivial destructors in co_await expressions.
      auto work = [h = handler, target = settings.log_target, request = std::move(request),
                   caller = gone->get_token()]() mutable {
        const CallerScope scope(caller);
        const platform::WipeOnExit wipe_body(request.body);
        std::string no_authorization;
        const platform::WipeOnExit wipe_authorization(request.authorization ? *request.authorization : no_authorization);
        try {
          return h->handle(request);
        } catch (const platform::Panic& e) {
          // The one place a panic of a request is caught: that request gets a 500, the panic is logged, and
          // the server goes on serving the others.
          platform::log::error(target, "HTTP request panicked", {{"panic", e.what()}});
          return HttpAnswer{500, "text/plain", "internal error\n", {}, true};
        } catch (const std::exception& e) {
          // The one place a handler's failure is caught: the client gets a 500 and the server keeps serving.
          platform::log::error(target, "HTTP request failed", {{"error", e.what()}});
          return HttpAnswer{500, "text/plain", "internal error\n", {}, true};
        }
      };
      ++handling;
      c.handling = true;
      c.gone = gone;
      HttpAnswer answer = co_await async_on_pool(workers, std::move(work), asio::use_awaitable);
      c.handling = false;
      c.gone.reset();
      release_body(c);
      // The last request of a burst done: what the burst freed goes back to the system shortly.
      if (--handling == 0) release_free_heap_soon();
      if (watched) {
        beast::error_code ignored;
        stream.socket().cancel(ignored);
      }
      const bool close = answer.close;
      co_await write_answer(c, version, keep_alive, head_only, std::move(answer), ec);
      if (ec || !keep_alive || close) break;
      if (draining) {
        // A request the client already sent behind this one stays unanswered: its bytes are dropped after
        // the close, so that they do not reset the connection before the client has read this answer.
        beast::error_code unknown;
        drain_after = buffer.size() > 0 || stream.socket().available(unknown) > 0;
        break;
      }
    }
    leave_pending(c);
    leave_reading(c);
    release_slot(c);
    release_body(c);
    if (c.pushed_out && settings.overload_answer && stream.socket().is_open()) {
      // Whatever the client has sent of its request stays unread: it is dropped after the answer.
      HttpAnswer overloaded = *settings.overload_answer;
      co_await write_answer(c, version, false, false, std::move(overloaded), ec);
      // A connection that has sent nothing yet is not waited for.
      beast::error_code unknown;
      drain_after = !ec && (admitted || buffer.size() > 0 || stream.socket().available(unknown) > 0);
    }
    if (drain_after && stream.socket().is_open()) co_await drain(c, buffer);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    live.erase(c.live_at);
    note_drained();
  }

  // While stopping, once the last connection has ended.
  void note_drained() {
    if (!draining || !live.empty()) return;
    {
      platform::MutexLock lock(m);
      drained = true;
    }
    cv.notify_all();
  }

  // On the I/O thread, when stop() begins: no new connections (they are refused), and every connection that
  // is not running a request or writing an answer is closed; the others close once their answer is out.
  void begin_drain() {
    draining = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    for (Conn* c : live)
      if (!c->handling && !c->answering) c->stream.socket().close(ignored);
    note_drained();
  }

  // After the I/O thread has ended, on the stopping thread: connections still open had their time. Their
  // clients see the close; their handlers are asked to stop through their request's token.
  std::size_t cut_off() {
    std::size_t requests = 0;
    for (Conn* c : live) {
      if (c->gone) {
        ++requests;
        c->gone->request_stop();
      }
      beast::error_code ignored;
      c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      c->stream.socket().close(ignored);
    }
    return requests;
  }

  bool window_allows() {
    if (settings.window_connections == 0) return true;
    if (window_count < settings.window_connections) {
      ++window_count;
      return true;
    }
    if (Clock::now() - window_start > settings.window) {
      window_count = 1;
      window_start = Clock::now();
      return true;
    }
    return false;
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
      if (!window_allows()) {
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      asio::co_spawn(io, session(std::make_shared<Conn>(std::move(socket))), asio::detached);
    }
  }

  void stop() {
    {
      platform::UniqueMutexLock lock(m);
      if (stop_begun) {
        cv.wait(lock, [&]() REQUIRES(m) { return stopped; });
        return;
      }
      stop_begun = true;
    }
    asio::post(io, [this] { begin_drain(); });
    bool in_time = false;
    {
      platform::UniqueMutexLock lock(m);
      in_time = cv.wait_for(lock, settings.stop_timeout, [&]() REQUIRES(m) { return drained; });
    }
    io.stop();
    if (io_thread.joinable()) io_thread.join();
    beast::error_code ignored;
    acceptor.close(ignored);
    if (in_time) {
      workers.stop();
    } else {
      if (const std::size_t requests = cut_off(); requests > 0)
        platform::log::warn(settings.log_target, "HTTP requests cut off by the server's stop",
                            {{"requests", requests}});
      // A handler that is still running must not hold the stop: its thread is joined with the server.
      workers.close();
    }
    {
      platform::MutexLock lock(m);
      stopped = true;
    }
    cv.notify_all();
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

platform::Result<std::unique_ptr<HttpServer>, HttpBindError> HttpServer::bind(const HttpServerSettings& settings,
                                                                           std::shared_ptr<const HttpHandler> handler) {
  namespace e = http_bind_error;
  auto impl = std::make_unique<Impl>(settings, std::move(handler));
  beast::error_code ec;
  const auto failed = [&ec] { return e::StepFailed{ec.value(), ec.message()}; };
  const tcp::endpoint ep = to_endpoint(settings.listen_addr);
  impl->acceptor.open(ep.protocol(), ec);
  if (ec) return platform::err(HttpBindError(e::Open{failed()}));
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return platform::err(HttpBindError(e::ReuseAddress{failed()}));
  impl->acceptor.bind(ep, ec);
  if (ec) return platform::err(HttpBindError(e::Bind{failed()}));
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return platform::err(HttpBindError(e::Listen{failed()}));
  impl->bound = impl->acceptor.local_endpoint(ec);
  if (ec) return platform::err(HttpBindError(e::LocalAddress{failed()}));
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  impl->io_thread = std::thread([raw = impl.get()] {
    platform::set_thread_name("http server");
    raw->io.run();
  });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Endpoint HttpServer::local_addr() const { return from_endpoint(impl_->bound); }

std::size_t HttpServer::served_connections() const { return impl_->served.load(std::memory_order_relaxed); }

void HttpServer::stop() { impl_->stop(); }

void HttpServer::wait(std::stop_token stop) {
  platform::UniqueMutexLock lock(impl_->m);
  impl_->cv.wait(lock, stop, [&]() REQUIRES(impl_->m) { return impl_->stopped; });
}

}  // namespace platform::jsonrpc
