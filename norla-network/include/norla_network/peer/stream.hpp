#pragma once
// The byte stream under one peer connection: a blocking interface with deadlines, a TCP implementation and
// an in-memory duplex pair for tests and benchmarks.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "norla_chain/serialization/io_error.hpp"
#include "norla_network/peer/runtime.hpp"
#include "platform/result.hpp"

namespace norla_network {

using norla_chain::IoError;

// The error of a read or write whose deadline passed: "deadline has elapsed" (os error ETIMEDOUT).
IoError deadline_elapsed_error();
bool is_deadline_elapsed(const IoError& e) noexcept;

class PeerStream {
 public:
  virtual ~PeerStream() = default;
  // At least one byte, or 0 at the end of the stream.
  [[nodiscard]] virtual platform::Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buf,
                                                                         std::optional<Instant> deadline) = 0;
  [[nodiscard]] virtual platform::Status<IoError> write_all(std::span<const std::uint8_t> bytes,
                                                            std::optional<Instant> deadline) = 0;
  // Ends the sending direction; the peer reads the end of the stream once it has read what was sent.
  virtual void shutdown_write() = 0;
  // Ends both directions and wakes any blocked reader or writer. Safe from any thread, more than once.
  virtual void close() = 0;
};
using SharedPeerStream = std::shared_ptr<PeerStream>;

// Two connected ends. Each direction buffers at most `capacity` bytes, so a writer whose peer stops
// reading blocks like a full socket. Waits use `clock`.
std::pair<SharedPeerStream, SharedPeerStream> memory_duplex(std::shared_ptr<const platform::Clock> clock,
                                                            std::size_t capacity = 1 << 20);
// The same with a clock per end.
std::pair<SharedPeerStream, SharedPeerStream> memory_duplex(std::shared_ptr<const platform::Clock> first_clock,
                                                            std::shared_ptr<const platform::Clock> second_clock,
                                                            std::size_t capacity);

// Opens a TCP connection (close-on-exec, no-delay) to `addr`; the operating system's error on failure.
[[nodiscard]] platform::Result<SharedPeerStream, IoError> tcp_connect(const PeerSocketAddr& addr);
// The same within `timeout`; past it the error is `deadline_elapsed_error()` and the socket is closed.
[[nodiscard]] platform::Result<SharedPeerStream, IoError> tcp_connect(const PeerSocketAddr& addr,
                                                                      std::chrono::nanoseconds timeout);
// Wraps a connected socket; the stream owns and closes it.
SharedPeerStream tcp_stream_from_fd(int fd);

}  // namespace norla_network
