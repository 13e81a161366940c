// The pooled read round trip and the backup of a 100 MB wallet.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "bench_database.hpp"
#include "kirrow_core/database/backup.hpp"
#include "kirrow_core/database/database.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace database_bench {

namespace {

using namespace kirrow_core::database;

struct Dir {
  std::filesystem::path path;
  Dir() {
    std::string t = (std::filesystem::temp_directory_path() / "kirrow-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    path = t;
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

Database open_regtest(const std::filesystem::path& dir) { return kirrow_bench::open_regtest_database(dir); }

// get_connection, a shared-lock read of one row, and the connection's return.
void BM_PooledReadRoundTrip(benchmark::State& state) {
  Dir dir;
  Database db = open_regtest(dir.path);
  for (auto _ : state) {
    auto c = get_connection(db);
    auto v = with_connection_read(**c, [](SqlConnection& conn) {
      return conn.query_value<std::string>("SELECT network_type FROM ext_kirrow_db_wallet_metadata");
    });
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PooledReadRoundTrip);

void BM_Backup100MB(benchmark::State& state) {
  Dir dir;
  Database db = open_regtest(dir.path);
  {
    auto c = get_connection(db);
    with_connection_write(**c, [](SqlConnection& conn) {
      auto tx = conn.transaction();
      const std::string blob(100 * 1024, 'x');
      for (int i = 0; i < 1000; ++i)
        (void)tx->conn().execute("INSERT INTO ext_kirrow_keystore_age_recipients VALUES (:r, 'now')",
                                 {{":r", blob + std::to_string(i)}});
      (void)tx->commit();
    });
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(db.path())) / 1e6;
  int n = 0;
  for (auto _ : state) {
    const auto dest = dir.path / ("backup-" + std::to_string(n++) + ".db");
    auto r = backup_to_file(db.path(), dest, BackupTuning{});
    if (!r) state.SkipWithError(r.error().text().c_str());
    state.PauseTiming();
    std::filesystem::remove(dest);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Backup100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace database_bench
