/*
 * Turns a peer's byte stream into messages and back. Reading alternates between decoding what is
 * buffered and pulling in more bytes, while writing encodes a complete frame before sending it.
 * Both directions share one codec, and its mutex is held for coding but not across stream I/O, so
 * a blocked read cannot hold up a send.
 */
#include "norla_network/peer/framed.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

namespace {
Result<std::optional<Message>, SerializationError> decode_buffered(SharedCodec& shared, InputBuffer& buffer) {
  platform::MutexLock lk(shared.mu);
  return decode_next(shared.codec, buffer);
}
}  // namespace

Result<std::optional<Message>, SerializationError> FramedReader::next(std::optional<Instant> deadline) {
  last_frame_bytes_ = 0;
  for (;;) {
    const std::size_t before = buffer_.size();
    auto d = decode_buffered(*codec_, buffer_);
    // Summed over the passes, so bytes taken by a pass that yields no message still count.
    last_frame_bytes_ += before - buffer_.size();
    if (!d.ok() || d->has_value()) return d;
    if (ended_) {
      if (buffer_.size() > 0)
        return platform::err(SerializationError(IoError(norla_chain::IoErrorKind::Other, std::string(kBytesRemaining))));
      return std::optional<Message>();
    }
    auto n = stream_->read_some(scratch_, deadline);
    if (!n.ok()) return platform::err(SerializationError(std::move(n).error()));
    // A read of zero bytes is the end of the stream. ended_ persists, so later calls do not read
    // again: leftover bytes give an error, an empty buffer an empty optional.
    if (*n == 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(std::span<const std::uint8_t>(scratch_.data(), *n));
  }
}

Status<SerializationError> FramedWriter::send(const Message& m, std::optional<Instant> deadline) {
  out_.clear();
  {
    platform::MutexLock lk(codec_->mu);
    auto e = codec_->codec.encode(m, out_);
    if (!e.ok()) return e;
  }
  auto w = stream_->write_all(out_, deadline);
  if (!w.ok()) return platform::err(SerializationError(std::move(w).error()));
  return {};
}

}  // namespace norla_network
