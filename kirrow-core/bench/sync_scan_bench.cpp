// Blocks per second the sync engine scans from a regtest node into a fresh wallet: the range step over a
// pinned view (blocks read from the node's state, trial-decrypted by the batch decryptor, scanned and stored
// with one put_blocks). The regtest chain's blocks hold only coinbase outputs: no shielded outputs per
// block, so the figure is the engine's per-block cost without trial-decryption work.
#include "wallet/ll_write.hpp"

#include <benchmark/benchmark.h>

#include <thread>

#include "components/sync/batch_decryptor.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "norlad_process.hpp"

namespace {

namespace ks = kirrow_core::sync;
namespace db = kirrow_core::database;
namespace dec = dravo_client_backend::sync::decryptor;

dravo_protocol::WalletNetwork regtest() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

// One node for the whole run; the read-only state sees only blocks 1000 below its tip.
struct BenchNode {
  norlad_process::RunPlace place;
  std::unique_ptr<norlad_process::Process> process;
  BenchNode() {
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path, place.overrides()));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout)) std::abort();
    norlad_process::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate", "[1210]");
  }
  ~BenchNode() { process->stop(SIGINT); }
  kirrow_chain::ChainBackend backend() const {
    auto rs = kirrow_chain::read_state_network(regtest());
    auto handle = kirrow_chain::ReadStateHandle::open_secondary(place.dir.path / "state", rs.value());
    return kirrow_chain::ChainBackend{std::move(handle).value(), regtest(),
                                      kirrow_chain::ValidatorRpcClient::create(
                                          "127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt, std::nullopt,
                                          place.cookie_dir() / ".cookie")};
  }
};

struct TempWallet {
  std::filesystem::path dir;
  TempWallet() {
    std::string t = (std::filesystem::temp_directory_path() / "kirrow-sync-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    dir = t;
  }
  ~TempWallet() { std::filesystem::remove_all(dir); }
};

void BM_ScanRangeFromRegtestNode(benchmark::State& state) {
  static BenchNode node;
  const std::uint32_t blocks = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TempWallet w;
    db::DatabaseSettings s;
    s.network_type = dravo_protocol::NetworkType::Regtest;
    s.has_regtest_nuparams = true;
    s.datadir = w.dir;
    s.network = regtest();
    auto database = db::open_wallet_database(s);
    if (!database.ok()) std::abort();
    auto conn = db::get_connection(*database);
    auto dconn = db::get_connection(*database);
    std::stop_source stop;
    auto [handle, decryptor] = dec::new_batch_decryptor(dravo_protocol::WalletNetwork::Kind::Regtest);
    std::jthread task([&, d = std::move(decryptor), c = std::move(*dconn)]() mutable {
      (void)kirrow_core::components::sync::run_batch_decryptor_task(std::move(d), s.network, std::move(c),
                                                                    stop.get_token());
    });
    ks::NodeSyncChain chain(node.backend(), **conn, handle, stop.get_token());
    auto view = chain.pin();
    if (!view.ok()) std::abort();
    state.ResumeTiming();
    auto r = (*view)->scan_range(ks::ScanRange(1, 1 + blocks, ks::ScanPriority::Historic), std::nullopt, 1000);
    state.PauseTiming();
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    stop.request_stop();
    state.ResumeTiming();
  }
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(blocks) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanRangeFromRegtestNode)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
