/*
 * Reads and writes bytes and little-endian integers over abstract streams, with readers for a
 * slice, a capped stream and two streams in a row, and finishes a double SHA-256. A read may
 * return fewer bytes than asked, and zero for a non-empty buffer means the end; read_exact loops
 * over it until the buffer is full. Integer reads go through read_exact and wrap its I/O error in
 * a serialization error.
 */
#include "norla_chain/serialization/io.hpp"

#include <algorithm>

namespace norla_chain {

// An empty buffer succeeds without touching the source. On failure the bytes already taken are not
// put back, and out may be partly filled.
Status<IoError> Reader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    auto n = read(out);
    if (!n.ok()) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return platform::err(std::move(n).error());
    }
    // Without this check a source at its end would keep the loop running forever.
    if (*n == 0) return platform::err(IoError::unexpected_eof());
    out = out.subspan(*n);
  }
  return {};
}

Status<SerializationError> Reader::read_into(std::span<std::uint8_t> out) {
  auto r = read_exact(out);
  if (!r.ok()) return platform::err(SerializationError(std::move(r).error()));
  return {};
}

namespace {
template <class T>
Result<T, SerializationError> read_le(Reader& r) {
  std::uint8_t buf[sizeof(T)];
  auto st = r.read_exact(buf);
  if (!st.ok()) return platform::err(SerializationError(std::move(st).error()));
  T v = 0;
  // Bytes 34 12 give 0x1234. Each byte is widened to T before the shift, since shifting a plain
  // int by up to 56 bits would be undefined.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(buf[i]) << (8 * i));
  return v;
}
}  // namespace

Result<std::uint8_t, SerializationError> Reader::read_u8() { return read_le<std::uint8_t>(*this); }
Result<std::uint16_t, SerializationError> Reader::read_u16_le() { return read_le<std::uint16_t>(*this); }
Result<std::uint32_t, SerializationError> Reader::read_u32_le() { return read_le<std::uint32_t>(*this); }
Result<std::uint64_t, SerializationError> Reader::read_u64_le() { return read_le<std::uint64_t>(*this); }
Result<std::int32_t, SerializationError> Reader::read_i32_le() {
  // Read unsigned, then converted with the same bits: FE FF FF FF gives -2.
  auto v = read_le<std::uint32_t>(*this);
  if (!v.ok()) return platform::err(std::move(v).error());
  return static_cast<std::int32_t>(*v);
}
Result<std::int64_t, SerializationError> Reader::read_i64_le() {
  auto v = read_le<std::uint64_t>(*this);
  if (!v.ok()) return platform::err(std::move(v).error());
  return static_cast<std::int64_t>(*v);
}

Result<std::size_t, IoError> SliceReader::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), remaining());
  // Skips memcpy for zero bytes, as an empty span's pointer may be null.
  if (n) std::memcpy(out.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status<IoError> SliceReader::read_exact(std::span<std::uint8_t> out) {
  if (out.size() > remaining()) {
    // A short read consumes what was there, as a stream would.
    pos_ = data_.size();
    return platform::err(IoError::unexpected_eof());
  }
  if (!out.empty()) std::memcpy(out.data(), data_.data() + pos_, out.size());
  pos_ += out.size();
  return {};
}

void SliceReader::advance(std::size_t n) {
  BRELM_ASSERT(n <= remaining(), "slice reader advanced within its data");
  pos_ += n;
}

void SliceReader::set_position(std::size_t pos) {
  BRELM_ASSERT(pos <= data_.size(), "slice reader position within its data");
  pos_ = pos;
}

// Views at most limit bytes from the current position. This reader does not move, so the caller
// has to advance it.
SliceReader SliceReader::window(std::size_t limit) const noexcept {
  return SliceReader(data_.subspan(pos_, std::min(limit, remaining())));
}

Result<std::size_t, IoError> LimitedReader::read(std::span<std::uint8_t> out) {
  if (remaining_ == 0) return std::size_t{0};
  // Clipped before the inner read, so nothing beyond the limit is consumed: with 5 left, a request
  // for 8 asks for 5.
  if (out.size() > remaining_) out = out.first(static_cast<std::size_t>(remaining_));
  auto n = inner_.read(out);
  if (n.ok()) remaining_ -= *n;
  return n;
}

Status<IoError> LimitedReader::read_exact(std::span<std::uint8_t> out) {
  if (out.size() <= remaining_) {
    // Within the limit the inner reader's exact read is as good as ours (and faster over slices).
    auto r = inner_.read_exact(out);
    if (r.ok()) remaining_ -= out.size();
    else remaining_ = 0;  // how much was consumed is unknown; nothing more can be read consistently
    return r;
  }
  // Asks for more than the limit: the loop uses up what is left, then read gives 0 and the result
  // is an end-of-input error.
  return Reader::read_exact(out);
}

Result<std::size_t, IoError> ChainReader::read(std::span<std::uint8_t> out) {
  // An empty buffer would make first_ return 0, which would be taken for its end and skip the rest
  // of it for good.
  if (out.empty()) return std::size_t{0};
  if (!first_done_) {
    auto n = first_.read(out);
    if (!n.ok()) return n;
    if (*n != 0) return n;
    first_done_ = true;
  }
  return second_.read(out);
}

platform::Digest32 Sha256dWriter::finish() {
  const platform::Digest32 first = state_.finalize();
  return platform::sha256(first);
}

Status<IoError> Writer::write_u16_le(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  return write_all(b);
}
Status<IoError> Writer::write_u32_le(std::uint32_t v) {
  std::uint8_t b[4];
  // Lowest byte first: 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return write_all(b);
}
Status<IoError> Writer::write_u64_le(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return write_all(b);
}

}  // namespace norla_chain
