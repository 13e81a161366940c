#include "norlad/commands/start.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <tbb/task_arena.h>

#include "commands/rpc_node.hpp"
#include "commands/start_mempool.hpp"
#include "commands/start_network.hpp"
#include "commands/start_sync.hpp"
#include "commands/start_tasks.hpp"
#include "commands/state_buffer.hpp"
#include "commands/velmont_keys.hpp"
#include "dravo_address/parse.hpp"
#include "dravo_proofs/brelm_params.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_consensus/checks/block.hpp"
#include "norla_consensus/checks/checkpoint_progress.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"
#include "norla_consensus/error/checkpoint_error.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_rpc/glimmerd/node_methods.hpp"
#include "norla_rpc/glimmerd/server.hpp"
#include "norla_rpc/indexer/server.hpp"
#include "norla_rpc/methods/mining/generate.hpp"
#include "norla_rpc/methods/mining/precompute_spawn.hpp"
#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_rpc/server/server.hpp"
#include "norlad/application/application.hpp"
#include "norlad/components/dravod_compat/supervisor.hpp"
#include "norlad/components/metrics/endpoint.hpp"
#include "norlad/components/metrics/process_memory.hpp"
#include "norlad/components/sync/end_of_support.hpp"
#include "norlad/components/sync/status.hpp"
#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/runtime/time_slice.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "vird2_gadgets/action/circuit.hpp"
#include "vird2_proofs/pool.hpp"
#include "norla_chain/parameters/checkpoint.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/log.hpp"

namespace norlad::commands {

platform::Status<StartError> pinned_profile_check(const config::NorladConfig& config) {
  namespace p = norla_chain::parameters;
  const p::Network& network = config.network.network;
  const bool regtest = p::network_is_regtest(network);
  const bool production = network.is_production();
  auto fail = [](std::string refused) {
    return platform::Status<StartError>(platform::err(StartError(start_error::PinnedProfile{std::move(refused)})));
  };
  if (!regtest && !production)
    return fail("network.network is " + network.display_name() + "; only \"Brelm\" and \"Regtest\" can be started");
  if (production) {
    const p::Network canonical = p::brelm_network_parameters();
    if (!network.parameters() || !canonical.parameters() || !(*network.parameters() == *canonical.parameters()))
      return fail("the Brelm network's parameters differ from the canonical ones; leave "
                  "network.testnet_parameters out");
    if (!config.rpc.enable_cookie_auth)
      return fail("rpc.enable_cookie_auth is false; the Brelm network needs cookie authentication");
    if (config.rpc.listen_addr) {
      const auto& a = *config.rpc.listen_addr;
      // Only 127.x.x.x and exactly ::1 count as loopback here.
      bool loopback = a.is_v6 ? (std::all_of(a.ip.begin(), a.ip.end() - 1, [](auto b) { return b == 0; }) &&
                                 a.ip[15] == 1)
                              : a.ip[0] == 127;
      if (!loopback)
        return fail("rpc.listen_addr " + a.to_string() +
                    " is not a loopback address; the Brelm network serves RPC on 127.x.x.x or [::1] only");
    }
  }
  if (p::current_network_upgrade(network, 1) != p::NetworkUpgrade::Nu7)
    return fail("NU7 is not active at height 1; set NU7 = 1 under [network.testnet_parameters.activation_heights]");
  auto checkpoints = network.checkpoint_list();
  if (!checkpoints || checkpoints->max_height() != 0)
    return fail("the checkpoint list holds more than the genesis block; remove the extra checkpoints");
  if (config.dravod_compat.enabled)
    return fail("dravod_compat.enabled is true (or --dravod-compat was given); the sidecar, a legacy dravod "
                "process run beside the node, is not supported: set it to false");
  return {};
}

void tcp_slow_start_check(const std::optional<std::string>& contents) {
  if (!contents) return;
  std::string_view t = *contents;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t == "0") return;
  platform::log::warn(kStartTarget,
                      "TCP slow-start-after-idle is enabled, which resets TCP's congestion window between block "
                      "requests and significantly reduces single-peer throughput for block propagation. Hint: set "
                      "`net.ipv4.tcp_slow_start_after_idle=0` via sysctl. See "
                      "README.md#linux-tcp-tuning in the Brelm source tree",
                      {{"setting", "net.ipv4.tcp_slow_start_after_idle"}});
}

config::NorladConfig with_mempool_activation_override(const config::NorladConfig& config) {
  const auto& network = config.network.network;
  const auto& initial_peers =
      network.is_mainnet() ? config.network.initial_mainnet_peers : config.network.initial_testnet_peers;
  config::NorladConfig out = config;
  if (norla_chain::parameters::network_is_regtest(network) || (network.is_production() && initial_peers.empty()))
    out.mempool.debug_enable_at_height = 0;
  return out;
}

std::size_t state_buffer_bound(const config::NorladConfig& config) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(
      {config.sync.download_concurrency_limit, config.sync.full_verify_concurrency_limit, kStateBufferMinimum}));
}

namespace {

namespace svc = norla_state::service;
using norla_chain::block::Height;

// A task that waits until it is asked to stop.
TaskHandle::Value wait_for_stop(const std::stop_token& stop) {
  platform::Mutex m;  // guards nothing: the variable only needs one to wait
  std::condition_variable_any cv;
  platform::UniqueMutexLock lock(m);
  cv.wait(lock, stop, [] { return false; });
  return std::string("()");
}

std::optional<std::string> read_sysctl() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_slow_start_after_idle");
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Where `path` (a directory the start creates if needed) is blocked by something that is not a directory,
// the path of that thing; none when the path is a directory, can be created, or cannot be examined (the
// step that uses it then reports what it finds).
std::optional<std::filesystem::path> blocked_directory(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    const fs::file_type type = fs::status(p, ec).type();
    if (type == fs::file_type::directory) return std::nullopt;
    if (type != fs::file_type::not_found && type != fs::file_type::none) return p;
    if (type == fs::file_type::none || p == p.parent_path()) return std::nullopt;
  }
  return std::nullopt;
}

// Why a file cannot be created in `dir` (created first when missing), by creating and removing one; none
// when it can.
std::optional<std::string> unwritable_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  const std::filesystem::path probe = dir / (".norlad-write-check-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;  // a leftover of this pid: the folder was written
    return std::string(std::strerror(errno));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

// The directories the start writes below: an empty setting or a file in the way is the operator's to fix,
// so it stops the start with a plain message instead of a failure deep inside the step that writes there.
platform::Status<StartError> start_path_check(const config::NorladConfig& config) {
  // `dir` is created below the directory that `setting` names.
  auto check = [](const std::filesystem::path& dir, std::string_view setting,
                  const std::filesystem::path& value) -> platform::Status<StartError> {
    if (value.empty()) return platform::err(StartError(start_error::PathEmpty{std::string(setting)}));
    if (auto in_the_way = blocked_directory(dir))
      return platform::err(
          StartError(start_error::PathBlocked{std::string(setting), value.string(), in_the_way->string()}));
    return {};
  };
  const norla_state::Config state = config.state.state_config();
  if (!state.ephemeral) {
    const auto db = svc::finalized_state::state_db_path(state, norla_state::STATE_DATABASE_KIND_NAME,
                                                        norla_state::STATE_DATABASE_MAJOR_VERSION, config.network.network);
    if (auto s = check(db, "state cache_dir", state.cache_dir); !s.ok()) return s;
    if (auto backup = norla_state::non_finalized_backup_dir(state, config.network.network))
      if (auto s = check(*backup, "state cache_dir", state.cache_dir); !s.ok()) return s;
  }
  if (config.rpc.listen_addr && config.rpc.enable_cookie_auth) {
    if (auto s = check(config.rpc.cookie_dir, "rpc cookie_dir", config.rpc.cookie_dir); !s.ok()) return s;
    // The cookie is written once the state and the network run; a folder that refuses it would stop the
    // node only then, after the state has opened and the services started.
    if (auto error = unwritable_directory(config.rpc.cookie_dir))
      return platform::err(
          StartError(start_error::PathNotWritable{"rpc.cookie_dir", config.rpc.cookie_dir.string(), *error}));
  }
  return {};
}

// A gRPC server's task: serves until it stops by itself or is asked to stop.
TaskHandle::Body grpc_server_body(std::unique_ptr<norla_rpc::indexer::ServerTask> task) {
  std::shared_ptr<norla_rpc::indexer::ServerTask> t = std::move(task);
  return [t](std::stop_token st) -> TaskHandle::Value {
    std::stop_callback shutdown(st, [t] { t->shutdown(); });
    auto r = t->wait();
    if (r.ok()) return std::string("Ok(())");
    return std::string("Err(ServerError { message: \"" + r.error().message + "\" })");
  };
}

// Builds the action circuits' keys on a thread of its own, started before anything can verify, one circuit
// version after another, handing the verifiers each verifying key when it is ready: a verification of a
// version waits for that version's key, and nearly empty blocks wait for none. Only the versions a block or
// transaction of the network can need are built: from the version of the upgrade at height 1 (upgrades only
// go forward) to the newest; the older ones answer no key at once. The proving keys are built with them only
// when the template coinbase proves with them (a miner address with an action receiver): a node that only
// verifies builds the verifying keys alone. Every version's key is answered, with no key for those a stop
// left unbuilt, so no verification waits past the build; the end of the start asks the build to stop and
// waits for the version it is on.
class ActionKeyBuild {
 public:
  static constexpr int kActionKeyBuildNice = 10;
  using Key = std::shared_ptr<const vird2_proofs::ActionVerifyingKey>;

  ActionKeyBuild(std::stop_token start_stop, std::uint8_t first_version, bool proving_keys) {
    std::array<std::promise<Key>, 3> promises;
    for (std::uint8_t v = 0; v < 3; ++v)
      norla_consensus::primitives::vird2::provide_action_verifying_key(v, promises[v].get_future().share());
    thread_ = std::jthread([promises = std::move(promises), start_stop, first_version,
                            proving_keys](std::stop_token own) mutable {
      build(promises, first_version, proving_keys, [&] { return own.stop_requested() || start_stop.stop_requested(); });
    });
  }

  // The circuit version of the network's upgrade at height 1: no block or transaction needs an older one.
  static std::uint8_t first_version(const norla_chain::parameters::Network& network) {
    const auto upgrade = norla_chain::parameters::current_network_upgrade(network, 1);
    return norla_consensus::primitives::vird2::circuit_version_of(norla_consensus::checks::vird2_label_for_v5(upgrade))
        .value_or(0);
  }

 private:
  template <class Stopped>
  static void build(std::array<std::promise<Key>, 3>& promises, std::uint8_t first_version, bool proving_keys,
                    const Stopped& stopped) {
    std::size_t answered = 0;
    struct Unbuilt {
      std::array<std::promise<Key>, 3>& promises;
      std::size_t& answered;
      ~Unbuilt() {
        for (; answered < promises.size(); ++answered) promises[answered].set_value(nullptr);
      }
    } unbuilt{promises, answered};
    for (; answered < first_version && answered < promises.size(); ++answered) promises[answered].set_value(nullptr);
    platform::log::info(kStartTarget, proving_keys
                                          ? "building the action circuits' proving and verifying keys, this takes a few seconds"
                                          : "building the action circuits' verifying keys, this takes a few seconds");
    // On this thread alone and at a low priority: the start and the sync beside it need the processors
    // first, nearly empty blocks need no key, and a verification that needs one waits with its work held
    // up, which frees them for the build. In a pool of its own, where this thread keeps a slot, and
    // isolated: the verifications waiting for these keys may hold every thread of the shared pool, and a
    // thread waiting inside the build must never take up one of them.
    // It works for seconds without a wait, so it drops the short slice the node's threads ask for.
    (void)platform::runtime::reset_time_slice();
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kActionKeyBuildNice);
    vird2_proofs::ThreadPool pool(1);
    pool.install([&] {
      tbb::this_task_arena::isolate([&] {
        constexpr std::array<tesmara::ProtocolVersion, 3> kVersions{
            tesmara::ProtocolVersion::InsecureV1, tesmara::ProtocolVersion::V2, tesmara::ProtocolVersion::V3};
        for (; answered < kVersions.size(); ++answered) {
          if (stopped()) return;
          if (proving_keys) {
            const auto& keys = tesmara::process_action_proving_keys().keys_for(kVersions[answered]);
            promises[answered].set_value(
                std::make_shared<const vird2_proofs::ActionVerifyingKey>(vird2_gadgets::action::action_verifying_key(keys)));
          } else {
            promises[answered].set_value(std::make_shared<const vird2_proofs::ActionVerifyingKey>(
                vird2_gadgets::action::tesmara_verifying_key_build(static_cast<std::uint8_t>(answered))));
          }
        }
      });
    });
  }

  std::jthread thread_;
};

// The Velmont prover for the template coinbase, built from the compiled-in parameters once per process and
// only for a miner address with a Velmont receiver (the spend parameters take seconds to read).
const velmont_crypto::VelmontProver* coinbase_velmont_prover(const norla_chain::transaction::MinerAddress& address) {
  if (!address.velmont) return nullptr;
  static const velmont_crypto::VelmontProver* const prover = [] {
    const auto* p = &dravo_proofs::brelm_prover().parameters();
    platform::log::info(kStartTarget, "read the Velmont proving parameters for coinbase outputs");
    return p;
  }();
  return prover;
}

// Makes sure the state holds the network's genesis block.
// Whether the genesis block reaches the best tip before `limit` or a stop.
bool genesis_becomes_tip(norla_state::service::chain_tip::LatestTipWatcher watcher, const norla_chain::block::Hash& genesis,
                         std::chrono::seconds limit, const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (watcher.chain_tip_hash() == genesis) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero() || stop.stop_requested()) return false;
    auto changed = watcher.best_tip_changed_for(left, stop);
    if (changed && !changed->ok()) return false;  // the state is gone
  }
}

platform::Status<StartError> commit_genesis(BufferedState& state, norla_consensus::router::BlockVerifierRouter& router,
                                            const norla_chain::parameters::Network& network,
                                            const norla_state::service::chain_tip::LatestTipWatcher& latest_chain_tip,
                                            const std::stop_token& stop) {
  auto fail = [](std::string cause) {
    return platform::Status<StartError>(platform::err(StartError(start_error::Genesis{std::move(cause)})));
  };
  const norla_chain::block::Hash genesis_hash{network.genesis_hash()};
  auto known = state.call_and_wait(norla_state::request::Request::KnownBlock{genesis_hash});
  if (!known.ok()) return fail(known.error().message());
  const auto* k = known->get_if<norla_state::response::Response::KnownBlock>();
  if (k == nullptr) platform::panic("internal error: entered unreachable code: wrong response to known block request");
  if (k->location && *k->location != norla_state::KnownBlock::Queue) return {};

  std::shared_ptr<const norla_chain::block::Block> block;
  if (norla_chain::parameters::network_is_regtest(network)) {
    block = norla_chain::block::regtest_genesis_block();
  } else {
    block = norla_chain::block::brelm_genesis_block();
    const auto hash = block->hash();
    if (auto d = norla_consensus::checks::check_difficulty_threshold(*block->header, network, Height(0), hash); !d.ok())
      return fail(d.error().message());
    if (auto e = norla_consensus::checks::check_equihash_solution(*block->header); !e.ok())
      return fail(e.error().message());
  }
  auto committed = router.verify(norla_consensus::router::Request::commit(block));
  if (!committed.ok()) {
    // A peer's copy of the genesis block, downloaded since the state answered above, may have been verified
    // first: the checkpoint verifier then has nothing left to verify, and the block is on its way to the
    // state. That is the start-up's goal reached, not a failure.
    const auto& e = committed.error();
    const bool finished = e.kind == norla_consensus::RouterError::Kind::Checkpoint && e.checkpoint &&
                          e.checkpoint->kind == norla_consensus::VerifyCheckpointError::Kind::Finished;
    if (finished && genesis_becomes_tip(latest_chain_tip, genesis_hash, std::chrono::seconds(30), stop)) return {};
    return fail(e.message());
  }
  if (committed->bytes != genesis_hash.bytes)
    platform::panic("assertion failed: validated block hash should match network genesis hash: " +
                    committed->to_string());
  return {};
}

// The template handler receives the miner address as text and converts it with the network's address rules.
// Transparent encodings carry one prefix for the test network and regtest alike, so on regtest a
// test-network transparent address is the regtest one.
norla_rpc::MinerAddressConverter miner_address_converter(norla_chain::parameters::NetworkKind kind) {
  return [kind](std::string_view text)
      -> platform::Result<norla_chain::transaction::MinerAddress, norla_rpc::MinerAddressError> {
    auto parsed = dravo_address::parse_encoded_address(text);
    if (!parsed.ok())
      return platform::err(norla_rpc::MinerAddressError(norla_rpc::miner_address_error::Unparsed{parsed.error().message()}));
    dravo_address::ParsedAddress address = *parsed;
    if (kind == norla_chain::parameters::NetworkKind::Regtest && address.network == dravo_protocol::NetworkType::Test &&
        (address.kind == dravo_address::ParsedAddressKind::P2pkh || address.kind == dravo_address::ParsedAddressKind::P2sh))
      address.network = dravo_protocol::NetworkType::Regtest;
    auto converted = norla_rpc::miner_address_from_parsed(address, kind);
    if (!converted.ok()) {
      auto& f = converted.error();
      if (f.kind == norla_rpc::MinerAddressFailure::Kind::Parse)
        return platform::err(norla_rpc::MinerAddressError(norla_rpc::miner_address_error::Unparsed{std::move(f.text)}));
      return platform::err(norla_rpc::MinerAddressError(norla_rpc::miner_address_error::NotPayable{std::move(f.text)}));
    }
    return *converted;
  };
}

// Whether the template coinbase proves action outputs: a configured miner address with an action receiver.
bool miner_address_pays_actions(const config::NorladConfig& config, const norla_chain::parameters::Network& network) {
  if (!config.mining.miner_address) return false;
  auto a = miner_address_converter(network.kind())(dravo_address::encode_parsed_address(*config.mining.miner_address));
  return a.ok() && a->action.has_value();
}

// The block-template handler's mining settings and address conversion.
void configure_template_mining(norla_rpc::TemplateHandlerInputs& h, const config::NorladConfig& config,
                               const norla_chain::parameters::Network& network) {
  if (config.mining.extra_coinbase_data) h.mining.extra_coinbase_data = config.mining.extra_coinbase_data;
  if (config.mining.miner_memo) h.mining.miner_memo = config.mining.miner_memo;
  if (config.mining.miner_address)
    h.mining.miner_address = dravo_address::encode_parsed_address(*config.mining.miner_address);
  h.convert_address = miner_address_converter(network.kind());
  if (h.mining.miner_address) {
    if (auto a = h.convert_address(*h.mining.miner_address); a.ok()) {
      h.provers.velmont = coinbase_velmont_prover(*a);
      // The keys the start-up builds for the verifiers.
      if (a->action) h.provers.action = &tesmara::process_action_proving_keys();
    }
  }
}

using Spawn = std::function<TaskHandle(std::string, TaskHandle::Body)>;

// What the RPC servers and the block-template updater are started with.
struct RpcServerInputs {
  const config::NorladConfig& config;
  const norla_chain::parameters::Network& network;
  const std::shared_ptr<norla_rpc::NodeRpc>& rpc;
  const svc::read::ReadStateService& read_state;
  const svc::chain_tip::LatestTipWatcher& latest_chain_tip;
  const norlad::components::mempool::ChangeSender& mempool_changes;
  const norla_rpc::MempoolHandle& mempool;
  const StartOptions& options;
};

// The servers the configuration asks for; a server it leaves out holds a placeholder.
platform::Status<StartError> spawn_rpc_servers(SupervisedTasks& tasks, const Spawn& spawn, const RpcServerInputs& in) {
  namespace log = platform::log;
  std::unique_ptr<norla_rpc::PrecomputeTask> updater;
  if (in.config.rpc.listen_addr) updater = norla_rpc::start_block_template_precompute(*in.rpc, in.mempool_changes);
  if (updater) {
    log::info(kStartTarget, "spawned block template updater task");
    tasks.slots[kTemplateUpdaterSlot] = spawn(
        "block template updater", [task = std::shared_ptr<norla_rpc::PrecomputeTask>(std::move(updater))](std::stop_token st) {
          (void)task->wait_finished(st);
          task->stop();
          return TaskHandle::Value(std::string("()"));
        });
  } else {
    tasks.slots[kTemplateUpdaterSlot] = TaskHandle::placeholder();
  }

  if (!in.config.rpc.listen_addr) {
    tasks.slots[kRpcSlot] = TaskHandle::placeholder();
  } else {
    auto server = norla_rpc::server::start_rpc_server(in.config.rpc, std::make_unique<norla_rpc::NodeRpc>(*in.rpc));
    if (!server.ok()) {
      if (server.error().is_static_credentials_error())
        return platform::err(StartError(start_error::RpcCredentials{server.error().message()}));
      return platform::err(StartError(start_error::RpcServer{server.error().message()}));
    }
    std::shared_ptr<norla_rpc::server::RpcServerTask> task = std::move(server).value();
    if (in.options.on_rpc_listening) in.options.on_rpc_listening(task->local_addr());
    tasks.slots[kRpcSlot] = spawn("rpc server", [task](std::stop_token st) {
      norla_rpc::server::run_rpc_server(*task, st);
      return TaskHandle::Value(std::string("Ok(())"));
    });
  }

  if (!in.config.rpc.indexer_listen_addr) {
    log::warn(kStartTarget, "configure an indexer_listen_addr to start the indexer RPC server");
    tasks.slots[kIndexerSlot] = TaskHandle::placeholder();
  } else {
    log::info(kStartTarget, "spawning indexer RPC server");
    auto server = norla_rpc::indexer::init(
        *in.config.rpc.indexer_listen_addr,
        norla_rpc::indexer::IndexerHandles{in.read_state, in.latest_chain_tip, in.mempool_changes});
    if (!server.ok()) return platform::err(StartError(start_error::GrpcServer{"indexer", server.error().message}));
    tasks.slots[kIndexerSlot] = spawn("indexer rpc server", grpc_server_body(std::move(server).value().task));
  }

  if (!in.config.rpc.glimmerd_listen_addr) {
    tasks.slots[kGlimmerdSlot] = TaskHandle::placeholder();
  } else {
    log::info(kStartTarget, "spawning glimmerd gRPC server");
    norla_rpc::glimmerd::LightWalletHandles handles{
        norla_rpc::glimmerd::node_methods(in.rpc), in.read_state,
        [mempool = in.mempool](norla_rpc::node_mempool::MempoolRequest r) { return mempool->call(std::move(r)); },
        in.latest_chain_tip, in.mempool_changes, in.network};
    auto server = norla_rpc::glimmerd::init(*in.config.rpc.glimmerd_listen_addr, std::move(handles));
    if (!server.ok()) return platform::err(StartError(start_error::GrpcServer{"glimmerd", server.error().message}));
    tasks.slots[kGlimmerdSlot] = spawn("glimmerd gRPC server", grpc_server_body(std::move(server).value().task));
  }
  return {};
}

// The syncer, block gossip and the sync status.
SyncAssembly start_sync(const config::NorladConfig& config, const norla_chain::parameters::Network& network,
                        network::StartedNetwork& net, const norla_consensus::router::Initialized& verification,
                        const std::shared_ptr<BufferedState>& state, const svc::read::ReadStateService& read_state,
                        const svc::chain_tip::LatestTipWatcher& latest_chain_tip) {
  SyncAssemblyInputs sync_inputs{
      .config = config.sync,
      .network = network,
      .max_checkpoint_height = verification.max_checkpoint_height,
      .peers = net.network.service,
      .advertiser = net.network.advertiser,
      .misbehaviour_sender = net.network.misbehavior,
      .block_serving_peers = std::nullopt,
      .network_block_serving_peers = net.network.eligibility,
      .router = verification.router,
      .state = state,
      .read_state = read_state,
      .latest_chain_tip = latest_chain_tip,
      .chain_tip_change = norla_state::service::chain_tip::ChainTipChange(latest_chain_tip, network),
      .syncer_options = {},
      .gossip_options = {},
  };
  return assemble_sync(std::move(sync_inputs));
}

// The parts of the node started so far, for the steps that wire them together. Task bodies are moved out.
struct StartedParts {
  const config::NorladConfig& config;
  const norla_chain::parameters::Network& network;
  const std::shared_ptr<BufferedState>& state;
  const svc::read::ReadStateService& read_state;
  const svc::chain_tip::LatestTipWatcher& latest_chain_tip;
  const svc::chain_tip::ChainTipChange& chain_tip_change;
  network::StartedNetwork& net;
  norla_consensus::router::Initialized& verification;
  SyncAssembly& sync;
  const norlad::components::sync::SyncStatus& sync_status;
};

// The mempool; its verifiers go to the router through the hand-over.
MempoolAssembly start_mempool(const StartedParts& in,
                              norla_consensus::Handover<norla_consensus::SharedMempoolService>& mempool_setup) {
  namespace log = platform::log;
  auto& net = in.net;
  const auto& network = in.network;
  std::function<std::size_t()> initial_crawl_hook;
  if (network.is_production() && net.crawler_signal) {
    // The crawler opens the inbound service's transaction gate the first time the node is close to the tip.
    auto signal = std::make_shared<std::promise<bool>>(std::move(*net.crawler_signal));
    auto sent = std::make_shared<std::once_flag>();
    initial_crawl_hook = [signal, sent, ready = net.network.service.subscribe_ready_peers()]() mutable {
      std::call_once(*sent, [&] { signal->set_value(true); });
      return ready.borrow()->size();
    };
  }
  net.crawler_signal.reset();
  MempoolAssemblyInputs mempool_inputs{
      .config = in.config.mempool,
      .network = network,
      .peers = peer_set_requests(net.network.service),
      .state = in.state,
      .verifier = in.verification.mempool_verifier,
      .sync_status = in.sync_status,
      .latest_chain_tip = in.latest_chain_tip,
      .chain_tip_change = norla_state::service::chain_tip::ChainTipChange(in.latest_chain_tip, network),
      .misbehavior = net.network.misbehavior,
      .zavi_states = in.read_state.db().shared_zavi_state_cache(),
      .initial_crawl_hook = std::move(initial_crawl_hook),
      .on_crawl_waits_for_syncer = {},
  };
  MempoolAssembly mempool_parts = assemble_mempool(std::move(mempool_inputs));
  // The router keeps the other end for as long as it runs; a hand-over already given up is only warned about.
  if (mempool_setup.closed())
    log::warn(kStartTarget, "error setting up the transaction verifier with a handle to the mempool service");
  else if (mempool_parts.verifiers)
    mempool_setup.send(mempool_parts.verifiers);
  else
    mempool_setup.close();
  return mempool_parts;
}

// The highest start height among the connected peers, read afresh at every call.
std::function<std::optional<std::uint32_t>()> best_peer_height(
    const norla_network::WatchReceiver<norla_network::peer_set::PeerReportedHeights>& heights) {
  return [heights] { return heights.inspect(norla_network::peer_set::highest_reported_height); };
}

// The RPC handle's inputs.
norla_rpc::NodeRpcInputs node_rpc_inputs(const StartedParts& in, const norla_rpc::MempoolHandle& mempool) {
  const auto& config = in.config;
  const auto& network = in.network;
  norla_rpc::NodeRpcInputs inputs;
  inputs.network = network;
  inputs.template_handler.network = network;
  configure_template_mining(inputs.template_handler, config, network);
  inputs.template_handler.router = in.verification.router;
  inputs.template_handler.sync_status = rpc_sync_status(in.sync_status);
  inputs.template_handler.mined_block_sender = std::move(in.sync.mined_block_sender);
  inputs.debug_force_finished_sync = config.rpc.debug_force_finished_sync;
  inputs.best_peer_height = best_peer_height(in.net.network.reported_heights);
  inputs.build_version = application::build_version().to_string();
  inputs.user_agent = application::node_user_agent();
  inputs.mempool = mempool;
  inputs.state = in.state;
  inputs.read_state = in.read_state;
  inputs.latest_chain_tip = in.latest_chain_tip;
  inputs.address_book = in.net.network.address_book;
  inputs.latest_warning = tracing_latest_warning();
  return inputs;
}

// The node's background tasks; a task the configuration leaves out holds a placeholder.
platform::Status<StartError> spawn_node_tasks(SupervisedTasks& tasks, const Spawn& spawn, const StartedParts& in,
                                              MempoolAssembly& mempool_parts) {
  namespace log = platform::log;
  log::info(kStartTarget, "spawning block gossip task");
  tasks.slots[kBlockGossipSlot] = spawn("block gossip", std::move(in.sync.block_gossip_task));
  log::info(kStartTarget, "spawning block notify task");
  tasks.slots[kBlockNotifySlot] =
      in.config.notify.block_notify_command
          ? spawn("block notify",
                  tasks::block_notify(*in.config.notify.block_notify_command, in.sync_status, in.chain_tip_change))
          : TaskHandle::placeholder();
  log::info(kStartTarget, "spawning mempool queue checker task");
  tasks.slots[kQueueCheckerSlot] = spawn("mempool queue checker", std::move(mempool_parts.queue_checker));
  log::info(kStartTarget, "spawning mempool transaction gossip task");
  tasks.slots[kTxGossipSlot] = spawn("transaction gossip", std::move(mempool_parts.transaction_gossip));
  log::info(kStartTarget, "spawning delete old databases task");
  if (in.config.state.delete_old_database)
    tasks.slots[kOldDatabaseSlot] =
        spawn("delete old databases", tasks::delete_old_databases(in.config.state.state_config(), in.network));
  log::info(kStartTarget, "spawning progress logging task");
  auto [progress_sender, progress_receiver] = norla_state::service::watch_channel(
      norlad::components::sync::progress::ChainTipMetrics{std::nullopt, std::chrono::steady_clock::now()});
  tasks.slots[kProgressSlot] =
      spawn("chain progress", tasks::chain_progress(in.config.health.ready_max_tip_age, in.sync_status,
                                                    in.latest_chain_tip, std::move(progress_sender), in.network,
                                                    best_peer_height(in.net.network.reported_heights)));
  // The node outlives these three: a panic in one is logged and ends that task alone.
  const auto spawn_outlived = [&spawn](std::string name, TaskHandle::Body body) {
    TaskHandle::Body logged = TaskHandle::logging_panics(name, std::move(body));
    return spawn(std::move(name), std::move(logged));
  };
  log::info(kStartTarget, "spawning tip block delay metrics task");
  norlad::components::metrics::set_metrics_network(in.network);
  tasks.unwatched.tip_block_delay_metrics = spawn_outlived(
      "tip block delay metrics",
      tasks::tip_block_delay(norla_state::service::chain_tip::ChainTipChange(in.latest_chain_tip, in.network)));
  log::info(kStartTarget, "spawning process memory metrics task");
  tasks.unwatched.process_memory_metrics = spawn_outlived("process memory metrics", [](std::stop_token st) {
    norlad::components::metrics::process_memory::process_memory_metrics_task(st);
    return TaskHandle::Value(std::string("()"));
  });
  log::info(kStartTarget, "initializing health endpoints");
  if (in.config.health.listen_addr) {
    auto health = tasks::health_endpoints(in.config.health, in.network, in.sync_status, in.latest_chain_tip,
                                          std::move(progress_receiver), in.net.network.address_book);
    if (!health.ok()) return platform::err(StartError(start_error::HealthEndpoints{health.error()}));
    tasks.unwatched.health = spawn_outlived("health endpoints", std::move(health).value());
  } else {
    tasks.unwatched.health = TaskHandle::placeholder();
  }
  log::info(kStartTarget, "spawning end of support checking task");
  tasks.slots[kEndOfSupportSlot] = spawn("end of support", tasks::end_of_support(in.network, in.latest_chain_tip));
  std::this_thread::yield();
  log::info(kStartTarget, "spawning mempool crawler task");
  tasks.slots[kMempoolCrawlerSlot] = spawn("mempool crawler", std::move(mempool_parts.crawler));

  // Checkpoint validation of the stored chain.
  tasks.slots[kConsensusSlot] =
      spawn("consensus", [validation = std::make_shared<std::future<void>>(
                              std::move(in.verification.checkpoint_validation))](std::stop_token) {
        if (validation->valid()) validation->get();
        return TaskHandle::Value(std::string("()"));
      });
  return {};
}

}  // namespace

platform::Status<StartError> start_operation(const config::NorladConfig& loaded, std::stop_token stop,
                                             std::shared_ptr<TaskWaker> waker, const StartOptions& options) {
  namespace log = platform::log;
  tcp_slow_start_check(read_sysctl());
  if (auto s = pinned_profile_check(loaded); !s.ok()) return s;
  const config::NorladConfig config = with_mempool_activation_override(loaded);
  const auto& network = config.network.network;

  log::info(kStartTarget, "initializing node state");
  auto [checkpoints, max_checkpoint_height] =
      norla_consensus::checks::choose_max_checkpoint_height(config.consensus.checkpoint_sync, network);
  (void)checkpoints;
  if (auto s = start_path_check(config); !s.ok()) return s;

  // The action circuits' keys build from here on, beside the rest of the start: a verification that needs
  // one waits for it. Started after the path checks, so a start they refuse ends without building keys it
  // would never use, and before the verifiers, which find each key's build already under way.
  std::optional<ActionKeyBuild> action_keys;
  if (options.build_action_keys)
    action_keys.emplace(stop, ActionKeyBuild::first_version(network), miner_address_pays_actions(config, network));
  log::info(kStartTarget, "opening database, this may take a few minutes");
  // The state stops on a database it cannot open (held by another process, refused as damaged or from an
  // unknown format): at start-up that is the end of the start with the state's own message, not a crash.
  std::optional<std::tuple<svc::StateService, svc::read::ReadStateService, svc::chain_tip::LatestTipWatcher,
                           svc::chain_tip::ChainTipChange>>
      opened;
  try {
    opened.emplace(svc::StateService::init(config.state.state_config(), network, max_checkpoint_height,
                                           static_cast<std::uint32_t>(config.sync.checkpoint_verify_concurrency_limit * 3)));
  } catch (const platform::Panic& e) {
    return platform::err(StartError(start_error::StateOpen{e.what()}));
  }
  auto& [service, read_state, latest_chain_tip, chain_tip_change] = *opened;
  if (stop.stop_requested()) return {};
  log::info(kStartTarget, "logging database metrics on startup");
  read_state.db().db().log_database_sizes();
  const std::shared_ptr<svc::write::BlockWriteHandle> block_write = service.write_handle();
  auto state = std::make_shared<BufferedState>(std::make_unique<svc::StateService>(std::move(service)),
                                               state_buffer_bound(config));

  log::info(kStartTarget, "initializing network");
  network::NetworkInputs network_inputs{
      .network = config.network,
      .full_verify_concurrency_limit = static_cast<std::size_t>(config.sync.full_verify_concurrency_limit),
      .user_agent = application::node_user_agent(),
      .latest_chain_tip = latest_chain_tip,
      .read_state = read_state,
      .state = state,
      .resolver = nullptr,
  };
  // A listener that cannot bind stops the start with the network's own message and hint.
  std::optional<network::StartedNetwork> started_network;
  try {
    started_network.emplace(network::start_network(std::move(network_inputs)));
  } catch (const platform::Panic& e) {
    return platform::err(StartError(start_error::NetworkStart{e.what()}));
  }
  network::StartedNetwork& net = *started_network;
  if (options.on_network_listening) options.on_network_listening(net.network.listen_addr.port);
  if (stop.stop_requested()) return {};

  log::info(kStartTarget, "initializing verifiers");
  if (auto k = velmont_keys::install(); !k.ok())
    return platform::err(StartError(start_error::VelmontKeys{k.error().message()}));
  auto mempool_setup = std::make_shared<norla_consensus::Handover<norla_consensus::SharedMempoolService>>();
  norla_consensus::router::InitOptions router_options;
  router_options.warm_tables = options.warm_tables;
  auto verification = norla_consensus::router::init({config.consensus.checkpoint_sync}, network, state, mempool_setup,
                                                    router_options);
  if (stop.stop_requested()) return {};

  log::info(kStartTarget, "initializing syncer");
  SyncAssembly sync = start_sync(config, network, net, verification, state, read_state, latest_chain_tip);
  const auto sync_status = sync.sync_status;

  log::info(kStartTarget, "initializing mempool");
  const StartedParts parts{config,           network,         state,         read_state, latest_chain_tip,
                           chain_tip_change, net,             verification,  sync,       sync_status};
  MempoolAssembly mempool_parts = start_mempool(parts, *mempool_setup);
  norla_rpc::MempoolHandle mempool = mempool_parts.mempool;
  norlad::components::mempool::ChangeSender mempool_changes = mempool_parts.changes;

  log::info(kStartTarget, "fully initializing inbound peer request handler");
  {
    network::InboundSetupInputs setup{.state = state,
                                      .router = verification.router,
                                      .mempool = mempool_parts.inbound,
                                      .latest_chain_tip = latest_chain_tip,
                                      .read_state = read_state};
    if (auto sent = network::send_inbound_setup(net, std::move(setup)); !sent.ok()) return sent;
  }
  std::this_thread::yield();

  SupervisedTasks tasks;
  tasks.waker = waker ? waker : std::make_shared<TaskWaker>();
  const std::stop_token runtime = stop;
  auto spawn = [&](std::string name, TaskHandle::Body body) {
    return TaskHandle::spawn(std::move(name), std::move(body), runtime, tasks.waker);
  };

  // A database that refuses a block write (a full disk) stops the node with the database's error, after the
  // state has answered its callers with it.
  tasks.slots[kBlockWriteSlot] = spawn("block write", [block_write](std::stop_token st) -> TaskHandle::Value {
    if (auto failure = block_write->wait_for_write_failure(st))
      return platform::err(TaskFailure(task_failure::BlockWrite{*failure}));
    if (!st.stop_requested()) block_write->check_for_panics();  // the thread's broken invariant, raised here
    return std::string("()");
  });

  auto started = norla_rpc::NodeRpc::create(node_rpc_inputs(parts, mempool));
  // The handle keeps the peer heights only on the production network.
  auto rpc = std::make_shared<norla_rpc::NodeRpc>(std::move(started.rpc)
                                                      .with_peer_height_watcher(net.network.reported_heights)
                                                      .with_mempool_change_sender(mempool_changes)
                                                      .with_end_of_support_height(
                                                          components::sync::end_of_support::end_of_support_height(network)));
  tasks.slots[kRpcQueueSlot] =
      spawn("rpc transaction queue", [queue = std::make_shared<std::jthread>(std::move(started.queue_task))](
                                         std::stop_token st) {
        auto r = wait_for_stop(st);
        queue->request_stop();
        return r;
      });

  if (auto s = spawn_rpc_servers(
          tasks, spawn, {config, network, rpc, read_state, latest_chain_tip, mempool_changes, mempool, options});
      !s.ok())
    return s;

  // A task the configuration leaves out holds a placeholder, so supervision is the same whatever runs.
  if (auto s = spawn_node_tasks(tasks, spawn, parts, mempool_parts); !s.ok()) return s;

  log::info(kStartTarget, "spawning syncer task");
  if (stop.stop_requested()) return {};
  if (auto g = commit_genesis(*state, *verification.router, network, latest_chain_tip, stop); !g.ok()) return g;
  tasks.slots[kSyncerSlot] = spawn("syncer", std::move(sync.syncer_task));

  log::info(kStartTarget, "spawned initial Norla tasks");
  if (options.on_started) options.on_started();
  auto status = supervise(tasks, stop);
  // The network's connections and tasks stop with the node, and then the state's waits: a block that
  // waits for its parent would otherwise hold its verification, and the syncer with it, until the
  // runtime's time-out.
  net.shut_down();
  state->shut_down();
  if (!status) return {};
  return *status;
}

platform::Status<StartError> run_start_with(const config::NorladConfig& config,
                                            const components::runtime::SignalSource& signals,
                                            const StartOptions& options, const RuntimeTaker& take_runtime) {
  platform::log::info(kStartTarget, "Starting norlad");
  std::optional<components::runtime::Runtime> rt;
  if (take_runtime) {
    rt = take_runtime();
  } else {
    components::runtime::RuntimeComponent own;
    rt = own.take();
  }
  if (!rt) platform::panic("runtime should not already be taken");
  // Owned by the main task too: it may outlive this call when the runtime abandons it.
  auto cfg = std::make_shared<const config::NorladConfig>(config);
  auto opts = std::make_shared<const StartOptions>(options);
  auto waker = std::make_shared<TaskWaker>();
  // The main task's error, kept for the caller: the runtime passes on only its text. Written before the
  // task ends, read once the run reports it failed.
  auto failed = std::make_shared<std::optional<StartError>>();
  components::runtime::RunOptions run_options = components::runtime::node_run_options();
  run_options.after_drain = [waker, cfg] {
    // The node's tasks stop with the runtime; give them the same bounded wait, which ends unlogged.
    (void)waker->wait_idle(components::runtime::RUNTIME_SHUTDOWN_TIMEOUT);
    // A legacy child whose supervisor was left behind by the shutdown must not outlive the node.
    if (cfg->dravod_compat.enabled && cfg->dravod_compat.manage_dravod)
      components::dravod_compat::supervisor::terminate_abandoned_legacy_child(cfg->dravod_compat.shutdown_grace_period);
  };
  auto result = components::runtime::run_until_done(
      std::move(*rt),
      [cfg, opts, waker, failed](std::stop_token st) -> platform::Status<components::runtime::ErrorReport> {
        auto s = start_operation(*cfg, st, waker, *opts);
        if (!s.ok()) {
          const std::string text = s.error().message();
          *failed = std::move(s).error();
          return platform::err(components::runtime::ErrorReport{text, text});
        }
        return {};
      },
      signals, std::move(run_options));
  if (result.end == components::runtime::RunEnd::Failed) {
    if (!*failed) platform::panic("the start operation failed without its error");
    return platform::err(std::move(**failed));
  }
  platform::log::info(kStartTarget, "stopping norlad");
  return {};
}

platform::Status<StartError> run_start(const config::NorladConfig& config, const RuntimeTaker& take_runtime) {
  return run_start_with(config, components::runtime::process_signals(), {}, take_runtime);
}

}  // namespace norlad::commands
