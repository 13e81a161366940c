#pragma once
// Why a stored value does not decode: one struct per kind. `message()` is the text the deserialization
// panic carries, so every text is fixed.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_state::service::finalized_state {

namespace disk_read_error {
struct UnexpectedEnd {
  static constexpr std::string_view kName = "UnexpectedEnd";
  std::string message() const { return "io error: unexpected end of file"; }
};
// The compact integer tag 0xFE.
struct WideInteger {
  static constexpr std::string_view kName = "WideInteger";
  std::string message() const { return "128-bit integers are not supported"; }
};
// The compact integer tag 0xFF.
struct InvalidIntegerTag {
  static constexpr std::string_view kName = "InvalidIntegerTag";
  std::string message() const { return "invalid integer tag 255"; }
};
struct NotU32 {
  static constexpr std::string_view kName = "NotU32";
  std::uint64_t value = 0;
  std::string message() const { return "invalid value: integer `" + std::to_string(value) + "`, expected u32"; }
  std::string debug() const { return "NotU32 { value: " + std::to_string(value) + " }"; }
};
struct InvalidOptionTag {
  static constexpr std::string_view kName = "InvalidOptionTag";
  std::uint8_t tag = 0;
  std::string message() const { return "invalid tag " + std::to_string(tag) + " for an optional value"; }
  std::string debug() const { return "InvalidOptionTag { tag: " + std::to_string(tag) + " }"; }
};
// An enumeration's index outside 0 ..< variants.
struct InvalidVariant {
  static constexpr std::string_view kName = "InvalidVariant";
  std::uint32_t value = 0;
  std::uint32_t variants = 0;
  std::string message() const {
    return "invalid value: integer `" + std::to_string(value) + "`, expected variant index 0 <= i < " +
           std::to_string(variants);
  }
  std::string debug() const {
    return "InvalidVariant { value: " + std::to_string(value) + ", variants: " + std::to_string(variants) + " }";
  }
};
// A Tesmara tree node that is not a field element.
struct InvalidFieldElement {
  static constexpr std::string_view kName = "InvalidFieldElement";
  std::string message() const { return "invalid Moravi field element"; }
};
struct TrailingBytes {
  static constexpr std::string_view kName = "TrailingBytes";
  std::string message() const { return "Slice had bytes remaining after deserialization"; }
};
}  // namespace disk_read_error

using DiskReadError =
    platform::ErrorKinds<disk_read_error::UnexpectedEnd, disk_read_error::WideInteger,
                         disk_read_error::InvalidIntegerTag, disk_read_error::NotU32, disk_read_error::InvalidOptionTag,
                         disk_read_error::InvalidVariant, disk_read_error::InvalidFieldElement,
                         disk_read_error::TrailingBytes>;

}  // namespace norla_state::service::finalized_state
