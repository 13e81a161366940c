#pragma once
// A peer stream cut into messages by the connection's codec. The reading half and the sending half share
// the codec (its compact-relay switches depend on what was sent), each under the codec lock only while it
// decodes or encodes, never while it waits on the stream.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "norla_network/peer/stream.hpp"
#include "norla_network/protocol/external/codec.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

// The leftover-bytes error at the end of a stream.
inline constexpr std::string_view kBytesRemaining = "bytes remaining on stream";

struct SharedCodec {
  explicit SharedCodec(Codec c) : codec(std::move(c)) {}
  platform::Mutex mu;
  Codec codec GUARDED_BY(mu);
};

// The reading half: `poll_next_message` of a connection.
class FramedReader {
 public:
  FramedReader(SharedPeerStream stream, std::shared_ptr<SharedCodec> codec) : stream_(std::move(stream)), codec_(std::move(codec)) {}
  // The next message; none at a clean end of the stream; a codec error, a read error (as Io), or
  // "bytes remaining on stream" when the stream ends inside a frame. A passed deadline is an Io error
  // that `is_deadline_elapsed` recognises.
  [[nodiscard]] Result<std::optional<Message>, SerializationError> next(std::optional<Instant> deadline = std::nullopt);
  // The bytes of the frames the last `next` consumed.
  std::size_t last_frame_bytes() const noexcept { return last_frame_bytes_; }

 private:
  std::size_t last_frame_bytes_ = 0;
  SharedPeerStream stream_;
  std::shared_ptr<SharedCodec> codec_;
  InputBuffer buffer_;
  // One read adds at most this much, so the buffer never holds more whole frames than one decode_next
  // call may skip (1,024 frames of at least 24 bytes): a message is never stranded behind ignored frames.
  std::vector<std::uint8_t> scratch_ = std::vector<std::uint8_t>(16'384);
  bool ended_ = false;
};

// The sending half.
class FramedWriter {
 public:
  FramedWriter(SharedPeerStream stream, std::shared_ptr<SharedCodec> codec) : stream_(std::move(stream)), codec_(std::move(codec)) {}
  // Encodes and writes one message, flushed; encoding errors and write errors (as Io).
  [[nodiscard]] Status<SerializationError> send(const Message& m, std::optional<Instant> deadline);
  void shutdown_write() { stream_->shutdown_write(); }

 private:
  SharedPeerStream stream_;
  std::shared_ptr<SharedCodec> codec_;
  std::vector<std::uint8_t> out_;
};

// Both halves over one stream and a new codec.
struct FramedStream {
  SharedPeerStream stream;
  std::shared_ptr<SharedCodec> codec;
  FramedReader reader;
  FramedWriter writer;
  FramedStream(SharedPeerStream s, Codec c)
      : stream(s), codec(std::make_shared<SharedCodec>(std::move(c))), reader(s, codec), writer(s, codec) {}
};

}  // namespace norla_network
