#pragma once
// Readers of single members of the engine's request records and their error texts, shared by the
// one-shot records and the Brelm payment record so that both refuse a value with the same words.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace zavi_engine::record_fields {

// "invalid type: <what the value is>, expected <expected>".
std::string invalid_type(const platform::json::JsonValue& v, std::string_view expected);
// "invalid length <n>, expected <expected>".
std::string invalid_length(std::size_t n, std::string_view expected);

// Why a single member's value is refused.
namespace field_error {
// A value of another JSON type; `found` is how the value describes itself ("string \"x\"", "null").
struct InvalidType {
  static constexpr std::string_view kName = "InvalidType";
  std::string found;
  std::string expected;
  std::string message() const { return "invalid type: " + found + ", expected " + expected; }
  std::string debug() const { return "InvalidType { found: " + found + ", expected: " + expected + " }"; }
};
// An integer outside the target type (negative or above its maximum), as the JSON wrote it.
struct OutOfRange {
  static constexpr std::string_view kName = "OutOfRange";
  std::string integer;
  std::string expected;
  std::string message() const { return "invalid value: integer `" + integer + "`, expected " + expected; }
  std::string debug() const { return "OutOfRange { integer: " + integer + ", expected: " + expected + " }"; }
};
}  // namespace field_error
using FieldError = platform::ErrorKinds<field_error::InvalidType, field_error::OutOfRange>;

[[nodiscard]] platform::Result<std::string, FieldError> read_text(const platform::json::JsonValue& v);
// A JSON integer from 0 to `max`; `what` names the target type in the refusal.
[[nodiscard]] platform::Result<std::uint64_t, FieldError> read_unsigned(const platform::json::JsonValue& v,
                                                                     std::uint64_t max, std::string_view what);
[[nodiscard]] platform::Result<std::uint32_t, FieldError> read_u32(const platform::json::JsonValue& v);
[[nodiscard]] platform::Result<std::uint64_t, FieldError> read_u64(const platform::json::JsonValue& v);

}  // namespace zavi_engine::record_fields
