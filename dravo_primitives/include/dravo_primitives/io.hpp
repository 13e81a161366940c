#pragma once
// The I/O-style errors of the transaction format, a bounds-checked reader over a byte slice and the byte
// sinks the writer streams into (a buffer, SHA-256 for legacy ids, a counter for sizes).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/sha256.hpp"

namespace dravo_primitives {

struct IoError {
  enum class Kind : std::uint8_t { InvalidInput, InvalidData, UnexpectedEof, Other };
  Kind kind = Kind::InvalidInput;
  std::string message;

  static IoError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static IoError invalid_data(std::string m) { return {Kind::InvalidData, std::move(m)}; }
  static IoError unexpected_eof() { return {Kind::UnexpectedEof, "failed to fill whole buffer"}; }
  static IoError other(std::string m) { return {Kind::Other, std::move(m)}; }
  friend bool operator==(const IoError&, const IoError&) = default;
};
template <class T>
using IoResult = platform::Result<T, IoError>;
using IoStatus = platform::Status<IoError>;

// Exact reads from a byte slice; a read that cannot be satisfied consumes nothing.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data, std::size_t pos = 0) noexcept : data_(data), pos_(pos) {}

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  std::span<const std::uint8_t> data() const noexcept { return data_; }
  // The bytes from `start` up to the current position.
  std::span<const std::uint8_t> since(std::size_t start) const noexcept { return data_.subspan(start, pos_ - start); }

  [[nodiscard]] IoStatus read_exact(std::span<std::uint8_t> out) noexcept;
  // A view of the next n bytes, consumed.
  [[nodiscard]] IoResult<std::span<const std::uint8_t>> take(std::size_t n) noexcept;
  template <std::size_t N>
  [[nodiscard]] IoResult<std::array<std::uint8_t, N>> read_array() noexcept {
    std::array<std::uint8_t, N> a;
    if (remaining() < N) return platform::err(IoError::unexpected_eof());
    for (std::size_t i = 0; i < N; ++i) a[i] = data_[pos_ + i];
    pos_ += N;
    return a;
  }
  [[nodiscard]] IoResult<std::uint8_t> read_u8() noexcept;
  [[nodiscard]] IoResult<std::uint32_t> read_u32() noexcept;
  [[nodiscard]] IoResult<std::uint64_t> read_u64() noexcept;
  // Canonical CompactSize of at most 0x2000000.
  [[nodiscard]] IoResult<std::uint64_t> read_compact_size() noexcept;
  // A CompactSize length and that many bytes.
  [[nodiscard]] IoResult<std::vector<std::uint8_t>> read_bytes_with_length();
  void skip(std::size_t n) noexcept { pos_ += n; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_;
};

// Where the writer's bytes go.
class Sink {
 public:
  virtual void write(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~Sink() = default;
};

class VecSink final : public Sink {
 public:
  explicit VecSink(std::vector<std::uint8_t>& out) : out_(out) {}
  void write(std::span<const std::uint8_t> b) override { out_.insert(out_.end(), b.begin(), b.end()); }

 private:
  std::vector<std::uint8_t>& out_;
};

class Sha256Sink final : public Sink {
 public:
  void write(std::span<const std::uint8_t> b) override { h_.update(b); }
  // SHA-256 of the SHA-256 of everything written.
  std::array<std::uint8_t, 32> finish_double() &&;

 private:
  platform::Sha256 h_;
};

class CountingSink final : public Sink {
 public:
  void write(std::span<const std::uint8_t> b) override { count_ += b.size(); }
  std::size_t count() const noexcept { return count_; }

 private:
  std::size_t count_ = 0;
};

void write_u8(Sink& s, std::uint8_t v);
void write_u32(Sink& s, std::uint32_t v);
void write_u64(Sink& s, std::uint64_t v);
// "CompactSize too large" above 0x2000000, nothing written then.
[[nodiscard]] IoStatus write_compact_size(Sink& s, std::uint64_t n);
[[nodiscard]] IoStatus write_bytes_with_length(Sink& s, std::span<const std::uint8_t> b);

}  // namespace dravo_primitives
