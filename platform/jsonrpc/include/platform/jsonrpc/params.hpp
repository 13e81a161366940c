#pragma once
// Decoding helpers for method parameters: a record read from JSON by key (an object) or by position (an array
// in declaration order), lists, and the member names a parameter answers to. Failures are the reader's
// `JsonError`s: its syntax kinds, `Data` for a record or list of the wrong shape, and `Field` for what a
// field's own reader refused.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace platform::jsonrpc {

struct FieldReader {
  std::string_view name;
  bool optional;   // null or absent leaves the field absent
  bool defaulted;  // absent keeps the record's default
  // Reads the value at the cursor into the record; a refusal of its own is a `json_error::Field`.
  std::function<platform::Status<JsonError>(json::JsonReader&)> read;
};

// Strict records refuse keys that name no field; the others skip them with their values.
[[nodiscard]] platform::Status<JsonError> read_record(json::JsonReader& r, std::string_view record_name,
                                                      std::span<const FieldReader> fields, bool strict);

// A list whose elements are read one by one by `element`.
[[nodiscard]] platform::Status<JsonError> read_list(
    json::JsonReader& r, const std::function<platform::Status<JsonError>(json::JsonReader&)>& element);

// Refuses a value that is not a list with "invalid type: ..., expected a sequence", and an element that is not a
// string with "invalid type: ..., expected a string".
[[nodiscard]] platform::Status<JsonError> read_string_list(json::JsonReader& r, std::vector<std::string>& out);

// The member names a parameter answers to: its own, snake case and lower camel case without a leading underscore.
std::vector<std::string> accepted_names(std::string_view name);

}  // namespace platform::jsonrpc
