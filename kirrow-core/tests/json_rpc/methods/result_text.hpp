#pragma once
// A method's answer as one comparable line: the JSON written exactly, or "error CODE MESSAGE[ DATA]".
#include <string>

#include "kirrow_core/json_rpc/asyncop.hpp"
#include "platform/json.hpp"

namespace kirrow_core::json_rpc::testing {

inline std::string text_of(const platform::json::JsonValue& v) {
  platform::json::JsonWriter w;
  w.exact_value(v);
  return w.str();
}

inline std::string text_of(const platform::jsonrpc::ErrorObject& e) {
  return "error " + std::to_string(e.code) + " " + e.message + (e.data ? " " + *e.data : "");
}

inline std::string text_of(const OperationResult& r) { return r.ok() ? text_of(r.value()) : text_of(r.error()); }

}  // namespace kirrow_core::json_rpc::testing
