#pragma once
// Byte sources (Reader) and byte sinks (Writer) that every chain type is read from and written to.
//
// Readers: an in-memory slice with a cursor, a reader limited to a number of bytes, the concatenation of two
// readers. Writers: a growable byte buffer, a size counter, and a double-SHA-256 hashing writer. Writing to
// memory, to a counter or to a digest never fails by itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io_error.hpp"
#include "platform/result.hpp"
#include "platform/sha256.hpp"

namespace norla_chain {

using platform::Result;
using platform::Status;

class SliceReader;

class Reader {
 public:
  virtual ~Reader() = default;

  // Reads at most out.size() bytes into out and returns how many; 0 means the end of input.
  [[nodiscard]] virtual Result<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;

  // Fills out completely, retrying interrupted reads; a source that ends first fails with
  // UnexpectedEof "failed to fill whole buffer" (what was read so far is lost).
  [[nodiscard]] virtual Status<IoError> read_exact(std::span<std::uint8_t> out);

  // The in-memory slice behind this reader, when it is one; lets callers take spans and limits without
  // copying or stacking wrappers.
  virtual SliceReader* as_slice() noexcept { return nullptr; }

  // Little-endian integers and fixed arrays; a short source gives Io(UnexpectedEof).
  [[nodiscard]] Result<std::uint8_t, SerializationError> read_u8();
  [[nodiscard]] Result<std::uint16_t, SerializationError> read_u16_le();
  [[nodiscard]] Result<std::uint32_t, SerializationError> read_u32_le();
  [[nodiscard]] Result<std::uint64_t, SerializationError> read_u64_le();
  [[nodiscard]] Result<std::int32_t, SerializationError> read_i32_le();
  [[nodiscard]] Result<std::int64_t, SerializationError> read_i64_le();

  template <std::size_t N>
  [[nodiscard]] Result<std::array<std::uint8_t, N>, SerializationError> read_array() {
    std::array<std::uint8_t, N> out;
    auto r = read_exact(out);
    if (!r.ok()) return platform::err(SerializationError(std::move(r).error()));
    return out;
  }

  // Reads exactly out.size() bytes into out (Io(UnexpectedEof) when short).
  [[nodiscard]] Status<SerializationError> read_into(std::span<std::uint8_t> out);
};

// An in-memory slice with a cursor.
class SliceReader final : public Reader {
 public:
  SliceReader() = default;
  explicit SliceReader(std::span<const std::uint8_t> data) noexcept : data_(data) {}
  // The reader does not own its bytes: a temporary buffer would dangle.
  explicit SliceReader(std::vector<std::uint8_t>&&) = delete;

  [[nodiscard]] Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  [[nodiscard]] Status<IoError> read_exact(std::span<std::uint8_t> out) override;
  SliceReader* as_slice() noexcept override { return this; }

  std::span<const std::uint8_t> data() const noexcept { return data_; }
  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  std::span<const std::uint8_t> rest() const noexcept { return data_.subspan(pos_); }
  bool empty() const noexcept { return pos_ == data_.size(); }
  // Moves the cursor; n must not exceed remaining().
  void advance(std::size_t n);
  void set_position(std::size_t pos);
  // A reader over the next min(limit, remaining()) bytes, starting at offset 0 of that window.
  SliceReader window(std::size_t limit) const noexcept;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// At most `limit` bytes of the inner reader; past that point reads see the end of input.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& inner, std::uint64_t limit) noexcept : inner_(inner), remaining_(limit) {}
  [[nodiscard]] Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  [[nodiscard]] Status<IoError> read_exact(std::span<std::uint8_t> out) override;
  std::uint64_t remaining() const noexcept { return remaining_; }

 private:
  Reader& inner_;
  std::uint64_t remaining_;
};

// The bytes of `first`, then those of `second`.
class ChainReader final : public Reader {
 public:
  ChainReader(Reader& first, Reader& second) noexcept : first_(first), second_(second) {}
  [[nodiscard]] Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

 private:
  Reader& first_;
  Reader& second_;
  bool first_done_ = false;
};

// Runs f(Reader&) on at most `limit` bytes of r. Over an in-memory slice this is a window of the slice and
// the outer cursor advances by what f consumed (also when f fails); otherwise a LimitedReader.
template <class F>
auto with_read_limit(Reader& r, std::uint64_t limit, F&& f) {
  if (SliceReader* s = r.as_slice()) {
    SliceReader w = s->window(limit > s->remaining() ? s->remaining() : static_cast<std::size_t>(limit));
    auto out = f(static_cast<Reader&>(w));
    s->advance(w.position());
    return out;
  }
  LimitedReader lim(r, limit);
  return f(static_cast<Reader&>(lim));
}

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of bytes or fails.
  [[nodiscard]] virtual Status<IoError> write_all(std::span<const std::uint8_t> bytes) = 0;

  [[nodiscard]] Status<IoError> write_u8(std::uint8_t v) { return write_all({&v, 1}); }
  [[nodiscard]] Status<IoError> write_u16_le(std::uint16_t v);
  [[nodiscard]] Status<IoError> write_u32_le(std::uint32_t v);
  [[nodiscard]] Status<IoError> write_u64_le(std::uint64_t v);
  [[nodiscard]] Status<IoError> write_i32_le(std::int32_t v) { return write_u32_le(static_cast<std::uint32_t>(v)); }
  [[nodiscard]] Status<IoError> write_i64_le(std::int64_t v) { return write_u64_le(static_cast<std::uint64_t>(v)); }
};

// Appends to a byte buffer (its own, or one it is given).
class VecWriter final : public Writer {
 public:
  VecWriter() : out_(&own_) {}
  explicit VecWriter(std::vector<std::uint8_t>& out) : out_(&out) {}
  VecWriter(const VecWriter&) = delete;
  VecWriter& operator=(const VecWriter&) = delete;

  [[nodiscard]] Status<IoError> write_all(std::span<const std::uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<std::uint8_t>& bytes() noexcept { return *out_; }
  std::vector<std::uint8_t> take() noexcept { return std::move(*out_); }

 private:
  std::vector<std::uint8_t> own_;
  std::vector<std::uint8_t>* out_;
};

// Appends to a byte buffer that may not grow past `limit` bytes; a write that does not fit writes nothing
// and fails with WriteZero "failed to write whole buffer".
class BoundedVecWriter final : public Writer {
 public:
  explicit BoundedVecWriter(std::size_t limit) : limit_(limit) {}
  [[nodiscard]] Status<IoError> write_all(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > limit_ - out_.size()) return platform::err(IoError::write_zero());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
  }
  const std::vector<std::uint8_t>& bytes() const noexcept { return out_; }

 private:
  std::size_t limit_;
  std::vector<std::uint8_t> out_;
};

// Counts the bytes written to it and never fails by itself.
class SizeCounter final : public Writer {
 public:
  [[nodiscard]] Status<IoError> write_all(std::span<const std::uint8_t> bytes) override {
    count_ += bytes.size();
    return {};
  }
  std::uint64_t count() const noexcept { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// Feeds what is written straight into SHA-256; finish() hashes the digest once more.
class Sha256dWriter final : public Writer {
 public:
  [[nodiscard]] Status<IoError> write_all(std::span<const std::uint8_t> bytes) override {
    state_.update(bytes);
    return {};
  }
  // SHA-256(SHA-256(bytes written)); consumes the state.
  platform::Digest32 finish();

 private:
  platform::Sha256 state_;
};

}  // namespace norla_chain
