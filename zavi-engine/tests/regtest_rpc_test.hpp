/*
 * Sends one call to the node's RPC port, cuts the HTTP headers off the reply and sorts its JSON
 * body into a result or an error text.
 */
#pragma once
// A JSON-RPC call to a test's regtest node, answered as its result or the node's error message.
#include <string>
#include <string_view>

#include "platform/test_support/norlad_process.hpp"
#include "platform/json.hpp"

namespace zavi_engine::testing {

struct RpcAnswer {
  platform::json::JsonValue result;
  std::string error;
};

inline RpcAnswer rpc(const norlad_process::RunPlace& place, const std::string& method, const std::string& params = "[]") {
  const std::string answer = norlad_process::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params);
  // The body starts 4 bytes on, past the blank line that ends the headers.
  const auto body_at = answer.find("\r\n\r\n");
  if (body_at == std::string::npos) return {{}, "no answer"};
  auto parsed = platform::json::parse_json(std::string_view(answer).substr(body_at + 4));
  if (!parsed.ok()) return {{}, "not JSON: " + answer};
  // A successful reply may carry "error": null, so only a non-null member counts as failure.
  if (const auto* e = parsed->find("error"); e != nullptr && !e->is_null()) {
    const auto* m = e->find("message");
    return {{}, m ? m->string : "error"};
  }
  const auto* r = parsed->find("result");
  // A reply without "result" still returns an empty error.
  return {r ? *r : platform::json::JsonValue{}, {}};
}

}  // namespace zavi_engine::testing
