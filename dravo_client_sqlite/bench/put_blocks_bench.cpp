// Storing 1,000 scanned blocks with put_blocks: block rows, the chunk subtrees of every pool built on the
// data-parallel pool, tree inserts with checkpoint pruning and the scan-queue update, in one write
// transaction. Run at one thread and at all of the pool's threads.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace put_blocks_bench {

using namespace dravo_client_sqlite;
namespace ll = dravo_client_backend::data_api::ll::wallet;
namespace scan = dravo_client_backend::scanning;

dravo_protocol::WalletNetwork bench_network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

void check(bool ok, const char* what) {
  if (!ok) platform::panic(what);
}

// Owns a temporary directory and the open database in it. The constructor leaves the database
// without a schema; template_db migrates its own, and fresh_copy fills the others.
struct BenchDb {
  std::string dir;
  std::unique_ptr<WalletDb> db;
  BenchDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dcs-put-blocks-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer. `dir` must be
    // set before path() is used below.
    if (mkdtemp(tmpl.data()) == nullptr) platform::panic("mkdtemp");
    dir = tmpl;
    auto c = sql::Connection::open(path());
    if (!c) platform::panic("open");
    db = std::make_unique<WalletDb>(std::move(c).value(), bench_network());
  }
  ~BenchDb() {
    // Closes the database before its directory is deleted. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path() const { return dir + "/wallet.db"; }
  sql::Connection& conn() { return db->conn(); }
};

// Migrated once, on the first call, then kept as the source of each copy, so the migration chain
// doesn't run again for every iteration.
BenchDb& template_db() {
  static std::unique_ptr<BenchDb> t = [] {
    auto b = std::make_unique<BenchDb>();
    (void)platform::log::set_filter("warn");
    wallet::init::MigrationSettings settings;
    settings.check_seed = false;
    check(wallet::init::migrate_wallet_db(std::move(settings), *b->db, {}).ok(), "migrate");
    return b;
  }();
  return *t;
}

std::unique_ptr<BenchDb> fresh_copy() {
  auto b = std::make_unique<BenchDb>();
  // VACUUM INTO accepts only a missing or empty target file, so nothing may be written through the
  // new connection before this statement.
  check(template_db().conn().execute("VACUUM INTO :p", {{":p", b->path()}}).ok(), "copy");
  return b;
}

ll::VelmontNode velmont_node(std::uint64_t v) {
  ll::VelmontNode h{};
  // Low byte first: 300 becomes 44, 1 and then zeros, so different numbers give different nodes.
  for (int i = 0; i < 8; ++i) h.repr[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return h;
}
ll::TesmaraNode tesmara_node(std::uint64_t v) { return ll::TesmaraNode::from_fp(tesmara::Fp::from_u64(v)); }

constexpr std::uint32_t kBlocks = 1000;
// Commitments per block: Velmont, Tesmara, Harvenel; one in 50 marked.
constexpr std::array<unsigned, 3> kPerBlock{10, 10, 2};

// Appends one block's `n` leaves. `size` is the pool's running leaf count, carried from block to
// block, so node values never repeat within a pool. For the first Velmont block it goes from 0 to
// 10: the nodes are 1 to 10, leaf 0 is marked and leaf 9 carries the checkpoint for `h`.
template <class Data, class F>
void fill(Data& d, std::uint32_t& size, unsigned n, ll::BlockHeight h, F node) {
  for (unsigned i = 0; i < n; ++i) {
    const bool marked = (size + i) % 50 == 0;
    // The last leaf takes the block's checkpoint, and any mark has to travel inside it. With 10 or
    // 2 leaves per block the last positions are 9, 19 or 1, 3 and so on, never a multiple of 50,
    // so the marks fall on other leaves.
    d.commitments.emplace_back(node(size + i + 1),
                               i + 1 == n ? ll::Retention::checkpoint(h, marked ? incrementalmerkletree::LeafMarking::Marked
                                                                                : incrementalmerkletree::LeafMarking::None)
                                          : (marked ? ll::Retention::marked() : ll::Retention::ephemeral()));
  }
  size += n;
  d.final_tree_size = size;
}

std::vector<scan::ScannedBlock> blocks() {
  std::vector<scan::ScannedBlock> out;
  std::array<std::uint32_t, 3> sizes{};
  for (std::uint32_t h = 1; h <= kBlocks; ++h) {
    scan::ScannedBlock b;
    b.height = h;
    b.hash.bytes[0] = static_cast<std::uint8_t>(h);
    b.hash.bytes[1] = static_cast<std::uint8_t>(h >> 8);
    fill(b.velmont, sizes[0], kPerBlock[0], h, velmont_node);
    fill(b.tesmara, sizes[1], kPerBlock[1], h, tesmara_node);
    fill(b.harvenel, sizes[2], kPerBlock[2], h, tesmara_node);
    out.push_back(std::move(b));
  }
  return out;
}

// range(0): threads of the data-parallel pool (0: all of them).
void BM_PutBlocks1000(benchmark::State& state) {
  const std::size_t threads = state.range(0) == 0 ? std::thread::hardware_concurrency()
                                                  : static_cast<std::size_t>(state.range(0));
  // The limit holds for as long as this object lives, so it must stay a named local that outlasts
  // the loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const auto run = blocks();
  for (auto _ : state) {
    state.PauseTiming();
    auto db = fresh_copy();
    // put_blocks is handed its blocks by move, so each iteration needs its own copy, made while
    // the clock is stopped.
    auto copy = run;
    state.ResumeTiming();
    auto tx = db->conn().transaction();
    check(tx.ok(), "begin");
    // The run starts at height 1 with leaf counts from zero, which fits the default prior state.
    auto r = wallet::put_blocks(db->conn(), db->db->network(), {}, ll::PriorChainState{}, std::move(copy),
                                std::nullopt);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
    check(tx.value().commit().ok(), "commit");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["threads"] = static_cast<double>(threads);
  // Counts blocks as items, so the reported rate is blocks per second.
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
// Wall-clock time is used because much of the work runs on other threads, which the main thread's
// CPU time would leave out.
BENCHMARK(BM_PutBlocks1000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace put_blocks_bench
}  // namespace
