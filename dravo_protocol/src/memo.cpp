/*
 * Converts between the fixed 512-byte memo field and its four meanings, chosen by the first byte.
 * Reading pads the input with zeros, then classifies it, and checks text with a strict UTF-8 scan;
 * memo_to_memo_bytes goes the other way. Since padding cannot be told from content, zeros at the
 * end of a text do not survive reading.
 */
#include "dravo_protocol/memo.hpp"
#include "platform/hex.hpp"

#include <algorithm>

namespace dravo_protocol {

std::string MemoError::message() const {
  if (kind == Kind::MemoTooLong) return "Memo length " + std::to_string(length) + " is larger than maximum of 512";
  return "Invalid UTF-8: invalid utf-8 sequence from index " + std::to_string(utf8_valid_up_to);
}

// i always stands at the start of a sequence, so returning it gives the length of the valid part
// before the bad one. For the bytes 41 C3 28 the result is 1, because 28 cannot continue C3.
std::size_t utf8_valid_prefix(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t c = s[i];
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 are left out as lead bytes: they could only encode values below 0x80, which must
      // take one byte.
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // A lower second byte would encode a value below 0x800, which must use a shorter form; the
      // 0x90 limit after F0 does the same for values below 0x10000.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return i;
    }
    // Must come before the reads of s[i + 1] and beyond. E2 82 at the very end has 2 bytes left
    // where 3 are needed, so the prefix stops before E2.
    if (n - i < len) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return i;
    i += len;
  }
  return n;
}

platform::Result<MemoBytes, MemoError> memo_bytes_from_slice(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMemoSize) return platform::err(MemoError{MemoError::Kind::MemoTooLong, bytes.size(), 0});
  MemoBytes m;
  std::copy(bytes.begin(), bytes.end(), m.bytes.begin());
  return m;
}

MemoBytes memo_bytes_empty() {
  MemoBytes m;
  // The marker is needed because a field of zeros alone reads back as a TextMemo with empty text,
  // not as EmptyMemo.
  m.bytes[0] = 0xF6;
  return m;
}

std::vector<std::uint8_t> memo_bytes_trimmed(const MemoBytes& memo) {
  std::size_t end = kMemoSize;
  while (end > 0 && memo.bytes[end - 1] == 0) --end;
  return {memo.bytes.begin(), memo.bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The order of the tests matters: F6 followed only by zeros is the empty memo, while F6 with any
// later non-zero byte falls through to the reserved range. First bytes up to F4 are treated as
// text.
platform::Result<Memo, MemoError> memo_from_memo_bytes(const MemoBytes& m) {
  const std::uint8_t first = m.bytes[0];
  if (first == 0xFF) {
    ArbitraryMemo a;
    std::copy(m.bytes.begin() + 1, m.bytes.end(), a.bytes.begin());
    return Memo{a};
  }
  const bool rest_zero = std::all_of(m.bytes.begin() + 1, m.bytes.end(), [](std::uint8_t b) { return b == 0; });
  if (first == 0xF6 && rest_zero) return Memo{EmptyMemo{}};
  if (first >= 0xF5) return Memo{ReservedMemo{m}};
  // Zeros between other bytes stay part of the text; only the run at the end is dropped.
  const auto trimmed = memo_bytes_trimmed(m);
  const std::size_t valid = utf8_valid_prefix(trimmed);
  if (valid != trimmed.size()) return platform::err(MemoError{MemoError::Kind::MemoNotUtf8, 0, valid});
  return Memo{TextMemo{std::string(trimmed.begin(), trimmed.end())}};
}

platform::Result<Memo, MemoError> memo_from_bytes(std::span<const std::uint8_t> bytes) {
  auto m = memo_bytes_from_slice(bytes);
  if (!m.ok()) return platform::err(m.error());
  return memo_from_memo_bytes(m.value());
}

MemoBytes memo_to_memo_bytes(const Memo& memo) {
  MemoBytes out;
  if (const auto* t = std::get_if<TextMemo>(&memo)) {
    // Text memos are built from at most 512 bytes by the reader; longer text is a caller bug.
    if (t->text.size() > kMemoSize) platform::panic("text memo longer than 512 bytes");
    // out starts as all zeros, so the bytes after the text are already the padding.
    std::copy(t->text.begin(), t->text.end(), out.bytes.begin());
  } else if (std::holds_alternative<EmptyMemo>(memo)) {
    out = memo_bytes_empty();
  } else if (const auto* r = std::get_if<ReservedMemo>(&memo)) {
    out = r->bytes;
  } else {
    const auto& a = std::get<ArbitraryMemo>(memo);
    out.bytes[0] = 0xFF;
    std::copy(a.bytes.begin(), a.bytes.end(), out.bytes.begin() + 1);
  }
  return out;
}

std::string memo_bytes_debug_fmt(const MemoBytes& memo) {
  const std::string digits = platform::hex_encode(std::span<const std::uint8_t>(memo.bytes.data(), kMemoSize));
  std::string s = "MemoBytes(";
  for (std::size_t i = 0; i < kMemoSize; ++i) {
    if (i) s.push_back(':');
    // Byte i owns the digits at 2i and 2i + 1, so byte 3 takes digits 6 and 7.
    s.append(digits, 2 * i, 2);
  }
  s.push_back(')');
  return s;
}

}  // namespace dravo_protocol
