// The sync engine over the chain follower, as `kirrow start` runs it, on a regtest chain of 10,000 blocks:
//  - the restart of a wallet synced to the tip: the follower's start (the node's state opened read-only,
//    the indexer streams subscribed), the start-up sync and the steady-state task, until the wallet shows
//    itself caught up and streams the mempool (opening the wallet database is not in it);
//  - the last 1,000 blocks (the ones the follower takes in from the node's stream) scanned by the
//    steady-state task as a backlog, and by history recovery, side by side in blocks per second.
// The blocks pay the node's transparent default, so the wallet's account (born 100 blocks below the tip for
// the restart) receives nothing; every block is still trial-decrypted and stored.
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench_wallet.hpp"
#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_chain/follow/follower.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/log.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace sync_restart_bench {

namespace {

namespace ks = kirrow_core::sync;
namespace db = kirrow_core::database;
namespace dec = dravo_client_backend::sync::decryptor;
namespace follow = kirrow_chain::follow;

constexpr std::uint32_t kChain = 10'000;
constexpr std::uint32_t kBacklog = 1'000;
const std::vector<std::uint8_t> kSeed(32, 9);
using kirrow_bench::regtest;

// A wallet of one account of kSeed born after `prior_height` (the chain has no shielded notes there), with
// its batch decryptor running.
struct Wallet : kirrow_bench::BenchWallet {
  explicit Wallet(std::uint32_t prior_height) : BenchWallet(kSeed, 1, prior_height) {}
};

// One node of kChain blocks with its indexer, for the whole run.
struct Node {
  norlad_process::RunPlace place;
  std::uint16_t indexer_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;
  Node() {
    norlad_process::Env env = place.overrides();
    env.emplace_back("NORLA_RPC__INDEXER_LISTEN_ADDR", indexer_address());
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout)) std::abort();
    for (std::uint32_t done = 0; done < kChain; done += 200) {
      std::string params = "[";
      params += std::to_string(std::min<std::uint32_t>(200, kChain - done));
      params += ']';
      norlad_process::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate", params);
    }
  }
  ~Node() { process->stop(SIGINT); }
  std::string indexer_address() const { return "127.0.0.1:" + std::to_string(indexer_port); }
  kirrow_chain::ValidatorRpcClient rpc() const {
    return kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt,
                                                    std::nullopt, place.cookie_dir() / ".cookie");
  }
};

Node& node() {
  static Node n;
  return n;
}

// The follower as the start command runs it, and the chain backend over it.
struct Follower {
  std::optional<follow::FollowerHandles> handles;
  std::optional<kirrow_chain::ChainBackend> backend;
  explicit Follower(const Node& n, const std::stop_token& stop) {
    auto net = kirrow_chain::read_state_network(regtest());
    if (!net.ok()) std::abort();
    auto started = follow::start_chain_follower({n.place.dir.path() / "state", false}, net.value(), n.indexer_address(),
                                                {}, stop);
    if (!started.ok()) std::abort();
    handles.emplace(std::move(started).value());
    backend.emplace(kirrow_chain::ChainBackend{handles->read_state, regtest(), n.rpc()});
  }
};

// Hears the steady-state task say that it streams the mempool (the log line is the only sign of it), and
// keeps the log of the run quiet otherwise.
class StreamingWatch final : public platform::log::Subscriber {
 public:
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    if (!std::string_view(e.message).starts_with("Reached chain tip, streaming mempool")) return;
    {
      std::lock_guard lk(mu_);
      ++streams_;
    }
    cv_.notify_all();
  }
  std::uint64_t streams() const {
    std::lock_guard lk(mu_);
    return streams_;
  }
  // Waits for a stream begun after `seen` streams; false when `stop` came first.
  bool wait_past(std::uint64_t seen, const std::stop_token& stop) const {
    std::unique_lock lk(mu_);
    return cv_.wait(lk, stop, [&] { return streams_ > seen; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::uint64_t streams_ = 0;
};

StreamingWatch& streaming() {
  static const auto watch = [] {
    auto w = std::make_shared<StreamingWatch>();
    platform::log::set_subscriber(w);
    return w;
  }();
  return *watch;
}

// Runs the steady-state task until `done` holds for the published status and, with `then_streaming`, the
// task streams the mempool; false when it ended first.
bool steady_until(ks::NodeSyncChain& chain, ks::WalletSyncStore& store, ks::SyncShared& shared,
                  const ks::BlockRef& from, const std::function<bool(const ks::WalletSyncStatus&)>& done,
                  bool then_streaming = false) {
  const std::uint64_t streams = streaming().streams();
  std::stop_source task_stop;
  std::jthread task([&] {
    (void)ks::steady_state(chain, store, shared, from, std::nullopt, task_stop.get_token(), {});
    task_stop.request_stop();
  });
  std::uint64_t seen = shared.status.version();
  bool reached = done(shared.status.read());
  while (!reached) {
    auto st = shared.status.wait_changed(seen, task_stop.get_token());
    if (!st) break;
    seen = shared.status.version();
    reached = done(*st);
  }
  if (reached && then_streaming) reached = streaming().wait_past(streams, task_stop.get_token());
  task_stop.request_stop();
  return reached;
}

bool at_tip(const ks::WalletSyncStatus& s) {
  return s.caught_up && s.tip_height == kChain && s.fully_synced_height == kChain;
}

void BM_RestartOfASyncedWalletOn10000Blocks(benchmark::State& state) {
  Node& n = node();
  Wallet wallet(kChain - 101);
  {
    // The first start: synced to the tip, then stopped.
    Follower f(n, wallet.stop.get_token());
    ks::NodeSyncChain chain(*f.backend, **wallet.conn, *wallet.handle, wallet.stop.get_token());
    ks::WalletSyncStore store(**wallet.conn);
    ks::SyncShared shared;
    auto handover = ks::initialize_sync(chain, store, shared, std::nullopt, wallet.stop.get_token());
    if (!handover.ok() || !steady_until(chain, store, shared, handover->tip, at_tip)) {
      state.SkipWithError("the first sync did not reach the tip");
      return;
    }
  }
  for (auto _ : state) {
    Follower f(n, wallet.stop.get_token());
    ks::NodeSyncChain chain(*f.backend, **wallet.conn, *wallet.handle, wallet.stop.get_token());
    ks::WalletSyncStore store(**wallet.conn);
    ks::SyncShared shared;
    auto handover = ks::initialize_sync(chain, store, shared, std::nullopt, wallet.stop.get_token());
    if (!handover.ok()) {
      state.SkipWithError(handover.error().message().c_str());
      break;
    }
    if (!steady_until(chain, store, shared, handover->tip, at_tip, true)) {
      state.SkipWithError("the restarted wallet did not show itself at the tip and stream the mempool");
      break;
    }
    state.PauseTiming();
    f.handles.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestartOfASyncedWalletOn10000Blocks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same 1,000 blocks below the tip, over a follower that has taken in the node's recent blocks.
void BM_LastThousandBlocks(benchmark::State& state) {
  const bool steady = state.range(0) == 0;
  state.SetLabel(steady ? "steady-state backlog" : "history recovery");
  Node& n = node();
  std::stop_source follower_stop;
  Follower f(n, follower_stop.get_token());
  if (!follow::await_read_state_catch_up(*f.backend, follower_stop.get_token()).ok()) {
    state.SkipWithError("the follower did not reach the node's tip");
    return;
  }
  constexpr std::uint32_t from = kChain - kBacklog;  // the wallet's tip; the blocks above it are scanned
  for (auto _ : state) {
    state.PauseTiming();
    Wallet wallet(from);
    ks::NodeSyncChain chain(*f.backend, **wallet.conn, *wallet.handle, wallet.stop.get_token());
    ks::WalletSyncStore store(**wallet.conn);
    ks::SyncShared shared;
    auto view = kirrow_chain::ChainView::pin(*f.backend);
    auto hash = view.ok() ? view.value().block_hash_at(from) : decltype(view.value().block_hash_at(from))(
                                                                    platform::err(view.error()));
    if (!hash.ok() || !hash.value()) {
      state.SkipWithError("no block below the backlog");
      break;
    }
    state.ResumeTiming();
    bool done = false;
    if (steady) {
      done = steady_until(chain, store, shared, ks::BlockRef{*hash.value(), from}, at_tip);
    } else {
      if (!store.write_chain_tip(kChain).ok()) std::abort();
      shared.recovery_boundary.raise(kChain + 1);
      auto clock = platform::ManualClock::jumping();
      ks::TaskOptions options;
      options.clock = clock;
      std::stop_source task_stop;
      clock->on_sleep = [&](platform::Clock::duration d) {
        if (d == options.recovery_idle) task_stop.request_stop();
      };
      done = ks::recover_history(chain, store, shared, std::nullopt, task_stop.get_token(), options).ok();
    }
    state.PauseTiming();
    auto full = store.fully_scanned_height();
    if (!done || !full.ok() || !full->has_value() || **full < kChain)
      state.SkipWithError("the blocks were not all scanned");
    state.ResumeTiming();
  }
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(kBacklog) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LastThousandBlocks)
    ->ArgName("recovery")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

}  // namespace sync_restart_bench
