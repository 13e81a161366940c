#pragma once
// The chain synchroniser as the start command builds it: adapters from the syncer's small service
// interfaces to the node's real components (the peer set front, the block advertiser, the buffered and the
// read-only state, the block verifier router), the syncer with its status, and the bodies of the syncer and
// block gossip tasks. The block gossip task also announces the blocks the RPC methods mine or accept.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "commands/state_buffer.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_network/channel.hpp"
#include "norla_network/peer_set/front.hpp"
#include "norla_network/peer_set/initialize.hpp"
#include "norla_network/peer_set/misbehavior.hpp"
#include "norla_rpc/methods/template_handler.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/read.hpp"
#include "norlad/commands/start.hpp"
#include "norlad/components/sync/config.hpp"
#include "norlad/components/sync/downloads.hpp"
#include "norlad/components/sync/gossip.hpp"
#include "norlad/components/sync/neighbours.hpp"
#include "norlad/components/sync/status.hpp"
#include "norlad/components/sync/syncer.hpp"

namespace norla_consensus {
struct RouterError;
}
namespace norla_consensus::router {
class BlockVerifierRouter;
}

namespace norlad::commands {

namespace sync = components::sync;

// Set once the node stops: the adapters then fail at once, so the syncer leaves whatever it waits for.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// ---- adapters ----

// The peer set front as the syncer's network service. Readiness fails for good once the front has stopped
// serving (or `stop` is set); a request's answer can be given up at any time (the front drops an answer
// nobody waits for). Without a front (a node started without its network) the service is never ready.
std::shared_ptr<sync::NetworkService> peer_set_service(std::optional<norla_network::peer_set::NetworkService> front,
                                                       StopFlag stop = nullptr);

// The block advertiser as the gossip task's broadcast service: ready while fewer than `max_in_flight`
// advertisements are outstanding; each call runs on one of the service's own threads, kept between calls, so
// the gossip task never waits on a peer. Without an advertiser every advertisement fails at once.
std::shared_ptr<sync::NetworkService> block_broadcast_service(
    std::optional<norla_network::peer_set::LimitedAdvertiser> advertiser,
    std::size_t max_in_flight = norla_network::peer_set::ADVERTISER_CONCURRENCY);

// The syncer's block locator and known-block queries over the buffered state.
std::shared_ptr<sync::SyncStateService> sync_state_service(std::shared_ptr<BufferedState> state);

// The block tasks' read queries over the read-only state: header heights and the early-relay commitment check
// against the best tip.
std::shared_ptr<sync::BlockTaskState> block_task_state(norla_state::service::read::ReadStateService read_state,
                                                       norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip);

// The syncer's view of a router error: its misbehaviour score and texts, and the classes its decisions use.
[[nodiscard]] sync::RouterFailure router_failure(const norla_consensus::RouterError& error);

// The block verifier router as the syncer's block verifier. A full verification runs on the router's workers
// and the block task waits on its answer; a checkpointed block's answer, deferred until asked, is waited for
// on a thread of the adapter's. Readiness fails once `stop` is set.
std::shared_ptr<sync::BlockVerifier> router_block_verifier(
    std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router, StopFlag stop = nullptr);

// Forwards every block the RPC methods hand to `mined` into the gossip task's submitted-block channel until
// the RPC side drops its senders (then `submitted` closes too) or `stop` fires. Runs on the calling thread.
void forward_mined_blocks(norla_rpc::MinedBlockReceiver& mined, sync::gossip::SubmittedBlockSender submitted,
                          const std::stop_token& stop);

// ---- task bodies ----

// The network's "a connected peer serves blocks" flag as the syncer's watch: copies every change of
// `source` into `sink` until `stop` is requested (polling `poll` apart, since the network's watch has no
// close), then drops `sink`, which closes the syncer's side.
void relay_block_serving_peers(norla_network::WatchReceiver<bool> source, norla_state::service::WatchSender<bool> sink,
                               const std::stop_token& stop,
                               std::chrono::milliseconds poll = std::chrono::milliseconds(200));

// Runs the syncer until its genesis stage fails ("Err" with its report) or the task is stopped; `stop` is
// the flag the syncer's adapters share, set when the task's stop token fires. With `block_serving_relay`
// the task also relays the network's block-serving-peer flag into the syncer's watch while it runs.
struct BlockServingRelay {
  norla_network::WatchReceiver<bool> source;
  norla_state::service::WatchSender<bool> sink;
};
TaskHandle::Body syncer_task_body(std::shared_ptr<sync::ChainSync> syncer, StopFlag stop,
                                  std::optional<BlockServingRelay> block_serving_relay = std::nullopt);

// Runs the block gossip task over `broadcast`, announcing the committed tips of `chain_tip_change` and every
// block handed to `mined`; "Err" with the gossip error's message, or ends when stopped.
TaskHandle::Body block_gossip_task_body(sync::SyncStatus sync_status,
                                        norla_state::service::chain_tip::ChainTipChange chain_tip_change,
                                        std::shared_ptr<sync::NetworkService> broadcast,
                                        norla_rpc::MinedBlockReceiver mined, sync::gossip::GossipOptions options = {});

// ---- assembly ----

struct SyncAssemblyInputs {
  sync::Config config;  // the [sync] section
  norla_chain::parameters::Network network;
  norla_chain::block::Height max_checkpoint_height;
  // The network's outputs; none starts a syncer that waits for peers that never come.
  std::optional<norla_network::peer_set::NetworkService> peers;
  std::optional<norla_network::peer_set::LimitedAdvertiser> advertiser;
  norla_network::peer_set::MisbehaviorSender misbehaviour_sender;
  // On the production network only: true while a connected peer serves blocks. Either the syncer's own
  // watch, or the network's flag (the peer set's eligibility), which the syncer task then relays.
  std::optional<norla_state::service::WatchReceiver<bool>> block_serving_peers;
  std::optional<norla_network::WatchReceiver<bool>> network_block_serving_peers;
  std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router;
  std::shared_ptr<BufferedState> state;
  // Required; optional only so the record can be filled field by field.
  std::optional<norla_state::service::read::ReadStateService> read_state;
  std::optional<norla_state::service::chain_tip::LatestTipWatcher> latest_chain_tip;
  std::optional<norla_state::service::chain_tip::ChainTipChange> chain_tip_change;
  // The production waits; tests shrink them.
  sync::SyncerOptions syncer_options;
  sync::gossip::GossipOptions gossip_options;
};

struct SyncAssembly {
  // The syncer, shared with the syncer task's body; use it only before that task is spawned.
  std::shared_ptr<sync::ChainSync> syncer;
  sync::SyncStatus sync_status;
  // For the block template handler (`TemplateHandlerInputs::mined_block_sender`): the blocks that the RPC
  // methods submit reach the gossip task through it. Move it there: the channel closes when the RPC side
  // drops its senders.
  norla_rpc::MinedBlockSender mined_block_sender;
  // The syncer main loop: "Err" only with the genesis stage's fatal report; ends when stopped.
  TaskHandle::Body syncer_task;
  // The block gossip task: "Err" with the gossip error's message; ends when stopped.
  TaskHandle::Body block_gossip_task;
};

[[nodiscard]] SyncAssembly assemble_sync(SyncAssemblyInputs inputs);

}  // namespace norlad::commands
