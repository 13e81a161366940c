// The wallet daemon: the data-directory lock, the configuration checks, the node's JSON-RPC client and
// the chain follower, the wallet database and key store, the JSON-RPC server and the sync tasks, then
// supervision until one task ends or a shutdown signal arrives.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "commands/start_checks.hpp"
#include "commands/state_leftovers.hpp"
#include "commands/start_tasks.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "components/json_rpc/payments/node_broadcast.hpp"
#include "components/json_rpc/payments/rebroadcast.hpp"
#include "components/sync/batch_decryptor.hpp"
#include "kirrow_core/json_rpc/proving_cache.hpp"
#include "kirrow_chain/follow/follower.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "kirrow_core/application/errors.hpp"
#include "init_error.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/database/from_config.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/read.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/forced_exit.hpp"
#include "platform/log.hpp"
#include "wallet_evidence.hpp"
#include "wallet_setup.hpp"

namespace kirrow_core::commands {

namespace {

constexpr std::string_view kStartTarget = "kirrow_core::commands::start";
constexpr std::chrono::seconds kResendRetry{15};
namespace ks = kirrow_core::sync;
namespace dec = dravo_client_backend::sync::decryptor;

void warn_config(const Config& config) {
  auto unused = [](std::string_view option) {
    platform::log::warn(kStartTarget, i18n::localize("warn-config-unused", {{"option", std::string(option)}}));
  };
  if (config.builder.spend_zeroconf_change) unused("builder.spend_zeroconf_change");
  if (config.builder.tx_expiry_delta) unused("builder.tx_expiry_delta");
  if (config.external.export_dir) unused("external.export_dir");
  if (config.external.notify) unused("external.notify");
  if (config.indexer.db_path) {
    platform::log::warn(kStartTarget,
                        i18n::localize("warn-config-deprecated-ignored", {{"option", "indexer.db_path"}}));
  }
}

kirrow_chain::ValidatorRpcClient validator_client(const Config& config) {
  std::optional<std::filesystem::path> cookie;
  if (config.indexer.validator_cookie_path) cookie = std::filesystem::path(*config.indexer.validator_cookie_path);
  std::optional<std::string> password;
  if (config.indexer.validator_password) password = std::string(config.indexer.validator_password->view());
  return kirrow_chain::ValidatorRpcClient::create(*config.indexer.validator_address, config.indexer.validator_user,
                                                  std::move(password), std::move(cookie));
}

// What the node side hands to the rest of the start: the chain backend every sync task pins from, and
// the follower's tasks, which run outside the supervised set until the start ends.
struct NodeSide {
  kirrow_chain::ChainBackend backend;
  std::optional<kirrow_chain::follow::FollowerHandles> follower;
};

platform::Result<NodeSide, WalletError> start_node_side(const Config& config,
                                                       const dravo_protocol::WalletNetwork& network,
                                                       std::stop_token stop) {
  // Until the node answers, the start below is silent (an indexer address that drops packets takes half a
  // minute to give up): say once what it waits for, with the cookie's path, which the error of a missing
  // cookie does not name.
  const std::string& validator = *config.indexer.validator_address;
  const std::string& indexer = config.indexer.read_state_service->grpc_address;
  if (config.indexer.validator_cookie_path) {
    platform::log::info(kStartTarget, "Waiting for the node",
                        {{"validator_address", validator}, {"indexer_address", indexer},
                         {"validator_cookie_path", *config.indexer.validator_cookie_path}});
  } else {
    platform::log::info(kStartTarget, "Waiting for the node",
                        {{"validator_address", validator}, {"indexer_address", indexer}});
  }
  auto client = validator_client(config);
  const bool pinned = network.kind() == dravo_protocol::WalletNetwork::Kind::Brelm;
  if (pinned) {
    if (auto genesis = client.ensure_pinned_chain(); !genesis.ok()) return platform::err(init_error(genesis.error().source));
  }
  auto node_network = kirrow_chain::read_state_network(network);
  if (!node_network.ok()) return platform::err(init_error(node_network.error().message()));

  const auto& rs = *config.indexer.read_state_service;
  // Resolved once here, so that a name that does not resolve fails the start at once rather than as a
  // connection that never comes up.
  auto indexer_address = kirrow_chain::resolve_grpc_address(rs.grpc_address);
  if (!indexer_address.ok()) return platform::err(init_error(indexer_address.error().message()));
  std::filesystem::path state_dir(rs.norla_state_path);
  if (state_dir.is_relative()) state_dir = config::datadir_path(config) / state_dir;
  platform::log::info("kirrow_norla::read_state", "Initializing read-only Norla state service");
  auto follower = kirrow_chain::follow::start_chain_follower(kirrow_chain::follow::StateConfig{state_dir, false},
                                                             node_network.value(), indexer_address.value(), {}, stop);
  if (!follower.ok()) return platform::err(init_error(follower.error().message));
  NodeSide side{kirrow_chain::ChainBackend{follower.value().read_state, network, std::move(client)},
                std::move(follower).value()};
  if (pinned) {
    const auto mismatch = [] { return init_error("Read-state genesis does not match the pinned bRelm PoW chain"); };
    auto view = kirrow_chain::ChainView::pin(side.backend);
    // A state without any block has no genesis to compare: that is the mismatch, not a read failure.
    if (!view.ok() && view.error().kind == kirrow_chain::ChainError::Kind::SourceUnavailable)
      return platform::err(mismatch());
    if (!view.ok()) return platform::err(init_error(view.error().message()));
    auto genesis = view.value().block_hash_at(0);
    if (!genesis.ok()) return platform::err(init_error(genesis.error().message()));
    if (!genesis.value() || kirrow_chain::display_hex(*genesis.value()) != kirrow_chain::pinned_genesis_hash())
      return platform::err(mismatch());
  }
  return side;
}

// Everything the start opened is closed by now except the lock, which goes with the process, and the read
// of the node's state, still held by the follower: its secondary directory is removed here, since no
// destructor runs past _Exit to take it out of the temporary folder.
[[noreturn]] void exit_on_divergence(std::shared_ptr<json_rpc::RpcServerHandle>& server,
                                     std::shared_ptr<SyncPort>& steady, std::shared_ptr<SyncPort>& history,
                                     std::shared_ptr<DataRequestPort>& data) {
  server.reset();
  steady.reset();
  history.reset();
  data.reset();
  platform::files::remove_forced_exit_folders();
  std::fprintf(stderr, "%s\n", ks::CONSENSUS_DIVERGENCE_STOPPED);
  std::fflush(nullptr);
  std::_Exit(ks::CONSENSUS_DIVERGENCE_EXIT);
}

// What the wallet's RPC methods are registered over.
struct RpcMethodInputs {
  const Config& config;
  const dravo_protocol::WalletNetwork& network;
  const database::Database& db;
  const dec::BatchDecryptorHandle& decryptor_handle;
  ks::SyncShared& shared;
  database::SyncStatusChannel& rpc_sync_channel;
};

// Discovery, help and the wallet's methods; `methods` arrives with its key store and chain.
CommandResult add_rpc_methods(json_rpc::RpcServerInputs& rpc_inputs, json_rpc::WalletMethodsContext& methods,
                              const RpcMethodInputs& in) {
  const Config& config = in.config;
  if (auto s = json_rpc::add_discovery_method(rpc_inputs.wallet_rpc); !s.ok()) return platform::err(init_error(s.error().message()));
  if (auto s = json_rpc::add_help_method(rpc_inputs.wallet_rpc, in.db); !s.ok()) {
    return platform::err(init_error(s.error().message()));
  }
  // The new keys reach the decryptor's channel before any scan request that the wake-up leads to.
  methods.notify_sync = [hand_over = json_rpc::decryptor_hand_over(in.decryptor_handle), &shared = in.shared]() {
    const bool handed = hand_over();
    shared.scan_wake.raise();
    return handed;
  };
  methods.base = std::make_shared<const json_rpc::BaseRpcState>(json_rpc::BaseRpcState{
      in.db, database::SyncStatusHandle{&in.rpc_sync_channel, config.sync.lock_threshold_or_default()}});
  methods.queue = std::make_shared<json_rpc::OperationQueue>(
      config.rpc.async_operation_limit_or_default(), json_rpc::running_operation_limit(in.db.stats().max_size));
  methods.config = &config;
  if (auto s = json_rpc::add_wallet_methods(rpc_inputs.base_rpc, rpc_inputs.wallet_rpc, methods); !s.ok()) {
    return platform::err(init_error(s.error().message()));
  }
  return platform::Unit{};
}

}  // namespace

CommandResult start(const Config& config, std::stop_token stop) {
  auto lock = config::lock_configured_datadir(config);
  if (!lock.ok()) return platform::err(std::move(lock).error());
  // Joined on the way out, after everything below has closed: the caches it builds must not be torn down
  // under it, and a key build that outlasts the shutdown wait then holds no store or node state open.
  std::jthread warmup;
  warn_config(config);
  const auto network = config::consensus_network(config);
  if (!config.indexer.read_state_service) {
    return platform::err(init_error("the norla-state backend requires an [indexer.read_state_service] config section"));
  }
  if (!config.indexer.validator_address) return platform::err(init_error("indexer.validator_address is required"));

  // Before anything could create a new database in place of a lost one.
  if (auto kept = refuse_lost_database(config); !kept.ok()) return platform::err(std::move(kept).error());
  take_over_temporary_folders(config::datadir_path(config));
  auto node = start_node_side(config, network, stop);
  if (!node.ok()) return platform::err(std::move(node).error());

  // Declared before the tasks so that they are stopped and joined before what they use goes.
  ks::SyncShared shared;
  database::SyncStatusChannel rpc_sync_channel;
  std::jthread status_forwarder(
      [&shared, &rpc_sync_channel](std::stop_token st) { forward_sync_status(shared.status, rpc_sync_channel, st); });
  Supervisor tasks(stop);
  // The follower's stream task never ends by itself: when it does (a panic), the wallet stops.
  tasks.spawn("Chain indexer task exited", "unexpected panic in the chain indexer task",
              [&follower = node.value().follower->tasks](std::stop_token st) {
                return watch_chain_follower(follower, std::move(st));
              });
  auto compatible = check_consensus_compatibility(*node.value().backend.rpc, node.value().backend, network);
  if (!compatible.ok()) return platform::err(std::move(compatible).error());
  const std::optional<std::uint32_t> divergence = compatible.value();

  auto db = database::open_wallet_database(config);
  if (!db.ok()) return platform::err(std::move(db).error());
  auto store = keystore::KeyStore::create(config, db.value());
  if (!store.ok()) return platform::err(std::move(store).error());
  if (auto ours = check_identity_belongs(config, *store.value()); !ours.ok()) return platform::err(std::move(ours).error());

  json_rpc::RpcServerInputs rpc_inputs;
  rpc_inputs.rpc = config.rpc;
  rpc_inputs.datadir = config::datadir_path(config);
  // Made before the server, so the account methods can hand new keys to it; its task starts below.
  auto [decryptor_handle, decryptor] = dec::new_batch_decryptor(network.kind());
  json_rpc::WalletMethodsContext methods;
  methods.keystore = store.value();
  methods.chain = std::make_shared<const kirrow_chain::ChainBackend>(node.value().backend);
  if (auto s = add_rpc_methods(rpc_inputs, methods,
                               {config, network, db.value(), decryptor_handle, shared, rpc_sync_channel});
      !s.ok())
    return s;
  if (methods.chain->rpc) {
    warmup = json_rpc::proving::spawn_proving_cache_warmup(
        json_rpc::proving::node_tip_reader(
            std::shared_ptr<const kirrow_chain::ValidatorRpcClient>(methods.chain, &*methods.chain->rpc)),
        network,
        // The builds wait until the steady state first reaches the node's tip, so that a start with a
        // backlog catches up first; the notifier is shared, as the warm-up thread outlives `shared`.
        [at_tip = shared.reached_node_tip](const std::stop_token& st) { return at_tip->wait(0, st); });
  }
  auto rpc = json_rpc::start_rpc_server(std::move(rpc_inputs));
  if (!rpc.ok()) return platform::err(init_error(rpc.error().message()));
  std::shared_ptr<json_rpc::RpcServerHandle> server = std::move(rpc).value();
  tasks.spawn("RPC task exited", "unexpected panic in the RPC task", [server](std::stop_token st) -> TaskOutcome {
    server->wait(st);
    server->stop();
    return TaskOutcome{};
  });

  // The batch decryptor, then start-up, then the long-running sync tasks, each over a connection of its
  // own beside those the pool lends to the calls.
  auto decryptor_conn = database::get_task_connection(db.value());
  if (!decryptor_conn.ok()) return platform::err(std::move(decryptor_conn).error());
  tasks.spawn("Wallet batch decryptor task exited", "unexpected panic in the wallet batch decryptor task",
              [&network, d = std::move(decryptor), c = std::move(decryptor_conn).value()](std::stop_token st) mutable
              -> TaskOutcome {
                auto r = components::sync::run_batch_decryptor_task(std::move(d), network, std::move(c), st);
                if (!r.ok()) return TaskOutcome{std::move(r).error(), std::nullopt};
                return TaskOutcome{};
              });

  ks::TaskOptions options;
  options.batch_size = config.sync.recover_batch_size_or_default();
  if (options.batch_size == 0) options.batch_size = ks::DEFAULT_RECOVER_BATCH_SIZE;

  auto steady_conn = database::get_task_connection(db.value());
  if (!steady_conn.ok()) return platform::err(std::move(steady_conn).error());
  auto steady = std::make_shared<SyncPort>(node.value().backend, std::move(steady_conn).value(), decryptor_handle,
                                           tasks.token());
  // Stopped and joined before the tasks' shared state, the database and the chain handle go.
  std::jthread resender;
  ks::InitialHandOver handover;
  {
    const platform::log::Span span = platform::log::info_span("kirrow_core::components::sync", "initialize");
    auto init = ks::initialize_sync(steady->chain, steady->store, shared, divergence, tasks.token(), options);
    if (!init.ok()) return platform::err(application::error_with_message(ErrorKind::Sync, init.error().message()));
    handover = init.value();
  }
  // The tip is known now: sends recorded but never broadcast (a crash, or the node down at the time) go
  // out before the steady state starts following the mempool. While the wallet runs, the same pass follows
  // each new tip and each return of the node, which loses its mempool when it restarts and a transaction
  // of each block a reorganisation disconnects. With broadcasting turned off nothing goes.
  if (methods.chain->rpc && config.broadcast()) {
    auto send = payments::node_broadcaster(
        std::shared_ptr<const kirrow_chain::ValidatorRpcClient>(methods.chain, &*methods.chain->rpc),
        methods.chain->pinned_brelm_chain());
    payments::rebroadcast_unsent(db.value(), *methods.chain, send, tasks.token());
    steady->chain.on_node_back([&shared] { shared.resend_wake.notify(); });
    // Beside the supervised tasks, as the status forwarder is: it ends with the start, never ends it.
    resender = std::jthread([&shared, &wallet_db = db.value(), chain = methods.chain, send](std::stop_token st) {
      payments::ResendLog log;
      while (shared.resend_wake.wait(st)) {
        // A transaction the node gave no usable answer about (a node still starting, a time-out) is tried
        // again after a while, whether a block comes or not.
        for (;;) {
          // The pass borrows a connection for each store access: none is held while it waits.
          const auto pass = payments::resend_unsent(wallet_db, *chain, send, st, log);
          if (pass.kept == 0 || !platform::channel::sleep_for(kResendRetry, st)) break;
        }
      }
    });
  }
  tasks.spawn("Wallet steady-state sync task exited", "unexpected panic in the wallet steady-state sync task",
              [steady, &shared, handover, divergence, options](std::stop_token st) {
    return sync_outcome(ks::steady_state(steady->chain, steady->store, shared, handover.tip, divergence, st, options));
  });

  auto history_conn = database::get_task_connection(db.value());
  if (!history_conn.ok()) return platform::err(std::move(history_conn).error());
  auto history = std::make_shared<SyncPort>(node.value().backend, std::move(history_conn).value(), decryptor_handle,
                                            tasks.token());
  tasks.spawn("Wallet recover-history sync task exited", "unexpected panic in the wallet recover-history sync task",
              [history, &shared, divergence, options](std::stop_token st) {
    return sync_outcome(ks::recover_history(history->chain, history->store, shared, divergence, st, options));
  });
  auto data_conn = database::get_task_connection(db.value());
  if (!data_conn.ok()) return platform::err(std::move(data_conn).error());
  auto data = std::make_shared<DataRequestPort>(node.value().backend, std::move(data_conn).value());
  tasks.spawn("Wallet data-requests sync task exited", "unexpected panic in the wallet data-requests sync task",
              [data, &shared, divergence, options](std::stop_token st) {
    return sync_outcome(ks::data_requests(data->chain, data->store, shared, divergence, st, options));
  });

  platform::log::info(kStartTarget, "Spawned Kirrow tasks");
  auto ended = tasks.supervise();
  if (!ended) return platform::Unit{};  // the shutdown signal asked
  if (ended->outcome.panicked) {
    platform::log::error(kStartTarget, ended->outcome.error->message());
  } else {
    platform::log::info(kStartTarget, ended->exit_message,
                        {{task_result_field(ended->exit_message), task_result_debug(ended->outcome)}});
  }
  platform::log::info(kStartTarget, "An ongoing Kirrow task exited; cancelling the remaining tasks");
  tasks.stop_all();
  if (ended->outcome.divergence) exit_on_divergence(server, steady, history, data);
  if (ended->outcome.error) return platform::err(std::move(*ended->outcome.error));
  return platform::Unit{};
}

// ---- temporary folders of earlier runs (commands/state_leftovers.hpp) ----

namespace leftovers {

// The node state names every secondary folder it makes this way.
constexpr std::string_view kSecondaryPrefix = "norla-secondary_";

// A recorded name that is one of ours to remove: an absolute path to a folder (not a link) whose name the
// node state gives its secondary folders. Anything else in the record is left alone.
bool removable(const std::filesystem::path& folder) {
  if (!folder.is_absolute() || folder.lexically_normal() != folder) return false;
  if (!folder.filename().string().starts_with(kSecondaryPrefix)) return false;
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec));
}

bool inside(const std::string& target, const std::string& folder) {
  return target == folder || (target.size() > folder.size() && target.starts_with(folder) && target[folder.size()] == '/');
}

}  // namespace leftovers

bool folder_in_use(const std::filesystem::path& folder) {
  const std::string wanted = folder.lexically_normal().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator procs("/proc", ec), end; !ec && procs != end; procs.increment(ec)) {
    const std::string pid = procs->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (std::filesystem::directory_iterator fds(procs->path() / "fd", fd_ec), fd_end; !fd_ec && fds != fd_end; fds.increment(fd_ec)) {
      std::error_code link_ec;
      const std::filesystem::path target = std::filesystem::read_symlink(fds->path(), link_ec);
      if (!link_ec && leftovers::inside(target.string(), wanted)) return true;
    }
  }
  return false;
}

void take_over_temporary_folders(const std::filesystem::path& datadir) {
  const std::filesystem::path record = datadir / kTemporaryFoldersRecord;
  for (const std::filesystem::path& folder : platform::files::read_forced_exit_journal(record)) {
    if (!leftovers::removable(folder)) continue;
    if (folder_in_use(folder)) {
      platform::log::info(kStartTarget, "keeping a temporary folder of an earlier run: a process still uses it",
                          {{"path", folder.string()}});
      continue;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) {
      platform::log::warn(kStartTarget, "could not remove a temporary folder an earlier run left behind",
                          {{"path", folder.string()}, {"error", ec.message()}});
      continue;
    }
    platform::log::info(kStartTarget, "removed a temporary folder an earlier run left behind",
                        {{"path", folder.string()}});
  }
  platform::files::journal_forced_exit_folders(record);
}

}  // namespace kirrow_core::commands
