/*
 * Turns the primitive values of a PCDT body into bytes and back. Writing appends to the caller's
 * vector and has no way to report an error. Reading moves one position through a span, and the
 * reads reach the input through take(), directly or by way of u8(), so the length is tested before
 * the position moves. Checks on ranges, flags and UTF-8 come after the bytes are taken and report
 * through fail(); a value means something only while ok() holds.
 */
#include "compact.hpp"

namespace pcdt::compact {

void Writer::varint(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::u128(unsigned __int128 v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::i128z(i128 v) {
  // (v << 1) ^ (v >> 127), computed unsigned so that the shift cannot overflow.
  const auto u = static_cast<unsigned __int128>(v);
  const auto sign = static_cast<unsigned __int128>(v < 0 ? ~static_cast<unsigned __int128>(0) : 0);
  // For -1, u << 1 has every bit set but the lowest and sign is all ones, so the result is 1; 1
  // becomes 2 and -2 becomes 3.
  u128((u << 1) ^ sign);
}

void Reader::fail(DecodeFailure::Kind kind, std::string text) {
  // The first failure is kept because later ones may only follow from it.
  if (!failure_) failure_ = DecodeFailure{kind, std::move(text)};
}

void Reader::end_of_input() { fail(DecodeFailure::Kind::UnexpectedEnd, "Hit the end of buffer, expected more data"); }

bool Reader::take(std::size_t n) {
  if (!ok()) return false;
  if (remaining() < n) {
    end_of_input();
    return false;
  }
  pos_ += n;
  return true;
}

std::uint8_t Reader::u8() { return take(1) ? in_[pos_ - 1] : 0; }

namespace {

// Up to `max_bytes` groups; the last allowed group may carry at most `last_max`.
template <class U>
U read_leb(Reader& r, std::size_t max_bytes, std::uint8_t last_max, const char* what) {
  U v = 0;
  for (std::size_t i = 0; i < max_bytes; ++i) {
    const std::uint8_t b = r.u8();
    if (!r.ok()) return 0;
    if (i + 1 == max_bytes && b > last_max) {
      r.fail(DecodeFailure::Kind::BadVarint, std::string("variable-length integer overflows ") + what);
      return 0;
    }
    v |= static_cast<U>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return v;
  }
  return 0;  // unreachable: the last group has no continuation bit (last_max < 0x80)
}

}  // namespace

// Four full groups give 28 bits, so the fifth may add just 4, hence 0x0F. In the same way u64 is
// 63 + 1 bits and i128 is 126 + 2.
std::uint32_t Reader::u32() { return read_leb<std::uint32_t>(*this, 5, 0x0F, "u32"); }
std::uint64_t Reader::u64() { return read_leb<std::uint64_t>(*this, 10, 0x01, "u64"); }

i128 Reader::i128z() {
  const auto z = read_leb<unsigned __int128>(*this, 19, 0x03, "i128");
  // Inverse zigzag: (z >> 1) ^ -(z & 1).
  const auto mask = (z & 1) ? ~static_cast<unsigned __int128>(0) : static_cast<unsigned __int128>(0);
  return static_cast<i128>((z >> 1) ^ mask);
}

bool Reader::boolean() {
  const std::uint8_t b = u8();
  if (ok() && b > 1) fail(DecodeFailure::Kind::BadBool, "Found a bool that wasn't 0 or 1");
  return ok() && b == 1;
}

bool Reader::presence() {
  const std::uint8_t b = u8();
  if (ok() && b > 1) {
    fail(DecodeFailure::Kind::BadOption, "Found an Option discriminant that wasn't 0 or 1: " + std::to_string(b));
  }
  return ok() && b == 1;
}

std::size_t Reader::count(std::size_t min_element_size) {
  const std::uint64_t n = u64();
  if (!ok()) return 0;
  // Dividing avoids an overflow in n * min_element_size. With 10 bytes left and a minimum of 2, a
  // count of 5 passes and 6 fails.
  if (n > remaining() / min_element_size) {
    end_of_input();
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::vector<std::uint8_t> Reader::bytes() {
  const std::size_t n = count();
  if (!take(n)) return {};
  const auto start = in_.begin() + static_cast<std::ptrdiff_t>(pos_ - n);
  return std::vector<std::uint8_t>(start, start + static_cast<std::ptrdiff_t>(n));
}

std::string Reader::text() {
  const std::size_t n = count();
  if (!take(n)) return {};
  const auto s = in_.subspan(pos_ - n, n);
  if (!valid_utf8(s)) {
    fail(DecodeFailure::Kind::BadUtf8, "Tried to parse invalid utf-8");
    return {};
  }
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace pcdt::compact
