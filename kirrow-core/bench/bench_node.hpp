#pragma once
// What the sync benchmarks share about the regtest node they scan: the wallet's chain backend on the node's
// state (read-only secondary copy, RPC through its cookie) and the process's peak memory.
#include <sys/resource.h>

#include <memory>
#include <stop_token>

#include "bench_wallet.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/read_state.hpp"
#include "platform/test_support/norlad_process.hpp"

namespace kirrow_bench {

inline kirrow_chain::ChainBackend chain_backend_of(const norlad_process::RunPlace& place) {
  auto rs = kirrow_chain::read_state_network(regtest());
  auto handle = kirrow_chain::ReadStateHandle::open_secondary(place.dir.path() / "state", rs.value());
  return kirrow_chain::ChainBackend{std::move(handle).value(), regtest(),
                                    kirrow_chain::ValidatorRpcClient::create(
                                        "127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt, std::nullopt,
                                        place.cookie_dir() / ".cookie")};
}

inline double max_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A fresh wallet's catch-up as `kirrow start` runs it: the start-up sync, then history recovery until it
// goes idle (the manual clock ends it at its first idle wait). Built while the timer is paused; `run` is
// what a benchmark times.
struct CatchUp {
  kirrow_core::sync::NodeSyncChain chain;
  kirrow_core::sync::WalletSyncStore store;
  kirrow_core::sync::SyncShared shared;
  std::shared_ptr<platform::ManualClock> clock = platform::ManualClock::jumping();
  kirrow_core::sync::TaskOptions options;
  std::stop_source task_stop;
  std::stop_token wallet_stop;

  CatchUp(kirrow_chain::ChainBackend backend, BenchWallet& wallet)
      : chain(std::move(backend), **wallet.conn, *wallet.handle, wallet.stop.get_token()),
        store(**wallet.conn),
        wallet_stop(wallet.stop.get_token()) {
    options.clock = clock;
    clock->on_sleep = [this](platform::Clock::duration d) {
      if (d == options.recovery_idle) task_stop.request_stop();
    };
  }
  CatchUp(const CatchUp&) = delete;
  CatchUp& operator=(const CatchUp&) = delete;

  // The start-up sync's hand-over tip, or why either step failed.
  platform::Result<std::uint32_t, std::string> run() {
    auto handover = kirrow_core::sync::initialize_sync(chain, store, shared, std::nullopt, wallet_stop, options);
    if (!handover.ok()) return platform::err(handover.error().message());
    auto r = kirrow_core::sync::recover_history(chain, store, shared, std::nullopt, task_stop.get_token(), options);
    if (!r.ok()) return platform::err(r.error().message());
    return handover->tip.height;
  }
};

}  // namespace kirrow_bench
