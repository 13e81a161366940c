#pragma once
// Readers of single members of the engine's request records, shared by the one-shot, Brelm payment and
// deposit-receiver records so that all refuse a value with the same words.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "zavi_engine/record_error.hpp"

namespace zavi_engine::record_fields {

// "invalid type: <what the value is>, expected <expected>".
field_error::InvalidType type_error(const platform::json::JsonValue& v, std::string_view expected);
// The same refusal for a whole record (or a member that is one).
inline RecordError record_type_error(const platform::json::JsonValue& v, std::string_view expected) {
  return record_error::Value{type_error(v, expected)};
}

[[nodiscard]] platform::Result<std::string, FieldError> read_text(const platform::json::JsonValue& v);
// A JSON integer from 0 to `max`; `what` names the target type in the refusal.
[[nodiscard]] platform::Result<std::uint64_t, FieldError> read_unsigned(const platform::json::JsonValue& v,
                                                                     std::uint64_t max, std::string_view what);
[[nodiscard]] platform::Result<std::uint32_t, FieldError> read_u32(const platform::json::JsonValue& v);
[[nodiscard]] platform::Result<std::uint64_t, FieldError> read_u64(const platform::json::JsonValue& v);

}  // namespace zavi_engine::record_fields
