// The sync engine against a real regtest `norlad` (free loopback ports, a temporary directory; blocks
// mined with `generate`): a fresh wallet database scans the node's chain and follows new blocks. The
// wallet reads the node's state as a read-only secondary, which holds only finalized blocks (1000 below
// the node's tip), so the node first mines past that depth.
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../database/support.hpp"
#include "components/sync/batch_decryptor.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/node_data_requests.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "../json_rpc/support.hpp"
#include "components/database/read_ops.hpp"
#include "components/database/spend_witnesses.hpp"
#include "components/database/write_ops.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "platform/hex.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/tree.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace ks = kirrow_core::sync;
namespace db = kirrow_core::database;
namespace dec = dravo_client_backend::sync::decryptor;

namespace {

struct SyncNode {
  norlad_process::RunPlace place;
  norlad_process::Env extra;
  std::unique_ptr<norlad_process::Process> process;
  // `seed_state`: a stopped node's state folder to start from (a chain that shares its history).
  explicit SyncNode(norlad_process::Env extra_env = {}, const std::filesystem::path& seed_state = {})
      : extra(std::move(extra_env)) {
    if (!seed_state.empty()) std::filesystem::copy(seed_state, place.dir.path() / "state",
                                                   std::filesystem::copy_options::recursive);
    start();
  }
  ~SyncNode() { stop(); }
  void start() {
    norlad_process::Env env = place.overrides();
    env.insert(env.end(), extra.begin(), extra.end());
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  void stop() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
      process.reset();
    }
  }
  std::filesystem::path cookie() const { return place.cookie_dir() / ".cookie"; }
  std::string call(const std::string& method, const std::string& params,
                   std::chrono::milliseconds bound = std::chrono::seconds(60)) const {
    const std::string answer = norlad_process::rpc_call(place.rpc_port, cookie(), method, params, bound);
    if (answer.empty()) throw std::runtime_error(method + " failed: no answer in time");
    if (answer.find("\"error\":{") != std::string::npos || answer.find("HTTP/1.1 200") == std::string::npos)
      throw std::runtime_error(method + " failed: " + answer);
    return answer;
  }
  // In calls of at most 200 blocks.
  void generate(std::uint32_t n) const {
    while (n > 0) {
      const std::uint32_t now = std::min<std::uint32_t>(n, 200);
      // Built in place: GCC 12 reports a false -Wrestrict for "[" + std::to_string(now) + "]" here.
      std::string params = std::to_string(now);
      params.insert(0, 1, '[');
      params.push_back(']');
      call("generate", params, norlad_process::kMiningTimeout);
      n -= now;
    }
  }
  kirrow_chain::ChainBackend backend(const dravo_protocol::WalletNetwork& network) const {
    auto rs_network = kirrow_chain::read_state_network(network);
    if (!rs_network.ok()) throw std::runtime_error("no read-state network");
    auto handle = kirrow_chain::ReadStateHandle::open_secondary(place.dir.path() / "state", rs_network.value());
    if (!handle.ok()) throw std::runtime_error("cannot open the node's state: " + handle.error().message());
    return kirrow_chain::ChainBackend{
        std::move(handle).value(), network,
        kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt,
                                                 std::nullopt, cookie())};
  }
};

// A fresh regtest wallet database with its batch decryptor running, and the engine's ports over one of
// its connections bound to a node.
struct Wallet {
  db::testing::TempDir dir;
  db::DatabaseSettings settings = db::testing::settings_for(db::testing::Profile::Regtest, dir.path());
  std::optional<db::Database> database;
  std::optional<db::PooledConnection> conn;
  std::stop_source stop;
  std::optional<dec::BatchDecryptorHandle> handle;
  std::jthread decryptor_task;
  Wallet() {
    auto opened = db::open_wallet_database(settings);
    if (!opened.ok()) throw std::runtime_error("cannot open the wallet database");
    database.emplace(std::move(*opened));
    auto task_conn = db::get_connection(*database);
    auto decryptor_conn = db::get_connection(*database);
    if (!task_conn.ok() || !decryptor_conn.ok()) throw std::runtime_error("no wallet connection");
    conn.emplace(std::move(*task_conn));
    auto [h, decryptor] = dec::new_batch_decryptor(dravo_protocol::WalletNetwork::Kind::Regtest);
    handle.emplace(std::move(h));
    decryptor_task = std::jthread([this, d = std::move(decryptor), c = std::move(*decryptor_conn)]() mutable {
      (void)kirrow_core::components::sync::run_batch_decryptor_task(std::move(d), settings.network, std::move(c),
                                                                    stop.get_token());
    });
  }
  ~Wallet() { stop.request_stop(); }
  db::DbConnection& connection() { return **conn; }
  ks::NodeSyncChain chain(const SyncNode& node) {
    return ks::NodeSyncChain(node.backend(settings.network), connection(), *handle, stop.get_token());
  }
  // The wallet's tip once it has scanned everything the node's view holds.
  ks::BlockRef scan_all(const SyncNode& node) {
    auto c = chain(node);
    ks::WalletSyncStore store(connection());
    ks::SyncShared shared;
    auto handover = ks::initialize_sync(c, store, shared, std::nullopt, stop.get_token());
    if (!handover.ok()) throw std::runtime_error(handover.error().message());
    auto view = c.pin();
    if (!view.ok()) throw std::runtime_error(view.error().message());
    const ks::BlockRef tip = (*view)->tip();
    auto scanned = (*view)->scan_range(ks::ScanRange(1, tip.height, ks::ScanPriority::Historic), std::nullopt,
                                       ks::DEFAULT_RECOVER_BATCH_SIZE);
    if (!scanned.ok()) throw std::runtime_error(scanned.error().message());
    return tip;
  }
};

// A new account of a fixed seed with birthday 1, and its unified address with only an action receiver:
// a node mining to it pays the account a shielded coinbase note in every block.
std::string add_account_paid_by_mining(db::DbConnection& c, const dravo_protocol::WalletNetwork& network,
                                       std::uint8_t seed_byte = 7) {
  std::vector<std::uint8_t> seed(32, seed_byte);
  auto created = db::write_wallet_create_account(c, std::nullopt, seed, {0, 0, 0, {}}, std::nullopt);
  if (!created.ok()) throw std::runtime_error("account: " + created.error().text());
  const auto uivk = dravo_keys::ufvk_to_uivk(dravo_keys::usk_to_ufvk(created->usk));
  const auto request = dravo_keys::new_receiver_requirements(dravo_keys::ReceiverRequirement::Require,
                                                             dravo_keys::ReceiverRequirement::Omit,
                                                             dravo_keys::ReceiverRequirement::Omit);
  auto ua = dravo_keys::find_unified_address(uivk, dravo_keys::DiversifierIndex{}, request);
  if (!ua.ok()) throw std::runtime_error("address: " + ua.error().message());
  return dravo_keys::encode_address_string(ua->first, network);
}

// Runs the steady-state task until the published status shows the wallet caught up at `height` or above
// (the task then sits in its mempool stream), and returns its end.
ks::SyncResult<ks::TaskEnd> follow_until(ks::SyncChain& chain, ks::SyncStore& store, ks::SyncShared& shared,
                                         const ks::BlockRef& from, std::uint32_t height, std::stop_source& stop) {
  std::jthread watcher([&](std::stop_token own) {
    std::uint64_t seen = shared.status.version();
    for (;;) {
      auto st = shared.status.wait_changed(seen, own);
      if (!st) return;
      seen = shared.status.version();
      if (st->caught_up && st->tip_height >= height) {
        stop.request_stop();
        return;
      }
    }
  });
  return ks::steady_state(chain, store, shared, from, std::nullopt, stop.get_token(), {});
}

}  // namespace

TEST(NodeSync, FreshWalletScansTheChainAndFollowsNewBlocks) {
  SyncNode node;
  node.generate(1020);
  Wallet wallet;
  auto chain = wallet.chain(node);
  ks::WalletSyncStore store(wallet.connection());

  // Start-up on the fresh wallet records the node's tip and scans the tip block.
  ks::SyncShared shared;
  auto handover = ks::initialize_sync(chain, store, shared, std::nullopt, wallet.stop.get_token());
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
  node.generate(3);
  std::stop_source task_stop;
  auto end = follow_until(chain, store, shared, first_tip, first_tip.height + 3, task_stop);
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

// While a pool migration is live, the scan's block writes keep the checkpoints of its anchor buckets (every
// tenth height, tripled from NU7 at height 1) in every pool's tree, so a spend anchored at one still finds
// its anchor.
TEST(NodeSync, ALivePoolMigrationKeepsItsAnchorBucketCheckpointsThroughTheScan) {
  SyncNode node;
  node.generate(1160);
  Wallet wallet;
  const auto file = wallet.dir.path() / "wallet.db";
  std::vector<std::uint8_t> seed(32, 9);
  ASSERT_TRUE(db::write_wallet_create_account(wallet.connection(), std::nullopt, seed, {0, 0, 0, {}}, std::nullopt).ok());
  auto raw = db::testing::raw_connection(file);
  ASSERT_TRUE(raw.execute_batch("INSERT INTO tesmara_harvenel_migrations (account_id, status, note_split_fee_buffer, "
                                "note_split_prep_fees, note_split_total_input, note_split_total_migratable, "
                                "anchor_bucket_interval) SELECT id, 'committed', 0, 0, 0, 0, 10 FROM accounts")
                  .ok());

  const ks::BlockRef tip = wallet.scan_all(node);
  ASSERT_GE(tip.height, 121u);
  std::vector<std::string> buckets;
  for (std::uint32_t h = 30; h < tip.height; h += 30) buckets.push_back(std::to_string(h));
  for (const std::string pool : {"velmont", "tesmara", "harvenel"}) {
    EXPECT_EQ(db::testing::rows(file, "SELECT checkpoint_id FROM " + pool + "_tree_retained_checkpoints WHERE "
                                      "checkpoint_id < " + std::to_string(tip.height) + " ORDER BY checkpoint_id"),
              buckets)
        << pool;
    for (const auto& h : buckets)
      EXPECT_EQ(db::testing::rows(file, "SELECT count(*) FROM " + pool + "_tree_checkpoints WHERE checkpoint_id = " + h),
                std::vector<std::string>{"1"})
          << pool << " " << h;
  }
  for (const auto& h : buckets) {
    const auto height = static_cast<std::uint32_t>(std::stoul(h));
    EXPECT_TRUE(db::write_wallet_velmont_spend_witnesses(wallet.connection(), height, {}).ok()) << h;
    EXPECT_TRUE(db::write_wallet_tesmara_spend_witnesses(wallet.connection(), height, {}).ok()) << h;
    EXPECT_TRUE(db::write_wallet_harvenel_spend_witnesses(wallet.connection(), height, {}).ok()) << h;
  }
}

// The wallet follows node A; node B starts from A's state as it was earlier and mines a longer chain of
// its own. Following B, the wallet finds its top blocks gone: it reports the reorganisation, rewinds to
// the fork point and rescans B's blocks.
TEST(NodeSync, ACompetingLongerChainRewindsAndRescansTheWallet) {
  SyncNode a;
  a.generate(1020);
  a.stop();
  kirrow_core::json_rpc::testing::TempDir shared_history;
  std::filesystem::copy(a.place.dir.path() / "state", shared_history.path() / "state",
                        std::filesystem::copy_options::recursive);
  a.start();
  a.generate(1015);

  Wallet wallet;
  const ks::BlockRef a_tip = wallet.scan_all(a);
  a.stop();

  SyncNode b({}, shared_history.path() / "state");
  b.generate(1030);
  auto b_chain = wallet.chain(b);
  auto b_view = b_chain.pin();
  ASSERT_TRUE(b_view.ok()) << b_view.error().message();
  const ks::BlockRef b_tip = (*b_view)->tip();
  ASSERT_GT(b_tip.height, a_tip.height);
  auto b_at_a_tip = (*b_view)->block_hash_at(a_tip.height);
  ASSERT_TRUE(b_at_a_tip.ok());
  ASSERT_NE(*b_at_a_tip, a_tip.hash) << "the two chains must differ at the wallet's tip";
  b_view->reset();

  kirrow_core::json_rpc::testing::ScopedCapture log;
  ks::WalletSyncStore store(wallet.connection());
  ks::SyncShared shared;
  std::stop_source task_stop;
  auto end = follow_until(b_chain, store, shared, a_tip, b_tip.height, task_stop);
  ASSERT_TRUE(end.ok()) << end.error().message();

  bool reported = false;
  for (const auto& e : log->events("kirrow_core::components::sync"))
    if (e.message.rfind("Chain reorg detected, rewinding to ", 0) == 0) reported = true;
  EXPECT_TRUE(reported);
  auto check = b_chain.pin();
  ASSERT_TRUE(check.ok());
  for (std::uint32_t h = 1; h <= b_tip.height; ++h) {
    auto mine = store.read_block_hash(h);
    auto theirs = (*check)->block_hash_at(h);
    ASSERT_TRUE(mine.ok() && theirs.ok());
    ASSERT_EQ(*mine, *theirs) << "height " << h;
  }
}

// Birthday 1 on a 3,000-block chain, recovered by the history task in batches of 1,000 blocks, each one
// stored before the next is read. One block in the middle of the history pays the wallet a note, which the
// second batch finds. (The pool has no completed subtree yet, so the store widens nothing around the
// note: no FoundNote range is queued, and the batches go on in order.)
TEST(NodeSync, HistoryRecoveryFromBirthdayOneInBatchesFindsTheNote) {
  Wallet wallet;
  const std::string address = add_account_paid_by_mining(wallet.connection(), wallet.settings.network);
  SyncNode node;
  node.generate(1500);
  node.stop();
  node.extra = {{"NORLA_MINING__MINER_ADDRESS", address}};
  node.start();
  node.generate(1);
  node.stop();
  node.extra = {};
  node.start();
  node.generate(2500);

  auto chain = wallet.chain(node);
  ks::WalletSyncStore store(wallet.connection());
  ks::SyncShared shared;
  auto clock = platform::ManualClock::jumping();
  ks::TaskOptions options;
  options.clock = clock;
  options.batch_size = 1000;
  auto handover = ks::initialize_sync(chain, store, shared, std::nullopt, wallet.stop.get_token(), options);
  ASSERT_TRUE(handover.ok()) << handover.error().message();
  ASSERT_GE(handover->tip.height, 3000u);

  // Each batch's end and the most urgent range queued after it; the task idling means nothing is left.
  std::stop_source task_stop;
  std::vector<std::uint32_t> ends;
  std::vector<ks::ScanPriority> next_priority;
  options.on_pass = [&](const ks::BlockRef& end) {
    ends.push_back(end.height);
    auto q = store.scan_queue();
    ASSERT_TRUE(q.ok());
    next_priority.push_back(q->empty() ? ks::ScanPriority::Scanned : q->front().priority());
  };
  clock->on_sleep = [&](platform::Clock::duration d) {
    if (d == options.recovery_idle) task_stop.request_stop();
  };
  auto end = ks::recover_history(chain, store, shared, std::nullopt, task_stop.get_token(), options);
  ASSERT_TRUE(end.ok()) << end.error().message();

  ASSERT_GE(ends.size(), 3u);
  std::uint32_t from = 1;
  for (auto e : ends) {
    EXPECT_LE(e - std::min(e, from), 1000u) << "a batch ending at " << e;
    from = e;
  }
  EXPECT_EQ(ends[0], 1001u);
  EXPECT_EQ(ends[1], 2001u);
  EXPECT_EQ(next_priority[0], ks::ScanPriority::Historic);
  EXPECT_EQ(next_priority[1], ks::ScanPriority::Historic);
  EXPECT_TRUE(store.scan_queue()->empty());
  EXPECT_EQ(db::testing::rows(wallet.dir.path() / "wallet.db", "SELECT count(*) FROM harvenel_received_notes"),
            (std::vector<std::string>{"1"}));
  auto full = store.fully_scanned_height();
  ASSERT_TRUE(full.ok() && full->has_value());
  EXPECT_GE(**full, handover->tip.height);
}

// A transaction the test builds spends a wallet's transparent coinbase output into a Harvenel note for the
// same wallet: in the node's mempool the wallet stores it unmined; once it is mined the wallet records
// its height and finds the spend of its transparent output.
TEST(NodeSync, AMempoolTransactionPayingTheWalletIsStoredUnminedThenMinedWithItsSpend) {
  Wallet wallet;
  const auto& network = wallet.settings.network;
  std::vector<std::uint8_t> seed(32, 9);
  auto created = db::write_wallet_create_account(wallet.connection(), std::nullopt, seed, {0, 0, 0, {}}, std::nullopt);
  ASSERT_TRUE(created.ok()) << created.error().text();
  const auto index0 = drp32::NonHardenedChildIndex::zero();
  auto secret = dravo_transparent::derive_address_secret_key(created->usk.transparent,
                                                             dravo_transparent::TransparentKeyScope::EXTERNAL, index0);
  ASSERT_TRUE(secret.ok());
  dravo_transparent::TransparentSigningSet keys;
  const auto public_key = keys.add_key(secret->secret_key());
  ASSERT_TRUE(public_key.has_value());
  const auto receiver = dravo_transparent::pubkey_to_p2pkh_hash(*public_key);
  const dravo_keys::WalletAddress miner(receiver);
  SyncNode node(norlad_process::Env{{"NORLA_MINING__MINER_ADDRESS", dravo_keys::encode_address_for_network(miner, network)}});
  node.generate(1101);
  const ks::BlockRef scanned_to = wallet.scan_all(node);
  ASSERT_GE(scanned_to.height, 100u);

  // Block 1's coinbase output is the wallet's.
  auto view = kirrow_chain::ChainView::pin(node.backend(network));
  ASSERT_TRUE(view.ok());
  auto first = view->block_at(1);
  ASSERT_TRUE(first.ok() && first->has_value());
  const auto& coinbase = (*first)->coinbase;
  const auto& paid = coinbase.data().transparent_bundle->vout.front();
  const dravo_client_sqlite::wallet::OutPointKey coin_key{coinbase.txid().bytes, 0};
  auto outs = db::unspent_transparent_outpoints(wallet.connection());
  ASSERT_TRUE(outs.ok());
  ASSERT_EQ(outs->count(coin_key), 1u) << "the wallet did not find its coinbase output";

  // Shield it into the wallet's own action address.
  const auto to = tesmara::FullViewingKey::from_spending_key(created->usk.tesmara)
                      .address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
  const std::uint32_t target = 1102;
  std::optional<dravo_primitives::BuiltTransaction> built;
  std::uint64_t out = paid.value;
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 3) << "the builder's fee did not settle";
    dravo_primitives::BuildMode::Standard standard;
    standard.harvenel_anchor = tesmara::tesmara_empty_root_32().to_bytes();
    dravo_primitives::TransactionBuilder b(network, target, dravo_primitives::BuildMode::standard(standard));
    ASSERT_TRUE(b.add_transparent_input(*public_key, dravo_transparent::OutPoint{coinbase.txid().bytes, 0},
                                        dravo_transparent::TxOut{paid.value, dravo_transparent::Script{paid.script_pubkey}})
                    .ok());
    ASSERT_TRUE(b.add_harvenel_output(std::nullopt, to, out, tesmara::Memo{}).ok());
    auto r = std::move(b).build(keys, {}, velmont_crypto::velmont_os_rng(), velmont_crypto::VelmontProver{}, {},
                                &tesmara::process_action_proving_keys());
    if (r.ok()) {
      built.emplace(std::move(r).value());
      break;
    }
    const auto& e = r.error();
    if (e.kind == dravo_primitives::BuilderError::Kind::FundsShortfall) out -= static_cast<std::uint64_t>(e.amount);
    else if (e.kind == dravo_primitives::BuilderError::Kind::ChangeNeeded) out += static_cast<std::uint64_t>(e.amount);
    else FAIL() << e.message();
  }
  auto bytes = dravo_primitives::transaction_to_bytes(built->transaction.data());
  ASSERT_TRUE(bytes.ok());
  node.call("sendrawtransaction", "[\"" + platform::hex_encode(*bytes) + "\"]");
  const ks::Hash32 txid = built->transaction.txid().bytes;

  // The steady-state task reaches the tip and streams the mempool; the test stops it once the
  // transaction is stored (each store is followed by a data notify).
  ks::WalletSyncStore store(wallet.connection());
  auto chain = wallet.chain(node);
  ks::SyncShared shared;
  auto watch_conn = db::get_connection(*wallet.database);
  ASSERT_TRUE(watch_conn.ok());
  std::stop_source task_stop;
  std::jthread watcher([&](std::stop_token own) {
    while (shared.data_notify.wait(own)) {
      auto stored = db::stored_transaction(**watch_conn, txid);
      if (stored.ok() && stored->has_value()) {
        task_stop.request_stop();
        return;
      }
    }
  });
  auto end = ks::steady_state(chain, store, shared, scanned_to, std::nullopt, task_stop.get_token(), {});
  ASSERT_TRUE(end.ok()) << end.error().message();
  watcher.request_stop();
  auto height = db::get_tx_height(wallet.connection(), txid);
  ASSERT_TRUE(height.ok());
  EXPECT_EQ(*height, std::nullopt) << "stored as mined";

  // What the data-requests task asks of the node, while the transaction waits in the mempool.
  ks::NodeDataRequestChain requests_chain(node.backend(network));
  {
    auto v = requests_chain.pin();
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*(*v)->best_chain_height(coinbase.txid().bytes), 1u);
    EXPECT_EQ(*(*v)->best_chain_height(txid), std::nullopt);
    auto ids = (*v)->mempool_ids();
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(*ids, (std::vector<std::string>{ks::display_hash(txid)}));
    auto fetched = (*v)->fetch_transaction(txid);
    ASSERT_TRUE(fetched.ok() && fetched->has_value()) << (fetched.ok() ? "" : fetched.error().message());
    EXPECT_EQ((*fetched)->mined_height, std::nullopt);
    ks::Hash32 unknown{};
    unknown.fill(0x5a);
    EXPECT_EQ(*(*v)->in_any_chain(unknown), false);
    EXPECT_FALSE((*v)->fetch_transaction(unknown)->has_value());
    EXPECT_EQ(*(*v)->unspent_in_best_chain({coinbase.txid().bytes, 0}), true);
  }

  // Mined, then deep enough for the wallet's view.
  node.generate(1);
  node.generate(1000);
  std::stop_source again;
  ks::SyncShared fresh;  // a status not yet caught up
  auto followed = follow_until(chain, store, fresh, scanned_to, target, again);
  ASSERT_TRUE(followed.ok()) << followed.error().message();
  height = db::get_tx_height(wallet.connection(), txid);
  ASSERT_TRUE(height.ok());
  EXPECT_EQ(*height, target);
  outs = db::unspent_transparent_outpoints(wallet.connection());
  ASSERT_TRUE(outs.ok());
  EXPECT_EQ(outs->count(coin_key), 0u) << "the spend of the wallet's coinbase output was not found";
  {
    auto v = requests_chain.pin();
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*(*v)->best_chain_height(txid), target);
    EXPECT_EQ(*(*v)->unspent_in_best_chain({coinbase.txid().bytes, 0}), false);
    auto spender = (*v)->spending_transaction({coinbase.txid().bytes, 0});
    ASSERT_TRUE(spender.ok()) << spender.error().message();
    EXPECT_EQ(*spender, txid);
  }
  // One pass of the data-requests task over whatever the store has queued ends cleanly.
  ks::WalletDataRequestStore request_store(wallet.connection());
  auto queued = request_store.data_requests();
  ASSERT_TRUE(queued.ok());
  ks::TaskOptions one_pass;
  std::stop_source pass_stop;
  one_pass.on_pass = [&](const ks::BlockRef&) { pass_stop.request_stop(); };
  shared.data_notify.notify();
  auto served = ks::data_requests(requests_chain, request_store, shared, std::nullopt, pass_stop.get_token(), one_pass);
  ASSERT_TRUE(served.ok()) << served.error().message();
  auto left = request_store.data_requests();
  ASSERT_TRUE(left.ok());
  EXPECT_LE(left->size(), queued->size());
  EXPECT_EQ(db::testing::rows(wallet.dir.path() / "wallet.db", "SELECT count(*) FROM harvenel_received_notes"),
            (std::vector<std::string>{"1"}));
}

// A range from block 0 (a birthday of 0) starts from the empty state before genesis, stores the genesis
// block, and the next range follows it.
TEST(NodeSync, ARangeFromBlockZeroStoresTheGenesisBlock) {
  SyncNode node;
  node.generate(1030);  // the view holds the blocks more than about 1,000 below the tip
  Wallet wallet;
  add_account_paid_by_mining(wallet.connection(), wallet.settings.network);
  auto chain = wallet.chain(node);
  ks::WalletSyncStore store(wallet.connection());
  ks::SyncShared shared;
  auto handover = ks::initialize_sync(chain, store, shared, std::nullopt, wallet.stop.get_token());
  ASSERT_TRUE(handover.ok()) << handover.error().message();
  auto view = chain.pin();
  ASSERT_TRUE(view.ok());
  const std::uint32_t tip = (*view)->tip().height;
  ASSERT_GE(tip, 20u);
  auto first = (*view)->scan_range(ks::ScanRange(0, 10, ks::ScanPriority::Historic), std::nullopt,
                                   ks::DEFAULT_RECOVER_BATCH_SIZE);
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto rest = (*view)->scan_range(ks::ScanRange(10, tip + 1, ks::ScanPriority::Historic), std::nullopt,
                                  ks::DEFAULT_RECOVER_BATCH_SIZE);
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  for (std::uint32_t h : {0u, 9u, 10u, tip}) {
    auto mine = store.read_block_hash(h);
    auto theirs = (*view)->block_hash_at(h);
    ASSERT_TRUE(mine.ok() && theirs.ok());
    ASSERT_TRUE(mine->has_value()) << "height " << h;
    EXPECT_EQ(*mine, *theirs) << "height " << h;
  }
}

// The wallet rolls back 288 blocks while the chain has moved 300 blocks on: the rescanned heights are
// queued and part of them lies below the recovery boundary, so history recovery scans that part and the
// steady-state task rescans from just above the rollback; the wallet ends up matching the chain. The
// rollback lies below the trees' checkpoints; its blocks added no leaf since the checkpoint below them,
// so the store reaches it.
TEST(NodeSync, AfterARollbackBothTasksRescanAndTheWalletMatchesTheChain) {
  SyncNode node;
  node.generate(1400);
  Wallet wallet;
  add_account_paid_by_mining(wallet.connection(), wallet.settings.network);
  const ks::BlockRef scanned = wallet.scan_all(node);
  ASSERT_GT(scanned.height, 300u);
  node.generate(300);

  auto chain = wallet.chain(node);
  ks::WalletSyncStore store(wallet.connection());
  auto view = chain.pin();
  ASSERT_TRUE(view.ok());
  const ks::BlockRef tip = (*view)->tip();
  view->reset();
  ASSERT_GE(tip.height, scanned.height + 300);
  auto rolled = store.require_wallet_block_at(scanned.height - 288);
  ASSERT_TRUE(rolled.ok()) << rolled.error().message();
  ASSERT_LE(rolled->height, scanned.height - 288);
  ASSERT_TRUE(store.write_chain_tip(tip.height).ok());
  auto queue = store.scan_queue();
  ASSERT_TRUE(queue.ok());
  ASSERT_FALSE(queue->empty());
  bool queued_below_boundary = false;
  const std::uint32_t boundary = ks::recent_window_start(0, tip.height);
  for (const auto& r : *queue)
    if (r.start() < boundary && r.end() > rolled->height + 1) queued_below_boundary = true;
  ASSERT_TRUE(queued_below_boundary) << "the rollback left no rescan queued below the boundary";

  ks::SyncShared shared;
  shared.recovery_boundary.raise(boundary);
  auto clock = platform::ManualClock::jumping();
  ks::TaskOptions options;
  options.clock = clock;
  options.batch_size = 100;
  std::vector<ks::ScanRange> history_batches;
  options.on_pass = [&](const ks::BlockRef& end) { history_batches.emplace_back(0, end.height, ks::ScanPriority::Scanned); };
  std::stop_source history_stop;
  clock->on_sleep = [&](platform::Clock::duration d) {
    if (d == options.recovery_idle) history_stop.request_stop();
  };
  auto history = ks::recover_history(chain, store, shared, std::nullopt, history_stop.get_token(), options);
  ASSERT_TRUE(history.ok()) << history.error().message();
  ASSERT_FALSE(history_batches.empty());
  for (const auto& b : history_batches) EXPECT_LE(b.end(), boundary);

  // The steady-state task rescans everything above the rollback.
  std::stop_source steady_stop;
  ks::SyncShared steady_shared;
  auto end = follow_until(chain, store, steady_shared, *rolled, tip.height, steady_stop);
  ASSERT_TRUE(end.ok()) << end.error().message();
  auto check = chain.pin();
  ASSERT_TRUE(check.ok());
  for (std::uint32_t h = 1; h <= tip.height; ++h) {
    auto mine = store.read_block_hash(h);
    auto theirs = (*check)->block_hash_at(h);
    ASSERT_TRUE(mine.ok() && theirs.ok());
    ASSERT_EQ(*mine, *theirs) << "height " << h;
  }
}
