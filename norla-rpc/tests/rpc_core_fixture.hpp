#pragma once
// A method handle over small in-memory pieces, and calls through the registered method table.
#include <memory>
#include <optional>
#include <string>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_state/service/chain_tip.hpp"

namespace rpc_core_test {

using namespace norla_rpc;
namespace chain_tip = norla_state::service::chain_tip;

// A tip channel with its sender kept, so a test can publish tips.
struct TipChannel {
  std::optional<chain_tip::ChainTipSender> sender;
  std::optional<chain_tip::LatestTipWatcher> watcher;

  explicit TipChannel(const norla_chain::parameters::Network& network) {
    auto [s, w, c] = chain_tip::chain_tip_new(std::nullopt, network);
    sender.emplace(std::move(s));
    watcher.emplace(std::move(w));
  }
  void publish(std::uint32_t height, std::uint8_t hash_byte, std::uint32_t time = 1'700'000'000) {
    chain_tip::TipBlock b;
    b.height = norla_chain::block::Height(height);
    b.hash.bytes.fill(0);
    b.hash.bytes[0] = hash_byte;
    b.time = decltype(b.time)(std::chrono::seconds(time));
    sender->set_finalized_tip(b);
  }
};

inline NodeRpcParts basic_parts(norla_chain::parameters::Network network) {
  NodeRpcParts p;
  p.network = network;
  p.build_version = "v1.0.0";
  p.user_agent = "/Norla:1.0.0/";
  p.latest_warning = [] { return std::optional<norla_rpc::node::LatestWarning>(); };
  p.block_template_handler.network = network;
  return p;
}

// The parsed response of one call through the method table.
inline JsonValue call(const MethodTable& table, std::string method, std::optional<std::string> params = std::nullopt) {
  Call c{RequestId::of(std::uint64_t{7}), std::move(method), std::move(params)};
  auto text = table.call_blocking(c, 1 << 24);
  if (!text) return {};
  auto v = parse_json(*text);
  return v.ok() ? std::move(v).value() : JsonValue{};
}

inline const JsonValue* error_of(const JsonValue& response) { return response.find("error"); }
inline const JsonValue* result_of(const JsonValue& response) { return response.find("result"); }

}  // namespace rpc_core_test
