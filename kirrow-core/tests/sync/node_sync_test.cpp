// The sync engine against a real regtest `norlad` (free loopback ports, a temporary directory; blocks
// mined with `generate`): a fresh wallet database scans the node's chain and follows new blocks. The
// wallet reads the node's state as a read-only secondary, which holds only finalized blocks (1000 below
// the node's tip), so the node first mines past that depth.
#include "wallet/ll_write.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../database/support.hpp"
#include "components/sync/batch_decryptor.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "norlad_process.hpp"

namespace ks = kirrow_core::sync;
namespace db = kirrow_core::database;
namespace dec = dravo_client_backend::sync::decryptor;

namespace {

struct Node {
  norlad_process::RunPlace place;
  std::unique_ptr<norlad_process::Process> process;
  Node() {
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path, place.overrides()));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  ~Node() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    }
  }
  std::filesystem::path cookie() const { return place.cookie_dir() / ".cookie"; }
  std::string call(const std::string& method, const std::string& params) const {
    const std::string answer = norlad_process::rpc_call(place.rpc_port, cookie(), method, params);
    if (answer.find("\"error\":{") != std::string::npos || answer.find("HTTP/1.1 200") == std::string::npos)
      throw std::runtime_error(method + " failed: " + answer);
    return answer;
  }
  kirrow_chain::ChainBackend backend(const dravo_protocol::WalletNetwork& network) const {
    auto rs_network = kirrow_chain::read_state_network(network);
    if (!rs_network.ok()) throw std::runtime_error("no read-state network");
    auto handle = kirrow_chain::ReadStateHandle::open_secondary(place.dir.path / "state", rs_network.value());
    if (!handle.ok()) throw std::runtime_error("cannot open the node's state: " + handle.error().message());
    return kirrow_chain::ChainBackend{
        std::move(handle).value(), network,
        kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt,
                                                 std::nullopt, cookie())};
  }
};

}  // namespace

TEST(NodeSync, FreshWalletScansTheChainAndFollowsNewBlocks) {
  Node node;
  node.call("generate", "[1020]");

  db::testing::TempDir dir;
  const auto settings = db::testing::settings_for(db::testing::Profile::Regtest, dir.path());
  auto database = db::open_wallet_database(settings);
  ASSERT_TRUE(database.ok());
  auto task_conn = db::get_connection(*database);
  auto decryptor_conn = db::get_connection(*database);
  ASSERT_TRUE(task_conn.ok() && decryptor_conn.ok());

  std::stop_source stop;
  auto [handle, decryptor] = dec::new_batch_decryptor(dravo_protocol::WalletNetwork::Kind::Regtest);
  std::jthread decryptor_task([&, d = std::move(decryptor), c = std::move(*decryptor_conn)]() mutable {
    (void)kirrow_core::components::sync::run_batch_decryptor_task(std::move(d), settings.network, std::move(c),
                                                                  stop.get_token());
  });
  struct StopOnExit {
    std::stop_source& s;
    ~StopOnExit() { s.request_stop(); }
  } stop_on_exit{stop};

  ks::NodeSyncChain chain(node.backend(settings.network), **task_conn, handle, stop.get_token());
  ks::WalletSyncStore store(**task_conn);

  // Start-up on the fresh wallet records the node's tip and scans the tip block.
  ks::SyncShared shared;
  auto handover = ks::initialize_sync(chain, store, shared, std::nullopt, stop.get_token());
  ASSERT_TRUE(handover.ok()) << handover.error().message();
  const ks::BlockRef first_tip = handover->tip;
  ASSERT_GE(first_tip.height, 20u);
  EXPECT_EQ(*store.read_block_hash(first_tip.height), first_tip.hash);
  EXPECT_EQ(shared.status.read().tip_height, first_tip.height);

  // History recovery's range step over the real chain: blocks 1 up to below the tip in one write.
  auto view = chain.pin();
  ASSERT_TRUE(view.ok()) << view.error().message();
  auto scanned = (*view)->scan_range(ks::ScanRange(1, first_tip.height, ks::ScanPriority::Historic), std::nullopt,
                                     ks::DEFAULT_RECOVER_BATCH_SIZE);
  ASSERT_TRUE(scanned.ok()) << scanned.error().message();
  EXPECT_EQ(*scanned, ks::StepOutcome::scanned());
  view->reset();

  // The steady-state task follows three new blocks.
  ks::TaskOptions options;
  // A watcher stops the task once the published status shows the wallet at the new tip (a sync point,
  // no timed wait); the task sits in its mempool stream there.
  node.call("generate", "[3]");
  std::jthread watcher([&](std::stop_token own) {
    std::uint64_t seen = shared.status.version();
    for (;;) {
      auto st = shared.status.wait_changed(seen, own);
      if (!st) return;
      seen = shared.status.version();
      if (st->caught_up && st->tip_height >= first_tip.height + 3) {
        stop.request_stop();
        return;
      }
    }
  });
  auto end = ks::steady_state(chain, store, shared, first_tip, std::nullopt, stop.get_token(), options);
  ASSERT_TRUE(end.ok()) << end.error().message();

  // Every block the wallet holds is the node's.
  auto check = chain.pin();
  ASSERT_TRUE(check.ok());
  const ks::BlockRef node_tip = (*check)->tip();
  EXPECT_GE(node_tip.height, first_tip.height + 3);
  for (std::uint32_t h = 1; h <= node_tip.height; ++h) {
    auto mine = store.read_block_hash(h);
    auto theirs = (*check)->block_hash_at(h);
    ASSERT_TRUE(mine.ok() && theirs.ok());
    EXPECT_EQ(*mine, *theirs) << "height " << h;
  }
  const auto status = shared.status.read();
  EXPECT_TRUE(status.caught_up);
  EXPECT_EQ(status.tip_height, node_tip.height);

}
