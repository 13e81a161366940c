#pragma once
// CompactSize counts: 1, 3, 5 or 9 bytes, always in the shortest form.
//
//   CompactSizeMessage  a count inside one peer message, at most MAX_PROTOCOL_MESSAGE_LEN; the node's own
//                       vectors use it.
//   CompactSize64       the full 64-bit value, canonical form only.
// The encoding library's form (I/O errors, MAX_COMPACT_SIZE) is in dravo_encoding.hpp.
#include <cstddef>
#include <cstdint>

#include "norla_chain/serialization/io.hpp"

namespace norla_chain {

inline constexpr std::uint64_t MAX_PROTOCOL_MESSAGE_LEN = 2 * 1024 * 1024;

// Bytes needed for v in the shortest form: 1, 3, 5 or 9.
constexpr std::size_t compact_size_len(std::uint64_t v) noexcept {
  return v < 253 ? 1 : v <= 0xffff ? 3 : v <= 0xffffffffULL ? 5 : 9;
}

// Writes v in the shortest form (any 64-bit value).
[[nodiscard]] Status<IoError> write_compact_size_raw(Writer& w, std::uint64_t v);

class CompactSizeMessage {
 public:
  constexpr CompactSizeMessage() = default;

  // Above 2^32 - 1: TryFromIntError; above MAX_PROTOCOL_MESSAGE_LEN: Parse("CompactSize larger than protocol
  // message limit").
  [[nodiscard]] static Result<CompactSizeMessage, SerializationError> from_count(std::uint64_t count);

  [[nodiscard]] static Result<CompactSizeMessage, SerializationError> dravo_deserialize(Reader& r);
  // The 1-, 3- or 5-byte form; never fails except through the writer.
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  std::uint64_t dravo_serialized_size() const noexcept { return compact_size_len(value_); }

  std::uint32_t value() const noexcept { return value_; }
  std::size_t count() const noexcept { return value_; }

  friend constexpr bool operator==(CompactSizeMessage, CompactSizeMessage) = default;
  friend constexpr auto operator<=>(CompactSizeMessage, CompactSizeMessage) = default;

 private:
  explicit constexpr CompactSizeMessage(std::uint32_t v) : value_(v) {}
  std::uint32_t value_ = 0;
};

class CompactSize64 {
 public:
  constexpr CompactSize64() = default;
  explicit constexpr CompactSize64(std::uint64_t v) : value_(v) {}

  [[nodiscard]] static Result<CompactSize64, SerializationError> dravo_deserialize(Reader& r);
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const { return write_compact_size_raw(w, value_); }
  std::uint64_t dravo_serialized_size() const noexcept { return compact_size_len(value_); }

  std::uint64_t value() const noexcept { return value_; }
  friend constexpr bool operator==(CompactSize64, CompactSize64) = default;
  friend constexpr auto operator<=>(CompactSize64, CompactSize64) = default;

 private:
  std::uint64_t value_ = 0;
};

}  // namespace norla_chain
