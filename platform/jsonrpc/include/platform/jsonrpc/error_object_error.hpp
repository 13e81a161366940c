#pragma once
// Why a text is not a JSON-RPC error object: one struct per kind; `message()` is the reader's text.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/json_error.hpp"

namespace platform::jsonrpc {

namespace error_object_error {
// Not JSON: the JSON reader's own failure.
struct NotJson {
  static constexpr std::string_view kName = "NotJson";
  JsonError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "NotJson { error: " + error.debug() + " }"; }
};
// `found` as the reader names a value ("sequence", "integer `5`", ...).
struct NotAnObject {
  static constexpr std::string_view kName = "NotAnObject";
  std::string found;
  std::string message() const { return "invalid type: " + found + ", expected struct ErrorObject"; }
};
struct DuplicateField {
  static constexpr std::string_view kName = "DuplicateField";
  std::string field;
  std::string message() const { return "duplicate field `" + field + "`"; }
};
struct MissingField {
  static constexpr std::string_view kName = "MissingField";
  std::string field;
  std::string message() const { return "missing field `" + field + "`"; }
};
// "code" is not a number in the i32 range.
struct InvalidCode {
  static constexpr std::string_view kName = "InvalidCode";
  std::string found;
  std::string message() const { return "invalid value: " + found + ", expected i32"; }
};
// "message" is not a string.
struct InvalidMessage {
  static constexpr std::string_view kName = "InvalidMessage";
  std::string found;
  std::string message() const { return "invalid type: " + found + ", expected a string"; }
};
}  // namespace error_object_error

using ErrorObjectError =
    platform::ErrorKinds<error_object_error::NotJson, error_object_error::NotAnObject, error_object_error::DuplicateField,
                         error_object_error::MissingField, error_object_error::InvalidCode,
                         error_object_error::InvalidMessage>;

}  // namespace platform::jsonrpc
