#pragma once
// The mempool of `norlad start`: the service behind its request buffer, the adapters that give it the node's
// real components (state, peer set, transaction verifier, script library, sync status, chain tip), the
// adapters through which the RPC methods, the verifiers and the inbound service reach it, and the bodies of
// its three tasks (queue checker, transaction gossip, crawler), each ending when its stop token fires.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "commands/mempool_peer_error.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_consensus/service/service.hpp"
#include "norla_consensus/transaction/verifier.hpp"
#include "norla_network/peer_set/front.hpp"
#include "norla_network/peer_set/misbehavior.hpp"
#include "norla_network/protocol/internal/request.hpp"
#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_rpc/node/mempool_service_error.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/zavi/block_state.hpp"
#include "norlad/commands/start.hpp"
#include "norlad/components/inbound/neighbours.hpp"
#include "norlad/components/mempool/config.hpp"
#include "norlad/components/mempool/gossip.hpp"
#include "norlad/components/mempool/neighbours.hpp"
#include "norlad/components/sync/status.hpp"
#include "platform/result.hpp"

namespace norlad::commands {

// The mempool's request buffer.
inline constexpr std::size_t kMempoolBufferBound = 500;
// Per-request time limits of the peer set and the verifier as the download queue sees them.
inline constexpr std::chrono::seconds kMempoolPeerTimeout{20};
inline constexpr std::chrono::seconds kMempoolVerifierTimeout{480};
// The error of a request that reaches the mempool after its buffer closed.
inline constexpr std::string_view kMempoolClosedError = norla_rpc::node::mempool::kBufferClosedError;

// The peer set as the mempool and its tasks reach it: a readiness check and one request answered within a
// time limit. The node adapts its peer set front (`peer_set_requests`); tests use fakes.
class MempoolPeerRequests {
 public:
  virtual ~MempoolPeerRequests() = default;
  // An error once the peer set has stopped serving for good.
  [[nodiscard]] virtual platform::Status<MempoolPeerError> ready() = 0;
  // The answer, or why there is none (`DeadlineElapsed` when `timeout` passed first); gives up early with
  // `Stopped` when `stop` fires.
  [[nodiscard]] virtual platform::Result<norla_network::NetworkResponse, MempoolPeerError> call(
      norla_network::NetworkRequest request, std::chrono::nanoseconds timeout, std::stop_token stop = {}) = 0;
};
std::shared_ptr<MempoolPeerRequests> peer_set_requests(norla_network::peer_set::NetworkService peer_set);

struct MempoolAssemblyInputs {
  components::mempool::Config config;  // the [mempool] section, after the activation override
  norla_chain::parameters::Network network;
  // None while the node runs without peers: downloads by id fail, gossip and the crawler send nothing.
  std::shared_ptr<MempoolPeerRequests> peers;
  norla_consensus::SharedStateService state;  // the buffered state service
  std::shared_ptr<norla_consensus::transaction::MempoolTransactionVerifier> verifier;
  // Required; optional only so that the record can be filled field by field.
  std::optional<components::sync::SyncStatus> sync_status;
  std::optional<norla_state::service::chain_tip::LatestTipWatcher> latest_chain_tip;
  std::optional<norla_state::service::chain_tip::ChainTipChange> chain_tip_change;
  std::optional<norla_network::peer_set::MisbehaviorSender> misbehavior;
  // The state's recent zAVI states, read by the production network's zAVI re-check; none elsewhere.
  std::shared_ptr<const norla_state::zavi::ZaviStateCache> zavi_states;
  // Production network only: fires the crawler-started notice and returns the open peer connections.
  std::function<std::size_t()> initial_crawl_hook;
  // Tests only: called each time the initial crawl finds the syncer still busy, just before it waits again.
  std::function<void()> on_crawl_waits_for_syncer;
};

struct MempoolAssembly {
  // The buffered mempool (bound 500) for the RPC methods and the light-wallet server.
  norla_rpc::MempoolHandle mempool;
  // The same mempool as the verifiers ask it: what the transaction verifier's hand-over carries.
  norla_consensus::SharedMempoolService verifiers;
  // The same mempool for the inbound service's setup.
  std::shared_ptr<components::inbound::InboundMempool> inbound;
  // The change broadcast: the RPC implementation, the indexer and the light-wallet server subscribe here.
  components::mempool::ChangeSender changes;
  // The task bodies; each is spawned once.
  TaskHandle::Body queue_checker;
  TaskHandle::Body transaction_gossip;  // its receiver is subscribed at assembly
  TaskHandle::Body crawler;
};

// Builds the mempool service and its buffer, subscribes the gossip receiver, and gives the task bodies. The
// sync status and both chain tip handles must be given.
[[nodiscard]] MempoolAssembly assemble_mempool(MempoolAssemblyInputs inputs);

// ---- adapters, also used on their own by the tests ----

// The script library's standard templates, push-only test and standard-inputs rule.
std::shared_ptr<components::mempool::ScriptPolicy> node_script_policy();
// The zAVI rules of the network: the state library's on the production network, none elsewhere.
std::shared_ptr<components::mempool::ZaviRules> node_zavi_rules(
    const norla_chain::parameters::Network& network, std::shared_ptr<const norla_state::zavi::ZaviStateCache> states,
    std::optional<norla_state::service::chain_tip::LatestTipWatcher> latest_tip);
// The network as the mempool reads it: whether it is configured, its magic and its upgrade activations.
components::mempool::NetworkView mempool_network_view(const norla_chain::parameters::Network& network);

}  // namespace norlad::commands
