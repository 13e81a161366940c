// Moving a long legacy Velmont tree history into the shard store: the cost per stored block of the
// shard-tree migration (legacy tree parse and size update for every block, frontiers for the last 101).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "incrementalmerkletree/legacy.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_encoding.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace shard_tree_migration_bench {

using namespace dravo_client_sqlite;
namespace ids = wallet::init::migrations::ids;
using VelmontHash = wallet::commitment_tree::VelmontNodeHash;

dravo_protocol::WalletNetwork bench_network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

void migrate_to(WalletDb& db, const wallet::init::Uuid& target) {
  wallet::init::MigrationSettings settings;
  settings.check_seed = false;
  const std::vector<wallet::init::Uuid> targets{target};
  auto r = wallet::init::migrate_wallet_db(std::move(settings), db, targets);
  if (!r) platform::panic("migration failed: " + r.error().text());
}

// A wallet at the migration's parent with `blocks` stored blocks, each carrying a one-leaf legacy tree.
WalletDb legacy_wallet(int blocks) {
  WalletDb db(sql::Connection::open_in_memory().value(), bench_network());
  migrate_to(db, ids::velmont_received_notes_rename);
  VelmontHash leaf;
  leaf.repr[0] = 1;
  std::vector<std::uint8_t> tree;
  incrementalmerkletree::write_legacy_commitment_tree(
      tree, *incrementalmerkletree::CommitmentTree<VelmontHash>::from_parts(leaf, std::nullopt, {}));
  auto tx = db.conn().transaction();
  if (!tx) platform::panic("begin failed");
  for (int h = 1; h <= blocks; ++h) {
    auto r = tx->conn().execute("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (:h, x'00', 0, :t)",
                                {{":h", std::int64_t{h}}, {":t", tree}});
    if (!r) platform::panic("insert failed: " + r.error().text());
  }
  if (!tx->commit()) platform::panic("commit failed");
  return db;
}

void BM_ShardTreeMigration(benchmark::State& state) {
  (void)platform::log::set_filter("warn");
  const int blocks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    WalletDb db = legacy_wallet(blocks);
    state.ResumeTiming();
    migrate_to(db, ids::shardtree_support);
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_ShardTreeMigration)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace shard_tree_migration_bench
}  // namespace
