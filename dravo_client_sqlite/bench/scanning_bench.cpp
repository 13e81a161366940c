// The block-storing work the store owns for a run of scanned blocks: one block row per block, the scan
// queue marked per batch (with found notes widening to their subtrees), and chain-tip updates. The tree
// inserts and pruning of the same path belong to the scanner's write path and are measured there.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace scanning_bench {

using namespace dravo_client_sqlite;

dravo_protocol::WalletNetwork bench_network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

// A database file in its own temporary directory, removed with it.
struct BenchDb {
  std::string dir;
  std::unique_ptr<WalletDb> db;
  BenchDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dcs-scan-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) platform::panic("mkdtemp");
    dir = tmpl;
    auto c = sql::Connection::open(path());
    if (!c) platform::panic("open");
    db = std::make_unique<WalletDb>(std::move(c).value(), bench_network());
  }
  ~BenchDb() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path() const { return dir + "/wallet.db"; }
  sql::Connection& conn() { return db->conn(); }
};

void check(bool ok, const char* what) {
  if (!ok) platform::panic(what);
}

// The whole chain once, an account and four completed Velmont shards; each run starts from a copy.
BenchDb& template_db() {
  static std::unique_ptr<BenchDb> t = [] {
    auto b = std::make_unique<BenchDb>();
    (void)platform::log::set_filter("warn");
    wallet::init::MigrationSettings settings;
    settings.check_seed = false;
    check(wallet::init::migrate_wallet_db(std::move(settings), *b->db, {}).ok(), "migrate");
    check(b->conn()
              .execute("INSERT INTO accounts (uuid, account_kind, uivk, birthday_height, has_spend_key) "
                       "VALUES (zeroblob(16), 1, 'u', 1, 0)")
              .ok(),
          "account");
    for (int i = 0; i < 4; ++i)
      check(b->conn()
                .execute("INSERT INTO velmont_tree_shards (shard_index, subtree_end_height, root_hash, shard_data, "
                         "contains_marked) VALUES (:i, :e, :r, x'0100', 0)",
                         {{":i", i}, {":e", 250 * (i + 1)}, {":r", sql::Blob(32, static_cast<std::uint8_t>(i))}})
                .ok(),
            "shard");
    return b;
  }();
  return *t;
}

std::unique_ptr<BenchDb> fresh_copy() {
  auto b = std::make_unique<BenchDb>();
  check(template_db().conn().execute("VACUUM INTO :p", {{":p", b->path()}}).ok(), "copy");
  return b;
}

// 1,000 blocks in batches of `range(0)`: block rows, then the batch marked scanned with one found note.
void BM_StoreScannedBlocks(benchmark::State& state) {
  const std::uint32_t batch = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto db = fresh_copy();
    auto& conn = db->conn();
    const auto& net = db->db->network();
    state.ResumeTiming();
    auto tx = conn.transaction();
    if (!tx || !wallet::update_chain_tip(conn, net, 1000)) state.SkipWithError("tip");
    for (std::uint32_t start = 1; start <= 1000; start += batch) {
      const std::uint32_t end = std::min<std::uint32_t>(start + batch, 1001);
      for (std::uint32_t h = start; h < end; ++h) {
        wallet::BlockRow b;
        b.height = h;
        b.hash[0] = static_cast<std::uint8_t>(h);
        b.hash[1] = static_cast<std::uint8_t>(h >> 8);
        b.velmont_commitment_tree_size = h * 250;
        b.velmont_output_count = 250;
        if (!wallet::upsert_block(conn, b)) state.SkipWithError("block");
      }
      const wallet::NotePosition note{0, std::uint64_t{start} * 250};
      if (!wallet::record_scanned_range(conn, net, {start, end}, std::span(&note, 1))) state.SkipWithError("scan");
    }
    if (!tx->commit()) state.SkipWithError("commit");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_StoreScannedBlocks)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// One queue update against a queue fragmented into `range(0)` alternating rows.
void BM_ReplaceScanQueueRanges(benchmark::State& state) {
  auto db = fresh_copy();
  auto& conn = db->conn();
  const std::uint32_t rows = static_cast<std::uint32_t>(state.range(0));
  for (std::uint32_t i = 0; i < rows; ++i)
    if (!conn.execute("INSERT INTO scan_queue VALUES (:s, :e, :p)",
                      {{":s", i * 10}, {":e", i * 10 + 10}, {":p", std::int64_t{i % 2 ? 10 : 20}}}))
      state.SkipWithError("queue");
  std::uint32_t k = 0;
  for (auto _ : state) {
    auto tx = conn.transaction();
    const std::uint32_t s = (k++ * 7919) % (rows * 10);
    const wallet::ScanRange r(s, s + 5, wallet::ScanPriority::Scanned);
    if (!wallet::replace_scan_queue_ranges(conn, r.block_range(), std::span(&r, 1), false))
      state.SkipWithError("replace");
    // Rolled back: every iteration sees the same queue.
  }
}
BENCHMARK(BM_ReplaceScanQueueRanges)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace scanning_bench
}  // namespace
