#pragma once
// The per-connection codec: frames (magic, command, length, checksum) around message bodies, the command
// table, and the connection's compact-relay and packed-block switches.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/protocol/external/message.hpp"
#include "platform/thread_annotations.hpp"

namespace platform {
class Clock;
}

namespace norla_network {

inline constexpr std::size_t HEADER_LEN = 24;
using norla_chain::MAX_PROTOCOL_MESSAGE_LEN;
inline constexpr std::size_t MAX_SKIPPED_FRAMES_PER_DECODE = 1024;
inline constexpr std::uint64_t MAX_ADDRS_IN_MESSAGE = 1000;
inline constexpr std::uint64_t MAX_KNOWN_BLOCKS = 101;
inline constexpr std::uint64_t MAX_INV_IN_MESSAGE = 50'000;
inline constexpr std::uint64_t MAX_HEADERS_IN_MESSAGE = 160;
inline constexpr std::size_t MAX_USER_AGENT_LENGTH = 256;
inline constexpr std::size_t MAX_REJECT_MESSAGE_LENGTH = 12;
inline constexpr std::size_t MAX_REJECT_REASON_LENGTH = 111;
inline constexpr std::size_t MAX_FILTERLOAD_LENGTH = 36'000;
inline constexpr std::size_t MAX_FILTERADD_LENGTH = 520;

// What a compact-relay connection expects in a blocktxn: published by the connection, read by the codec.
struct PendingBlockTransactions {
  BlockHash block_hash;
  std::uint64_t index_count = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct CompactRelayState {
  mutable platform::SharedMutex lock;
  std::optional<PendingBlockTransactions> pending GUARDED_BY(lock);
  // The connection's clock, on which the deadline was set; none: the steady clock.
  std::shared_ptr<const platform::Clock> clock;
};

// Whether a blocktxn body answers the pending request: deadline not passed, leading hash equal, canonical
// count within the message limit and equal to the request's. The transactions are not looked at.
bool matches_pending_request(const PendingBlockTransactions& pending, std::span<const std::uint8_t> body,
                             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// A byte buffer read from the front: frames are taken off the front, bytes arrive at the back.
class InputBuffer {
 public:
  void append(std::span<const std::uint8_t> bytes);
  std::size_t size() const noexcept { return data_.size() - head_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_.data() + head_, size()}; }
  void consume(std::size_t n);
  std::size_t spare_capacity() const noexcept { return data_.capacity() - data_.size() + head_; }
  // Room for `n` more bytes without a reallocation at the next append.
  void reserve_spare(std::size_t n);
  // Moves the live bytes into a fresh allocation of `capacity` bytes.
  void regrow(std::size_t capacity);
  std::size_t capacity() const noexcept { return data_.capacity(); }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;
};

class Codec {
 public:
  struct Skipped {};
  struct Incomplete {};
  using Frame = std::variant<Message, Skipped, Incomplete>;

  // A codec for the network (its magic), with the 2 MiB body limit and version 0 until negotiated.
  explicit Codec(norla_chain::parameters::Network network = norla_chain::parameters::Network::mainnet());

  // Appends exactly one frame, or nothing and the error.
  [[nodiscard]] Status<SerializationError> encode(const Message& m, std::vector<std::uint8_t>& out);
  // `decode_next` on this codec.
  [[nodiscard]] Result<std::optional<Message>, SerializationError> decode(InputBuffer& in);
  // At most one frame: a message, a frame consumed with nothing to deliver, or more bytes needed.
  [[nodiscard]] Result<Frame, SerializationError> decode_frame(InputBuffer& in);

  // Settings written by the handshake.
  void set_max_len(std::uint64_t n) noexcept { max_len_ = n; }
  void set_version(Version v) noexcept { version_ = v; }
  void set_compact_blocks(bool on) noexcept { compact_blocks_ = on; }
  void set_packed_blocks(bool on) noexcept { packed_blocks_ = on; }
  void set_compact_relay_state(std::shared_ptr<CompactRelayState> s) { relay_ = std::move(s); }

  std::uint64_t max_len() const noexcept { return max_len_; }
  Version version() const noexcept { return version_; }
  bool compact_blocks() const noexcept { return compact_blocks_; }
  bool packed_blocks() const noexcept { return packed_blocks_; }
  bool sent_compact_block() const noexcept { return sent_compact_block_; }
  bool requested_high_bandwidth() const noexcept { return requested_high_bandwidth_; }
  const std::array<std::uint8_t, 4>& magic() const noexcept { return magic_; }

  // The body alone (no frame), as the frame would carry it; the command is "block" for blocks.
  [[nodiscard]] Status<SerializationError> write_body(const Message& m, norla_chain::Writer& w) const;
  // Parses a body read under `command` (12 bytes, NUL padded); none for a command outside the table.
  [[nodiscard]] Result<std::optional<Message>, SerializationError> read_body(std::span<const std::uint8_t, 12> command,
                                                                             std::span<const std::uint8_t> body) const;

 private:
  std::array<std::uint8_t, 4> magic_{};
  std::uint64_t max_len_ = MAX_PROTOCOL_MESSAGE_LEN;
  Version version_ = 0;
  bool compact_blocks_ = false;
  bool packed_blocks_ = false;
  bool sent_compact_block_ = false;
  bool requested_high_bandwidth_ = false;
  std::shared_ptr<CompactRelayState> relay_;
  // Body state: the accepted header's command, checksum and length.
  bool in_body_ = false;
  std::array<std::uint8_t, 12> command_{};
  std::array<std::uint8_t, 4> checksum_{};
  std::size_t body_len_ = 0;
};

// The next message of the buffer, skipping the frames the codec consumes without a message: at most
// MAX_SKIPPED_FRAMES_PER_DECODE frame decodes per call, so a peer streaming ignored frames cannot hold one
// call. None: nothing deliverable now (more bytes are needed, or the bound was reached with frames still
// buffered). Codec errors pass through unchanged.
[[nodiscard]] Result<std::optional<Message>, SerializationError> decode_next(Codec& codec, InputBuffer& buffer);

}  // namespace norla_network
