#pragma once
// Block hashes and heights.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norla_chain/serialization/dravo_serialize.hpp"

namespace norla_chain::block {

using Bytes32 = std::array<std::uint8_t, 32>;

// A block hash: SHA-256d of the serialized header, kept in the order the hash function produced it (the
// order of the wire and of headers); the text form reverses it.
struct Hash {
  std::array<std::uint8_t, 32> bytes{};

  // Block locators carry at most 101 hashes.
  static constexpr std::uint64_t kMaxAllocation = 101;

  // 64 lower-case hex digits of the reversed bytes.
  std::string to_string() const;
  // block::Hash("<text form>")
  std::string debug() const;
  // The text form back (either case); anything but 64 hex digits is FromHexError.
  [[nodiscard]] static Result<Hash, SerializationError> from_hex(std::string_view text);

  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const { return w.write_all(bytes); }
  [[nodiscard]] static Result<Hash, SerializationError> dravo_deserialize(Reader& r);
  static constexpr std::uint64_t dravo_serialized_size() noexcept { return 32; }

  friend bool operator==(const Hash&, const Hash&) = default;
  friend auto operator<=>(const Hash&, const Hash&) = default;
};

enum class HeightError : std::uint8_t { Overflow, Underflow };
// "The resulting height would overflow Height::MAX." / "... underflow Height::MIN."
const char* height_error_message(HeightError e) noexcept;
// "Overflow" / "Underflow"
const char* height_error_debug(HeightError e) noexcept;

// A block height, 0 ..= 2^31 - 1; the genesis block is at 0.
struct Height {
  std::uint32_t value = 0;

  static constexpr std::uint32_t MIN_VALUE = 0;
  static constexpr std::uint32_t MAX_VALUE = 0x7fffffffu;
  static const Height MIN;
  static const Height MAX;

  constexpr Height() = default;
  explicit constexpr Height(std::uint32_t v) : value(v) {}

  // The next height, or none at Height::MAX.
  constexpr std::optional<Height> next() const {
    if (value >= MAX_VALUE) return std::nullopt;
    return Height(value + 1);
  }
  // The previous height, or none at 0.
  constexpr std::optional<Height> previous() const {
    if (value == 0) return std::nullopt;
    return Height(value - 1);
  }
  // Height plus a signed difference, within 0 ..= Height::MAX.
  [[nodiscard]] Result<Height, HeightError> checked_add(std::int64_t diff) const;
  // Signed difference self - other.
  constexpr std::int64_t operator-(Height other) const {
    return static_cast<std::int64_t>(value) - static_cast<std::int64_t>(other.value);
  }
  // Height(N)
  std::string debug() const { return "Height(" + std::to_string(value) + ")"; }

  friend constexpr bool operator==(Height, Height) = default;
  friend constexpr auto operator<=>(Height, Height) = default;
};

inline constexpr Height Height::MIN{0};
inline constexpr Height Height::MAX{0x7fffffffu};

}  // namespace norla_chain::block

template <>
struct std::hash<norla_chain::block::Hash> {
  std::size_t operator()(const norla_chain::block::Hash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};
template <>
struct std::hash<norla_chain::block::Height> {
  std::size_t operator()(norla_chain::block::Height h) const noexcept { return h.value; }
};
