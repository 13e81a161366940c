/*
 * Provides the byte-level reads and writes that the transaction codecs are built on. Reader walks
 * a span with a cursor, and its fixed-width reads test the remaining length first, so a short read
 * fails without moving the cursor. The free write functions send the matching little-endian
 * encodings to a Sink, which may store, count or hash them.
 */
#include "dravo_primitives/io.hpp"

#include <algorithm>

#include "dravo_encoding/compact_size.hpp"

namespace dravo_primitives {

IoStatus Reader::read_exact(std::span<std::uint8_t> out) noexcept {
  if (remaining() < out.size()) return platform::err(IoError::unexpected_eof());
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());
  pos_ += out.size();
  return {};
}

// The result is a view into data_, not a copy, so it is usable only as long as the underlying
// bytes are.
IoResult<std::span<const std::uint8_t>> Reader::take(std::size_t n) noexcept {
  if (remaining() < n) return platform::err(IoError::unexpected_eof());
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

IoResult<std::uint8_t> Reader::read_u8() noexcept {
  if (remaining() < 1) return platform::err(IoError::unexpected_eof());
  return data_[pos_++];
}

IoResult<std::uint32_t> Reader::read_u32() noexcept {
  if (remaining() < 4) return platform::err(IoError::unexpected_eof());
  std::uint32_t v = 0;
  // The highest byte is taken first and shifted up by the later ones: bytes 01 02 00 00 give
  // 0x00000201 = 513.
  for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 4;
  return v;
}

IoResult<std::uint64_t> Reader::read_u64() noexcept {
  if (remaining() < 8) return platform::err(IoError::unexpected_eof());
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 8;
  return v;
}

IoResult<std::uint64_t> Reader::read_compact_size() noexcept {
  auto r = dravo_encoding::read_compact_size(data_, pos_);
  if (r.ok()) return r.value();
  using K = dravo_encoding::CompactSizeError::Kind;
  switch (r.error().kind) {
    case K::NonCanonical:
      return platform::err(IoError::invalid_input("non-canonical CompactSize"));
    case K::TooLarge:
      return platform::err(IoError::invalid_input("CompactSize too large"));
    case K::UnexpectedEnd:
      break;
  }
  return platform::err(IoError::unexpected_eof());
}

IoResult<std::vector<std::uint8_t>> Reader::read_bytes_with_length() {
  auto n = read_compact_size();
  // If the length reads well but the bytes are missing, the cursor stays behind the length prefix;
  // the read is not undone as a whole.
  if (!n) return platform::err(std::move(n).error());
  // The length is at most 0x2000000 and the bytes must be there before anything is allocated.
  auto s = take(static_cast<std::size_t>(*n));
  if (!s) return platform::err(std::move(s).error());
  return std::vector<std::uint8_t>(s->begin(), s->end());
}

std::array<std::uint8_t, 32> Sha256Sink::finish_double() && {
  // The second hash runs over the 32 bytes of the first. Finalizing uses up the state, which is
  // why the method is callable on an rvalue only.
  const auto first = h_.finalize();
  return platform::sha256(first);
}

void write_u8(Sink& s, std::uint8_t v) { s.write(std::span<const std::uint8_t>(&v, 1)); }

void write_u32(Sink& s, std::uint32_t v) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  s.write(b);
}

void write_u64(Sink& s, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  s.write(b);
}

IoStatus write_compact_size(Sink& s, std::uint64_t n) {
  // The bound is tested before any byte goes out, so a refused size leaves the sink untouched. It
  // also keeps n within the four-byte form, so a nine-byte form is not needed.
  if (n > dravo_encoding::kMaxCompactSize) return platform::err(IoError::invalid_input("CompactSize too large"));
  std::uint8_t b[5];
  std::size_t len = 1;
  // The shortest form is chosen, as the reader refuses longer ones: 252 becomes FC, 253 becomes FD
  // FD 00, and 65536 becomes FE 00 00 01 00.
  if (n < 253) {
    b[0] = static_cast<std::uint8_t>(n);
  } else if (n <= 0xFFFF) {
    b[0] = 253;
    b[1] = static_cast<std::uint8_t>(n);
    b[2] = static_cast<std::uint8_t>(n >> 8);
    len = 3;
  } else {
    b[0] = 254;
    for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    len = 5;
  }
  s.write(std::span<const std::uint8_t>(b, len));
  return {};
}

IoStatus write_bytes_with_length(Sink& s, std::span<const std::uint8_t> b) {
  BRELM_TRY_VOID(write_compact_size(s, b.size()));
  s.write(b);
  return {};
}

}  // namespace dravo_primitives
