#include "node_broadcast.hpp"

#include <algorithm>
#include <array>

namespace kirrow_core::payments {

namespace {

constexpr std::int32_t kInWarmup = -28;
// The JSON-RPC protocol's own codes (parse error, invalid request, method not found, ...).
constexpr std::int32_t kProtocolFirst = -32768;
constexpr std::int32_t kProtocolLast = -32000;

// Answers after which the node holds the transaction or may still take it: it is in the mempool, queued
// or mined already, or the mempool or its verifier could not look at it this time.
constexpr std::array<std::string_view, 10> kNotFinal = {
    "already exists in mempool",
    "already queued for download",
    "already in state",
    "queue is full",
    "mempool is disabled",
    "mempool is not active",
    "channel closed",
    "was cancelled",
    "error in state service",
    "error downloading transaction",
};

}  // namespace

bool node_refused_for_good(std::int32_t code, std::string_view text) {
  if (code == kInWarmup || (code >= kProtocolFirst && code <= kProtocolLast)) return false;
  return std::none_of(kNotFinal.begin(), kNotFinal.end(),
                      [&](std::string_view known) { return text.find(known) != std::string_view::npos; });
}

Broadcaster node_broadcaster(std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client, bool pinned_brelm_chain) {
  return [client = std::move(client), pinned_brelm_chain](const dravo_primitives::Transaction& tx) -> BroadcastResult {
    auto sent = client->broadcast_transaction(tx.data(), pinned_brelm_chain);
    if (!sent.ok()) {
      const auto& e = sent.error();
      return platform::err(BroadcastFailure{e.source, e.node_code && node_refused_for_good(*e.node_code, e.source),
                                            e.kind == kirrow_chain::ChainError::Kind::SourceUnavailable});
    }
    return std::move(sent).value();
  };
}

}  // namespace kirrow_core::payments
