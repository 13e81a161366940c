/*
 * Provides two byte streams behind one PeerStream interface: an in-memory pair for use within a
 * process, and a TCP socket. Both take an absolute deadline per call, return 0 from a read at end
 * of stream, and report an expired deadline with the same error. In the memory pair each end reads
 * one Pipe and writes the other, blocking on that pipe's condition variable. The TCP side polls a
 * non-blocking descriptor and retries. Closing from another thread ends blocked calls on either
 * kind.
 */
#include "norla_network/peer/stream.hpp"


#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "peer/runtime/sockaddr.hpp"
#include "platform/native_lock.hpp"

namespace norla_network {

IoError deadline_elapsed_error() {
  IoError e(norla_chain::IoErrorKind::Other, "deadline has elapsed");
  e.os_code = ETIMEDOUT;
  return e;
}
// Code and text must both match, so an ETIMEDOUT carrying another message is not mistaken for a
// caller's deadline. The text has to stay equal to the one in deadline_elapsed_error().
bool is_deadline_elapsed(const IoError& e) noexcept { return e.os_code == ETIMEDOUT && e.message == "deadline has elapsed"; }

namespace {

IoError broken_pipe() { return IoError::from_errno(EPIPE); }

// One direction of the in-memory pair.
struct Pipe {
  platform::Mutex mu;
  // Shared by readers waiting for data and writers waiting for room, hence notify_all throughout.
  std::condition_variable cv;
  std::vector<std::uint8_t> data GUARDED_BY(mu);  // unread bytes start at `head`
  std::size_t head GUARDED_BY(mu) = 0;
  std::size_t size() const REQUIRES(mu) { return data.size() - head; }
  bool write_closed GUARDED_BY(mu) = false;  // the writer ended the direction
  bool read_closed GUARDED_BY(mu) = false;   // the reader is gone
  // Limits unread bytes, not the vector's length, which may also hold consumed bytes before
  // `head`. It must be above zero, or a writer never finds room.
  std::size_t capacity;
  explicit Pipe(std::size_t cap) : capacity(cap) {}
};

class MemoryStream final : public PeerStream {
 public:
  MemoryStream(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out, std::shared_ptr<const platform::Clock> clock)
      : in_(std::move(in)), out_(std::move(out)), clock_(std::move(clock)) {}
  ~MemoryStream() override { close(); }

  platform::Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buf,
                                                   std::optional<Instant> deadline) override {
    platform::NativeUniqueLock lk(in_->mu);
    const bool ready = clock_->wait_until(in_->cv, lk.native(), deadline,
                                          [&]() REQUIRES(in_->mu) { return in_->size() > 0 || in_->write_closed || in_->read_closed; });
    // Tested before the timeout and the data, because close() has discarded the unread bytes. A
    // closed writer is not tested: what it left is still delivered, and once the pipe is empty n
    // is 0, which means end of stream.
    if (in_->read_closed) return platform::err(IoError::from_errno(ECONNABORTED));
    if (!ready) return platform::err(deadline_elapsed_error());
    const std::size_t n = std::min(buf.size(), in_->size());
    std::copy_n(in_->data.begin() + static_cast<std::ptrdiff_t>(in_->head), n, buf.begin());
    in_->head += n;
    // A drained pipe restarts at offset 0, which spares the writer from moving bytes.
    if (in_->head == in_->data.size()) {
      in_->data.clear();
      in_->head = 0;
    }
    lk.unlock();
    in_->cv.notify_all();
    return n;
  }

  platform::Status<IoError> write_all(std::span<const std::uint8_t> bytes, std::optional<Instant> deadline) override {
    platform::NativeUniqueLock lk(out_->mu);
    // The deadline covers the whole call, not each chunk. On an error, chunks already appended
    // stay in the pipe and the caller is not told how many bytes went through.
    while (!bytes.empty()) {
      const bool ready = clock_->wait_until(out_->cv, lk.native(), deadline, [&]() REQUIRES(out_->mu) {
        return out_->read_closed || out_->write_closed || out_->size() < out_->capacity;
      });
      if (out_->read_closed || out_->write_closed) return platform::err(broken_pipe());
      if (!ready) return platform::err(deadline_elapsed_error());
      const std::size_t n = std::min(bytes.size(), out_->capacity - out_->size());
      // Consumed bytes are erased only once they make up about half of the vector, so the cost of
      // moving the rest stays in proportion to what was read. With 10 bytes stored and head at 5,
      // five are dropped and five move; with head at 4 nothing moves.
      if (out_->head > 0 && out_->head >= out_->data.size() / 2) {
        out_->data.erase(out_->data.begin(), out_->data.begin() + static_cast<std::ptrdiff_t>(out_->head));
        out_->head = 0;
      }
      out_->data.insert(out_->data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      // Must happen inside the loop: if the pipe is now full, the next pass waits for a reader
      // that may itself be asleep until it hears of this data.
      out_->cv.notify_all();
    }
    return {};
  }

  void shutdown_write() override {
    {
      platform::MutexLock lk(out_->mu);
      out_->write_closed = true;
    }
    out_->cv.notify_all();
  }

  void close() override {
    // The peer can still drain what was written, then sees end of stream. Marking the incoming
    // pipe as read-closed makes the peer's writes fail with EPIPE and a local blocked read return
    // ECONNABORTED. The two locks are taken one after the other, never together, so two ends
    // closing at once cannot deadlock.
    shutdown_write();
    {
      platform::MutexLock lk(in_->mu);
      in_->read_closed = true;
      in_->data.clear();
      in_->head = 0;
    }
    in_->cv.notify_all();
  }

 private:
  std::shared_ptr<Pipe> in_, out_;
  std::shared_ptr<const platform::Clock> clock_;
};

class TcpStream final : public PeerStream {
 public:
  // Takes ownership of the descriptor, which must be open. It is released only in the destructor;
  // close() merely shuts the socket down, so a thread still inside a call never works on a number
  // the system has reused.
  explicit TcpStream(int fd) : fd_(fd) {}
  ~TcpStream() override {
    close();
    ::close(fd_);
  }

  platform::Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buf,
                                                   std::optional<Instant> deadline) override {
    for (;;) {
      if (closed_.load()) return platform::err(IoError::from_errno(ECONNABORTED));
      auto w = wait(POLLIN, deadline);
      if (!w.ok()) return platform::err(std::move(w).error());
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      // Readiness from poll can be gone by the time of the call, so these codes lead back to
      // wait(), which checks the deadline again.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return platform::err(IoError::from_errno(errno));
    }
  }

  platform::Status<IoError> write_all(std::span<const std::uint8_t> bytes, std::optional<Instant> deadline) override {
    while (!bytes.empty()) {
      if (closed_.load()) return platform::err(broken_pipe());
      auto w = wait(POLLOUT, deadline);
      if (!w.ok()) return w;
      // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a SIGPIPE
      // that could end the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return platform::err(IoError::write_zero());
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return platform::err(IoError::from_errno(errno));
    }
    return {};
  }

  void shutdown_write() override { ::shutdown(fd_, SHUT_WR); }
  void close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  // Polls in short slices so that close() from another thread is noticed.
  platform::Status<IoError> wait(short events, std::optional<Instant> deadline) {
    for (;;) {
      int timeout_ms = 100;
      if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return platform::err(deadline_elapsed_error());
        // Rounded up so that 0.4 ms left polls for 1 ms rather than spinning with a zero timeout;
        // 250 ms left is cut to a 100 ms slice.
        timeout_ms = static_cast<int>(
            std::min<std::int64_t>(100, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
      }
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, timeout_ms);
      // Error and hang-up events count as ready too; the recv or send that follows reports the
      // actual cause.
      if (r > 0) return {};
      if (r < 0 && errno != EINTR) return platform::err(IoError::from_errno(errno));
      if (closed_.load()) return {};
    }
  }
  int fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::pair<SharedPeerStream, SharedPeerStream> memory_duplex(std::shared_ptr<const platform::Clock> clock,
                                                            std::size_t capacity) {
  return memory_duplex(clock, clock, capacity);
}

std::pair<SharedPeerStream, SharedPeerStream> memory_duplex(std::shared_ptr<const platform::Clock> first_clock,
                                                            std::shared_ptr<const platform::Clock> second_clock,
                                                            std::size_t capacity) {
  // The pipes are crossed: the first stream reads a and writes b, the second the reverse. Each
  // direction has the full capacity to itself, and each end measures deadlines by its own clock.
  auto a = std::make_shared<Pipe>(capacity), b = std::make_shared<Pipe>(capacity);
  return {std::make_shared<MemoryStream>(a, b, std::move(first_clock)),
          std::make_shared<MemoryStream>(b, a, std::move(second_clock))};
}

SharedPeerStream tcp_stream_from_fd(int fd) { return std::make_shared<TcpStream>(fd); }

namespace {

// Connects with an optional limit on the wait for the connection to complete.
platform::Result<SharedPeerStream, IoError> connect_tcp(const PeerSocketAddr& addr,
                                                        std::optional<std::chrono::nanoseconds> timeout) {
  sockaddr_storage ss;
  const socklen_t len = to_sockaddr(addr, ss);
  const int fd = ::socket(addr.is_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::err(IoError::from_errno(errno));
  // On a non-blocking socket EINPROGRESS is the normal answer, and the loop below waits for the
  // outcome.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 && errno != EINPROGRESS) {
    // Saved first, since close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    return platform::err(IoError::from_errno(e));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::nanoseconds::zero());
  for (;;) {
    int wait_ms = -1;
    if (timeout) {
      // Truncates to whole milliseconds, so 0.9 ms left already counts as elapsed, and a zero
      // timeout fails without polling. Without a timeout, poll waits with -1 until the system
      // settles the connection.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::close(fd);
        return platform::err(deadline_elapsed_error());
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, wait_ms);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) {
      const int e = errno;
      ::close(fd);
      return platform::err(IoError::from_errno(e));
    }
  }
  // A writable socket only means the attempt has ended; SO_ERROR tells whether it succeeded.
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) < 0) so_error = errno;
  if (so_error != 0) {
    ::close(fd);
    return platform::err(IoError::from_errno(so_error));
  }
  // Small writes then leave at once instead of being held back to be merged with later ones.
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // best effort
  return tcp_stream_from_fd(fd);
}

}  // namespace

platform::Result<SharedPeerStream, IoError> tcp_connect(const PeerSocketAddr& addr) {
  return connect_tcp(addr, std::nullopt);
}

platform::Result<SharedPeerStream, IoError> tcp_connect(const PeerSocketAddr& addr, std::chrono::nanoseconds timeout) {
  return connect_tcp(addr, timeout);
}

}  // namespace norla_network
