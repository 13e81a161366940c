#pragma once
// The 512-byte memo field and its interpretation by first byte.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace dravo_protocol {

inline constexpr std::size_t kMemoSize = 512;

// Exactly 512 bytes; shorter input is padded with zeros.
struct MemoBytes {
  std::array<std::uint8_t, kMemoSize> bytes{};
  friend bool operator==(const MemoBytes&, const MemoBytes&) = default;
};

struct MemoError {
  enum class Kind : std::uint8_t { MemoTooLong, MemoNotUtf8 } kind = Kind::MemoTooLong;
  std::size_t length = 0;  // MemoTooLong
  std::size_t utf8_valid_up_to = 0;  // MemoNotUtf8: bytes before the first invalid sequence
  // "Memo length {} is larger than maximum of 512" / "Invalid UTF-8: {}"
  std::string message() const;
  friend bool operator==(const MemoError&, const MemoError&) = default;
};

struct TextMemo {
  std::string text;
  friend bool operator==(const TextMemo&, const TextMemo&) = default;
};
struct EmptyMemo {
  friend bool operator==(const EmptyMemo&, const EmptyMemo&) = default;
};
struct ReservedMemo {
  MemoBytes bytes;  // all 512 bytes, kept for a future meaning
  friend bool operator==(const ReservedMemo&, const ReservedMemo&) = default;
};
struct ArbitraryMemo {
  std::array<std::uint8_t, kMemoSize - 1> bytes{};  // the bytes after 0xFF
  friend bool operator==(const ArbitraryMemo&, const ArbitraryMemo&) = default;
};
using Memo = std::variant<TextMemo, EmptyMemo, ReservedMemo, ArbitraryMemo>;

[[nodiscard]] platform::Result<MemoBytes, MemoError> memo_bytes_from_slice(std::span<const std::uint8_t> bytes);
MemoBytes memo_bytes_empty();
// The bytes up to and including the last non-zero byte.
std::vector<std::uint8_t> memo_bytes_trimmed(const MemoBytes& memo);
[[nodiscard]] platform::Result<Memo, MemoError> memo_from_memo_bytes(const MemoBytes& memo);
[[nodiscard]] platform::Result<Memo, MemoError> memo_from_bytes(std::span<const std::uint8_t> bytes);
MemoBytes memo_to_memo_bytes(const Memo& memo);
// "MemoBytes(" then the 512 bytes as two-digit lower-case hex separated by ":", then ")".
std::string memo_bytes_debug_fmt(const MemoBytes& memo);

// Length of the longest valid UTF-8 prefix of `bytes` (== size when all of it is valid).
std::size_t utf8_valid_prefix(std::span<const std::uint8_t> bytes);

}  // namespace dravo_protocol
