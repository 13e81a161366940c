#pragma once
// A method's answer as one comparable line: the JSON written exactly, or "error CODE MESSAGE[ DATA]".
#include <string>
#include <variant>

#include "kirrow_core/json_rpc/asyncop.hpp"
#include "platform/json.hpp"

namespace kirrow_core::json_rpc::testing {

inline std::string text_of(const platform::json::JsonValue& v) {
  platform::json::JsonWriter w;
  w.exact_value(v);
  return w.str();
}

inline std::string text_of(const OperationResult& r) {
  if (const auto* e = std::get_if<platform::jsonrpc::ErrorObject>(&r))
    return "error " + std::to_string(e->code) + " " + e->message + (e->data ? " " + *e->data : "");
  return text_of(std::get<platform::json::JsonValue>(r));
}

}  // namespace kirrow_core::json_rpc::testing
