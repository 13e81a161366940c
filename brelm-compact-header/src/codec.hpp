#pragma once
// Internals of the compact-header codec, kept visible to the tests: the bit stream, the Rice-coded
// index gaps and the encoder's stream with its exact bit length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brelm_compact_header::detail {

inline constexpr std::size_t kIndexCount = 512;
inline constexpr std::uint32_t kMaxIndex = (std::uint32_t{1} << 21) - 1;
inline constexpr unsigned kRiceBits = 12;
// The encoded stream must beat the length prefix and solution it replaces.
inline constexpr std::size_t kReplacedBytes = 3 + 1344;

using Indices = std::array<std::uint32_t, kIndexCount>;

// Bits appended most significant first; the last byte is padded with zero bits.
class BitWriter {
 public:
  BitWriter() { out_.reserve(kReplacedBytes); }
  // Appends the low nbits (at most 32) of value.
  void put(std::uint32_t value, unsigned nbits) {
    if (nbits == 0) return;
    acc_ = (acc_ << nbits) | (nbits == 32 ? value : value & ((std::uint32_t{1} << nbits) - 1));
    pending_ += nbits;
    bits_ += nbits;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> pending_));
    }
  }
  void put_ones(std::uint32_t count) {
    for (; count >= 32; count -= 32) put(0xFFFFFFFFu, 32);
    put(0xFFFFFFFFu, count);
  }
  std::size_t bit_count() const { return bits_; }
  std::vector<std::uint8_t> finish() {
    if (pending_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - pending_)));
    pending_ = 0;
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  std::uint64_t acc_ = 0;
  unsigned pending_ = 0;
  std::size_t bits_ = 0;
};

// Reads bits most significant first; every read past the end fails and consumes nothing.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data), total_(data.size() * 8) {}

  // Reads nbits (at most 32) into out.
  [[nodiscard]] bool get(unsigned nbits, std::uint32_t& out) {
    if (nbits > total_ - pos_) return false;
    std::uint32_t v = 0;
    while (nbits > 0) {
      const unsigned avail = 8 - static_cast<unsigned>(pos_ & 7);
      const unsigned take = nbits < avail ? nbits : avail;
      const unsigned byte = data_[pos_ >> 3];
      v = static_cast<std::uint32_t>((std::uint64_t{v} << take) | ((byte >> (avail - take)) & ((1u << take) - 1)));
      pos_ += take;
      nbits -= take;
    }
    out = v;
    return true;
  }
  // The next bit, or -1 at the end.
  int get_bit() {
    if (pos_ == total_) return -1;
    const int bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return bit;
  }
  std::size_t remaining() const { return total_ - pos_; }
  // True when what is left is fill only: fewer than 8 bits, all zero.
  [[nodiscard]] bool at_zero_fill() {
    const std::size_t rest = remaining();
    std::uint32_t v = 0;
    return rest < 8 && get(static_cast<unsigned>(rest), v) && v == 0;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t total_;
  std::size_t pos_ = 0;
};

// Strictly ascending indices of at most 21 bits as Rice-coded gaps.
void write_rice_indices(BitWriter& w, const Indices& sorted);
// The inverse; fails when bits run out or an index would exceed 21 bits.
[[nodiscard]] bool read_rice_indices(BitReader& r, Indices& out);

struct EncodedStream {
  std::vector<std::uint8_t> bytes;  // the bit stream after the header fields
  std::size_t bit_count = 0;        // bits used before the fill
};
// The encoder's bit stream for a full header, or nothing when it cannot be compacted.
[[nodiscard]] std::optional<EncodedStream> encode_stream(std::span<const std::uint8_t> header);

}  // namespace brelm_compact_header::detail
