#pragma once
// The bodies of the start command's long-running tasks over the components that provide them: each one
// turns its stop token into the component's own way of stopping.
#include <memory>
#include <optional>
#include <string>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/address_book.hpp"
#include "norla_state/config.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "norlad/commands/start.hpp"
#include "norlad/components/health/config.hpp"
#include "norlad/components/runtime/listener_error.hpp"
#include "norlad/components/sync/progress.hpp"
#include "norlad/components/sync/status.hpp"

namespace norlad::commands::tasks {

using ProgressReceiver = norla_state::service::WatchReceiver<components::sync::progress::ChainTipMetrics>;

// The chain progress logger; it publishes its metrics on `metrics`.
TaskHandle::Body chain_progress(std::chrono::nanoseconds ready_max_tip_age, components::sync::SyncStatus sync_status,
                                norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip,
                                components::sync::progress::ChainTipMetricsSender metrics,
                                norla_chain::parameters::Network network,
                                components::sync::progress::BestPeerHeight best_peer_height);

// The release's end-of-support check.
TaskHandle::Body end_of_support(norla_chain::parameters::Network network,
                                norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip);

// Runs the block-notify command for every new best tip once the node is close to the tip.
TaskHandle::Body block_notify(std::string command, components::sync::SyncStatus sync_status,
                              norla_state::service::chain_tip::ChainTipChange chain_tip_change);

// Measures the delay of every new best tip block.
TaskHandle::Body tip_block_delay(norla_state::service::chain_tip::ChainTipChange chain_tip_change);

// Deletes the state databases of older format versions once.
TaskHandle::Body delete_old_databases(norla_state::Config config, norla_chain::parameters::Network network);

// Opens the health endpoints now (the error is the bind failure) and gives the task that serves them,
// following the chain progress metrics; the connected peers are the address book's recently live ones.
[[nodiscard]] platform::Result<TaskHandle::Body, components::runtime::ListenerError> health_endpoints(
    const components::health::Config& config, norla_chain::parameters::Network network,
    components::sync::SyncStatus sync_status, norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip,
    ProgressReceiver progress, norla_network::SharedAddressBook address_book);

}  // namespace norlad::commands::tasks
