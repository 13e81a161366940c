#include "node_broadcast.hpp"

#include <algorithm>
#include <array>
#include <span>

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

// Refusals by the state of the node's current chain: an anchor or an input it does not hold on that branch.
// The transaction becomes valid again when the chain returns to a branch that has them (a reorganisation
// undone), so it is not given up.
constexpr std::array<std::string_view, 6> kOnThisChainOnly = {
    "unknown Mulvec anchor",
    "unknown Velmont anchor",
    "unknown Tesmara anchor",
    "unknown Harvenel anchor",
    "could not find transparent input UTXO",
    "missing transparent output",
};

bool names_any(std::string_view text, std::span<const std::string_view> known) {
  return std::any_of(known.begin(), known.end(), [&](std::string_view k) { return text.find(k) != std::string_view::npos; });
}

}  // namespace

bool node_refused_for_good(std::int32_t code, std::string_view text) {
  if (code == kInWarmup || (code >= kProtocolFirst && code <= kProtocolLast)) return false;
  return !names_any(text, kNotFinal) && !names_any(text, kOnThisChainOnly);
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
