// The wallet daemon's frame: the data-directory lock, the configuration checks, the wallet database and
// key store, then supervision until a shutdown signal. The node-following half (validator client, read
// state, chain indexer, RPC server and sync tasks) plugs in at `start_node_side`.
#include <condition_variable>
#include <mutex>

#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/database/from_config.hpp"
#include "platform/log.hpp"
#include "wallet_setup.hpp"

namespace kirrow_core::commands {

namespace {

constexpr std::string_view kTarget = "kirrow_core::commands::start";

void warn_config(const Config& config) {
  auto unused = [](std::string_view option) {
    platform::log::warn(kTarget, i18n::localize("warn-config-unused", {{"option", std::string(option)}}));
  };
  if (config.builder.spend_zeroconf_change) unused("builder.spend_zeroconf_change");
  if (config.builder.tx_expiry_delta) unused("builder.tx_expiry_delta");
  if (config.external.export_dir) unused("external.export_dir");
  if (config.external.notify) unused("external.notify");
  if (config.indexer.db_path) {
    platform::log::warn(kTarget, i18n::localize("warn-config-deprecated-ignored", {{"option", "indexer.db_path"}}));
  }
}

// The seam of the node-following tasks: the validator JSON-RPC client, the node's read state through the
// chain follower, the genesis and consensus checks, and the RPC and sync tasks. None of them is part of
// this build yet, so the wallet runs with its database and key store open and only waits for a stop.
CommandResult start_node_side(const Config& /*config*/) {
  platform::log::warn(kTarget, "the chain follower is not part of this build; the wallet does not sync");
  return platform::Unit{};
}

// Blocks until the stop token fires (the placeholder chain indexer task never ends by itself).
void wait_for_stop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

}  // namespace

CommandResult start(const Config& config, std::stop_token stop) {
  auto lock = application::lock_datadir(config::datadir_path(config));
  if (!lock.ok()) return platform::err(std::move(lock).error());
  warn_config(config);
  if (!config.indexer.read_state_service) {
    return platform::err(application::error_with_message(
        ErrorKind::Init, "the norla-state backend requires an [indexer.read_state_service] config section"));
  }
  if (!config.indexer.validator_address) {
    return platform::err(application::error_with_message(ErrorKind::Init, "indexer.validator_address is required"));
  }
  if (auto node = start_node_side(config); !node.ok()) return node;
  auto db = database::open_wallet_database(config);
  if (!db.ok()) return platform::err(std::move(db).error());
  auto store = keystore::KeyStore::create(config, db.value());
  if (!store.ok()) return platform::err(std::move(store).error());
  platform::log::info(kTarget, "Spawned Kirrow tasks");
  wait_for_stop(stop);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
