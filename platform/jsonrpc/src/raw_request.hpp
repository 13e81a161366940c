#pragma once
// The request record of the 1.0 compatibility: one reading of a request body that accepts both JSON-RPC 1.0
// and 2.0 clients, as an object or as a positional array. Private: the JSON library stays out of the layer's
// public headers.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::jsonrpc::detail {

struct JsonRpcRequest {
  std::optional<std::string> jsonrpc;
  std::string method;
  std::optional<nlohmann::json> params;  // absent also when given as null
  std::optional<nlohmann::json> id;      // present and null when given as null
};

// Object form: "jsonrpc", "method", "params", "id" by exact name, any other key skipped; a recognised key given
// twice fails with "duplicate field `<key>`"; no "method" fails with "missing field `method`". Array form:
// [jsonrpc, method, params(, id)]. Errors are the reader's texts.
[[nodiscard]] platform::Result<JsonRpcRequest, std::string> parse_json_rpc_request(std::string_view body);

}  // namespace platform::jsonrpc::detail
