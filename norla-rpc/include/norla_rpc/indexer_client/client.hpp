#pragma once
// The wallet's client of the node's indexer gRPC service: the chain-tip stream, the non-finalized block
// stream and the block lookup. The client holds no policy: callers choose every time-out and retry. gRPC
// stays behind this header; messages cross it as plain structs and every wait takes a stop token.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace norla_rpc::indexer_client {

inline constexpr const char* kIndexerClientTarget = "norla_rpc::indexer";

// The gRPC status codes the callers name.
enum class StatusCode : int {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  DeadlineExceeded = 4,
  NotFound = 5,
  Internal = 13,
  Unavailable = 14,
};

struct Status {
  int code = 0;
  std::string message;
  static Status of(StatusCode c, std::string m) { return {static_cast<int>(c), std::move(m)}; }
  bool is(StatusCode c) const { return code == static_cast<int>(c); }
  // "status: {code name}, message: \"{message}\"".
  std::string text() const;
};

using Bytes = std::vector<std::uint8_t>;

// The service's messages; hashes in display order, as on the wire.
struct BlockHashAndHeight {
  Bytes hash;
  std::uint32_t height = 0;
};
struct BlockAndHash {
  Bytes hash;
  Bytes data;
};

// HTTP/2 keep-alive of the wallet's channel: a ping every `keepalive_time`, given `keepalive_timeout` to be
// answered, sent also while no call is open.
inline constexpr std::chrono::milliseconds kKeepaliveTime{60'000};
inline constexpr std::chrono::milliseconds kKeepaliveTimeout{20'000};
// The longest wait between two attempts to connect again after the connection is lost: without a bound the
// framework's own back-off grows to minutes, and a node that was down a while would be found again late.
inline constexpr std::chrono::milliseconds kMaxReconnectBackoff{5'000};
// Room for the largest block (2 MB) with its hash and framing.
inline constexpr int kMaxReceiveMessageSize = 4 * 1024 * 1024;

struct ChannelSettings {
  std::chrono::milliseconds keepalive_time = kKeepaliveTime;
  std::chrono::milliseconds keepalive_timeout = kKeepaliveTimeout;
  bool keepalive_without_calls = true;
  std::chrono::milliseconds max_reconnect_backoff = kMaxReconnectBackoff;
  int max_receive_message_size = kMaxReceiveMessageSize;
};

// Why no channel was opened: one struct per kind, each naming the URI it was given.
namespace connect_error {
struct InvalidUri {
  static constexpr std::string_view kName = "InvalidUri";
  std::string uri;
  std::string message() const { return "invalid URI: " + uri; }
};
// The first connection attempt failed: nothing accepted it, or what did is no gRPC service.
struct Failed {
  static constexpr std::string_view kName = "Failed";
  std::string uri;
  std::string message() const {
    return "transport error: failed to connect to " + uri + ": the connection was refused or closed";
  }
};
// No connection within the connect timeout (an address that does not answer at all).
struct TimedOut {
  static constexpr std::string_view kName = "TimedOut";
  std::string uri;
  std::string message() const {
    return "transport error: failed to connect to " + uri + ": no answer within the connect timeout";
  }
};
// The caller asked to stop while the channel waited for its connection.
struct Stopped {
  static constexpr std::string_view kName = "Stopped";
  std::string uri;
  std::string message() const { return "transport error: connecting to " + uri + " was stopped"; }
};
}  // namespace connect_error

using ConnectError = platform::ErrorKinds<connect_error::InvalidUri, connect_error::Failed, connect_error::TimedOut,
                                          connect_error::Stopped>;

// One HTTP/2 channel to the node's indexer service; copies share it.
class IndexerChannel {
 public:
  struct Impl;
  // `uri` is "http://host:port". Fails on an invalid URI, at once when the first attempt fails, when no
  // connection is made within `connect_timeout` (no retry), or once `stop` is requested while it waits.
  [[nodiscard]] static platform::Result<IndexerChannel, ConnectError> connect(const std::string& uri,
                                                                              std::chrono::milliseconds connect_timeout,
                                                                              ChannelSettings settings = {},
                                                                              std::stop_token stop = {});
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  explicit IndexerChannel(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The outcome of one wait on a server stream.
template <class T>
struct StreamRead {
  enum class Kind : std::uint8_t { Item, End, Failed, TimedOut, Stopped };
  Kind kind = Kind::End;
  std::optional<T> item;  // Item
  Status status;          // Failed
};

// An open server stream. Reads are one at a time; the next message is asked of the node only when the
// caller waits for it, so an unread stream holds at most one message. Destroying it cancels the call.
template <class T>
class ServerStream {
 public:
  struct Impl;
  explicit ServerStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ServerStream(ServerStream&&) noexcept = default;
  ServerStream& operator=(ServerStream&&) noexcept = default;
  ~ServerStream();
  // Waits at most `timeout` for the next item; `stop` ends the wait early (Stopped).
  StreamRead<T> next(std::chrono::milliseconds timeout, std::stop_token stop);

 private:
  std::shared_ptr<Impl> impl_;
};

// The outcome of opening a stream or of a unary call.
template <class T>
struct CallOutcome {
  enum class Kind : std::uint8_t { Ok, Failed, TimedOut, Stopped };
  Kind kind = Kind::Failed;
  std::optional<T> value;  // Ok
  Status status;           // Failed
};

using TipStream = ServerStream<BlockHashAndHeight>;
using BlockStream = ServerStream<BlockAndHash>;

// Stateless: clones share the channel and may call concurrently.
class IndexerClient {
 public:
  explicit IndexerClient(IndexerChannel channel) : channel_(std::move(channel)) {}

  // Each waits at most `timeout` for the stream's response headers (or the whole unary call).
  [[nodiscard]] CallOutcome<std::unique_ptr<TipStream>> chain_tip_change(std::chrono::milliseconds timeout,
                                                                         std::stop_token stop) const;
  // `chain_tip_hashes` in display order, 32 bytes each.
  [[nodiscard]] CallOutcome<std::unique_ptr<BlockStream>> non_finalized_state_change(
      const std::vector<std::array<std::uint8_t, 32>>& chain_tip_hashes, std::chrono::milliseconds timeout,
      std::stop_token stop) const;
  // `hash_or_height`: 32 bytes of a display-order hash or 4 big-endian bytes of a height.
  [[nodiscard]] CallOutcome<BlockAndHash> get_block(const Bytes& hash_or_height, std::chrono::milliseconds timeout,
                                                    std::stop_token stop) const;

 private:
  IndexerChannel channel_;
};

// 4 big-endian bytes.
Bytes height_request(std::uint32_t height);
// Internal order to display order (and back: the reversal is its own inverse).
std::array<std::uint8_t, 32> reversed(const std::array<std::uint8_t, 32>& hash);

// A block message as the wallet takes it: a 32-byte hash, a block that parses, and a hash that the block's
// header reproduces. Anything else logs one warning (target `norla_rpc::indexer`) and yields nothing.
[[nodiscard]] std::optional<std::pair<std::shared_ptr<const norla_chain::block::Block>, norla_chain::block::Hash>>
convert_block_message(const BlockAndHash& message);

}  // namespace norla_rpc::indexer_client
