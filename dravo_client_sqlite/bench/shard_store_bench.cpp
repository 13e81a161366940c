// The SQLite shard store: writing and reading one full shard (65,536 marked leaves, nothing folded),
// and loading a whole pool tree of 100 shards and 200 checkpoints into the caching store.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace shard_store_bench {

using namespace dravo_client_sqlite;
using namespace dravo_client_sqlite::wallet::commitment_tree;
using H = MerkleHashTesmara;
using T = PrunableSubtree<H>;
using LT = LocatedPrunableSubtree<H>;

// Each benchmark call builds its own migrated database file, so no shard or checkpoint carries
// over from another benchmark.
struct BenchWallet {
  std::string dir;
  std::unique_ptr<WalletDb> db;
  BenchWallet() {
    dir = (std::filesystem::temp_directory_path() / "dravo-shard-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) platform::panic("mkdtemp failed");
    auto conn = sql::Connection::open(dir + "/wallet.db");
    if (!conn) platform::panic("open failed");
    (void)platform::log::set_filter("warn");
    dravo_protocol::WalletNetwork::RegtestHeights heights;
    heights.fill(1u);
    db = std::make_unique<WalletDb>(std::move(conn).value(), dravo_protocol::WalletNetwork::regtest(heights));
    wallet::init::MigrationSettings settings;
    settings.check_seed = false;
    if (!wallet::init::migrate_wallet_db(std::move(settings), *db, {})) platform::panic("migration failed");
  }
  ~BenchWallet() {
    // The connection must be closed before its directory is removed.
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  sql::Connection& conn() { return db->conn(); }
};

// A complete subtree of marked leaves below `level`, values from `next`.
T full_tree(int level, std::uint64_t& next) {
  // `next` is shared by reference through the recursion, so every leaf gets a new value. Level 16
  // yields 65,536 leaves.
  if (level == 0) return T::leaf({H::from_fp(tesmara::Fp::from_u64(next++)), RetentionFlags(RetentionFlags::MARKED)});
  // Two statements, not two arguments of parent(), because C++ doesn't fix the order in which
  // arguments are evaluated and both calls advance `next`. From 1, level 2 gives leaves 1, 2 on
  // the left and 3, 4 on the right.
  T l = full_tree(level - 1, next);
  T r = full_tree(level - 1, next);
  return T::parent(std::nullopt, std::move(l), std::move(r));
}

void BM_PutFullShard(benchmark::State& state) {
  BenchWallet w;
  std::uint64_t next = 1;
  const LT shard{Address(Level(16), 0), full_tree(16, next)};
  // Stays open through the loop and is never committed, so the timing covers encoding and
  // statements but no commit. Each iteration stores the same shard address again.
  auto tx = w.conn().transaction();
  PoolShardStore<H> store(w.conn(), kTesmaraPrefix);
  for (auto _ : state)
    if (!store.put_shard(shard)) platform::panic("put_shard failed");
  // Encoded once more after the loop, so finding the size costs no measured time.
  state.counters["blob_bytes"] = static_cast<double>(encode_shard<H>(shard.root).size());
}
BENCHMARK(BM_PutFullShard)->Unit(benchmark::kMillisecond);

void BM_GetFullShard(benchmark::State& state) {
  BenchWallet w;
  std::uint64_t next = 1;
  PoolShardStore<H> store(w.conn(), kTesmaraPrefix);
  if (!store.put_shard({Address(Level(16), 0), full_tree(16, next)})) platform::panic("put_shard failed");
  for (auto _ : state) {
    auto s = store.get_shard(Address(Level(16), 0));
    // Tells an error from a missing shard; either one stops the run, since the shard was stored
    // just above.
    if (!s || !*s) platform::panic("get_shard failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_GetFullShard)->Unit(benchmark::kMillisecond);

// 100 shards of 256 marked leaves each, a cap, and 200 checkpoints with two removed marks each.
void BM_LoadCachingStore(benchmark::State& state) {
  BenchWallet w;
  PoolShardStore<H> store(w.conn(), kTesmaraPrefix);
  // Groups the setup writes into one transaction. It's still open during the loop, and the loads
  // see its rows because they use the same connection.
  auto tx = w.conn().transaction();
  std::uint64_t next = 1;
  for (std::uint64_t i = 0; i < 100; ++i) {
    T part = full_tree(8, next);
    // The 256 leaves form a tree of level 8. Eight rounds, for levels 8 to 15, each add a parent
    // with an empty right side, which raises it to the shard's level 16 with the leaves in its
    // first 256 positions.
    for (int l = 8; l < 16; ++l) part = T::parent(std::nullopt, std::move(part), T());
    if (!store.put_shard({Address(Level(16), i), std::move(part)})) platform::panic("put_shard failed");
  }
  // `next` stands at 25,601 after the shards, so the cap's eight leaves hold 25,601 to 25,608.
  if (!store.put_cap(full_tree(3, next))) platform::panic("put_cap failed");
  for (std::uint32_t c = 0; c < 200; ++c) {
    // Checkpoint c sits at position c * 100 and removes the marks of the two positions after it.
    // The last one, c = 199, has id 1199, position 19,900 and marks 19,901 and 19,902.
    shardtree::Checkpoint cp{incrementalmerkletree::CheckpointState::at_position(Position(c * 100)),
                             {Position(c * 100 + 1), Position(c * 100 + 2)}};
    if (!store.add_checkpoint(1000 + c, cp)) platform::panic("add_checkpoint failed");
  }
  for (auto _ : state) {
    auto cached = load_caching_store<H>(store);
    if (!cached) platform::panic("load failed");
    benchmark::DoNotOptimize(cached);
  }
}
BENCHMARK(BM_LoadCachingStore)->Unit(benchmark::kMillisecond);

}  // namespace shard_store_bench
}  // namespace
