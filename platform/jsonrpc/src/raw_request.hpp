#pragma once
// The request record of the 1.0 compatibility: one reading of a request body that accepts both JSON-RPC 1.0
// and 2.0 clients, as an object or as a positional array. Private: the JSON library stays out of the layer's
// public headers.
#include <nlohmann/json.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace platform::jsonrpc::detail {

struct JsonRpcRequest {
  std::optional<std::string> jsonrpc;
  std::string method;
  std::optional<nlohmann::json> params;  // absent also when given as null
  std::optional<nlohmann::json> id;      // present and null when given as null
};

// Why a body is not one request record: one struct per kind; `message()` is the reader's text.
namespace request_record_error {
// Not JSON: the JSON reader's own text.
struct Malformed {
  static constexpr std::string_view kName = "Malformed";
  std::string text;
  std::string message() const { return text; }
};
struct DuplicateField {
  static constexpr std::string_view kName = "DuplicateField";
  std::string field;
  std::string message() const { return "duplicate field `" + field + "`"; }
};
struct MissingMethod {
  static constexpr std::string_view kName = "MissingMethod";
  std::string message() const { return "missing field `method`"; }
};
// `found` as the reader names a value ("null", "integer `2`", "string \"x\"", ...).
struct InvalidType {
  static constexpr std::string_view kName = "InvalidType";
  std::string found;
  std::string expected;
  std::string message() const { return "invalid type: " + found + ", expected " + expected; }
};
struct TooManyElements {
  static constexpr std::string_view kName = "TooManyElements";
  std::size_t count = 0;
  std::string message() const {
    return "invalid length " + std::to_string(count) + ", expected fewer elements in array";
  }
};
struct TooFewElements {
  static constexpr std::string_view kName = "TooFewElements";
  std::size_t count = 0;
  std::string message() const {
    return "invalid length " + std::to_string(count) + ", expected struct JsonRpcRequest with 4 elements";
  }
};
}  // namespace request_record_error

using RequestRecordError =
    platform::ErrorKinds<request_record_error::Malformed, request_record_error::DuplicateField,
                         request_record_error::MissingMethod, request_record_error::InvalidType,
                         request_record_error::TooManyElements, request_record_error::TooFewElements>;

// Object form: "jsonrpc", "method", "params", "id" by exact name, any other key skipped; a recognised key given
// twice fails with "duplicate field `<key>`"; no "method" fails with "missing field `method`". Array form:
// [jsonrpc, method, params(, id)].
[[nodiscard]] platform::Result<JsonRpcRequest, RequestRecordError> parse_json_rpc_request(std::string_view body);

}  // namespace platform::jsonrpc::detail
