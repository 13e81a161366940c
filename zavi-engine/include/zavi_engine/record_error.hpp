#pragma once
// Why a request record of the engine is refused. The texts follow the platform JSON layer's wording, so a
// record refusal reads as the JSON reader's would.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_kinds.hpp"
#include "platform/json.hpp"

namespace zavi_engine {

namespace record_fields {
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
}  // namespace record_fields

namespace record_error {
// The text is not one JSON document.
struct Json {
  static constexpr std::string_view kName = "Json";
  platform::JsonError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Json(" + error.debug() + ")"; }
};
// A value (the record itself or one of its members) of the wrong type or out of range.
struct Value {
  static constexpr std::string_view kName = "Value";
  record_fields::FieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Value(" + error.debug() + ")"; }
};
// `expected` are the record's names, views of text that lives as long as the program.
struct UnknownField {
  static constexpr std::string_view kName = "UnknownField";
  std::string name;
  std::vector<std::string_view> expected;
  std::string message() const { return platform::json::unknown_field(name, expected); }
  std::string debug() const { return "UnknownField { name: " + name + " }"; }
};
struct DuplicateField {
  static constexpr std::string_view kName = "DuplicateField";
  std::string name;
  std::string message() const { return "duplicate field `" + name + "`"; }
  std::string debug() const { return "DuplicateField { name: " + name + " }"; }
};
struct MissingField {
  static constexpr std::string_view kName = "MissingField";
  std::string name;
  std::string message() const { return "missing field `" + name + "`"; }
  std::string debug() const { return "MissingField { name: " + name + " }"; }
};
// A name outside an enumeration; `expected` as for UnknownField.
struct UnknownVariant {
  static constexpr std::string_view kName = "UnknownVariant";
  std::string name;
  std::vector<std::string_view> expected;
  std::string message() const { return platform::json::unknown_variant(name, expected); }
  std::string debug() const { return "UnknownVariant { name: " + name + " }"; }
};
// The array form of a record with too few or too many elements.
struct InvalidLength {
  static constexpr std::string_view kName = "InvalidLength";
  std::size_t length = 0;
  std::string expected;
  std::string message() const { return "invalid length " + std::to_string(length) + ", expected " + expected; }
  std::string debug() const {
    return "InvalidLength { length: " + std::to_string(length) + ", expected: " + expected + " }";
  }
};
}  // namespace record_error
using RecordError = platform::ErrorKinds<record_error::Json, record_error::Value, record_error::UnknownField,
                                         record_error::DuplicateField, record_error::MissingField,
                                         record_error::UnknownVariant, record_error::InvalidLength>;

}  // namespace zavi_engine
