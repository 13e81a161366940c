// The whole migration chain on an empty wallet database: what creating a new wallet costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace migration_chain_bench {

using namespace dravo_client_sqlite;

dravo_protocol::WalletNetwork bench_network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

void migrate(WalletDb& db) {
  // The runner's per-migration lines are not what is measured.
  (void)platform::log::set_filter("warn");
  wallet::init::MigrationSettings settings;
  settings.check_seed = false;
  auto r = wallet::init::migrate_wallet_db(std::move(settings), db, {});
  if (!r) platform::panic("migration failed: " + r.error().text());
}

void migrate(sql::Connection conn) {
  WalletDb db(std::move(conn), bench_network());
  migrate(db);
}

// A file in a temporary directory: every migration commits, so this includes the journal's syncs.
void BM_MigrateEmptyFile(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "dravo-migrate-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) platform::panic("mkdtemp failed");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = dir + "/wallet-" + std::to_string(n++) + ".db";
    auto conn = sql::Connection::open(path);
    if (!conn) platform::panic("open failed");
    state.ResumeTiming();
    migrate(std::move(conn).value());
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MigrateEmptyFile)->Unit(benchmark::kMillisecond);

// In memory: the statements alone.
void BM_MigrateEmptyInMemory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = sql::Connection::open_in_memory();
    if (!conn) platform::panic("open failed");
    state.ResumeTiming();
    migrate(std::move(conn).value());
  }
}
BENCHMARK(BM_MigrateEmptyInMemory)->Unit(benchmark::kMillisecond);

// A wallet that is already current: what every later open pays for the checks and the bookkeeping.
void BM_MigrateUpToDate(benchmark::State& state) {
  auto conn = sql::Connection::open_in_memory();
  if (!conn) platform::panic("open failed");
  WalletDb db(std::move(conn).value(), bench_network());
  migrate(db);
  for (auto _ : state) migrate(db);
}
BENCHMARK(BM_MigrateUpToDate)->Unit(benchmark::kMicrosecond);

}  // namespace migration_chain_bench
}  // namespace
