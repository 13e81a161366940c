// Point reads of a stored database several times the size of the block cache, whose index and filter
// blocks alone outgrow the cache: the cost of a read whose table's blocks are not all cached. Setting up
// writes about 650 MiB once (6 million 100-byte values) and reopens the database, so only the tables are read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "norla_state/service/finalized_state/disk_db.hpp"
#include "norla_state/service/finalized_state/disk_format/block.hpp"
#include "norla_state_test_support/disk_test_support.hpp"
#include "min_of.hpp"

namespace table_read_bench {

namespace {

using namespace norla_state::service::finalized_state;

constexpr std::uint32_t kRows = 6'000'000;

std::optional<StateDatabase> open_in(const disk_test::TempDir& dir) {
  norla_state::Config config;
  config.cache_dir = dir.path() / "cache";
  auto r = StateDatabase::open(config, "state", platform::SemVer(29, 0, 0),
                               norla_chain::parameters::Network::default_regtest(), STATE_COLUMN_FAMILIES_IN_CODE, false);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// The filled folder, shared by the runs of this process.
const disk_test::TempDir* filled_folder() {
  static const std::unique_ptr<disk_test::TempDir> dir = [] {
    auto d = std::make_unique<disk_test::TempDir>();
    auto db = open_in(*d);
    if (!db) return std::unique_ptr<disk_test::TempDir>();
    const ColumnFamily headers = db->column_family("block_header_by_height").value();
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::uint32_t h = 0; h < kRows;) {
      StateWriteBatch batch;
      for (const std::uint32_t end = h + 10'000; h < end; ++h) {
        disk_test::Bytes value(100);
        for (auto& byte : value) {
          x = x * 6364136223846793005ull + 1442695040888963407ull;
          byte = static_cast<std::uint8_t>(x >> 56);  // incompressible
        }
        batch.put(headers, Height(h), value);
      }
      if (!db->apply_batch(std::move(batch)).ok()) return std::unique_ptr<disk_test::TempDir>();
    }
    db->shutdown(true);
    return d;
  }();
  return dir.get();
}

void BM_PointReadsOfADatabaseLargerThanTheBlockCache(benchmark::State& state) {
  const disk_test::TempDir* dir = filled_folder();
  if (dir == nullptr) {
    state.SkipWithError("the database could not be filled");
    return;
  }
  auto db = open_in(*dir);
  if (!db) {
    state.SkipWithError("the database could not be opened");
    return;
  }
  const ColumnFamily headers = db->column_family("block_header_by_height").value();
  std::uint64_t x = 7;
  for (auto _ : state) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    auto value = db->get<Height, disk_test::Bytes>(headers, Height(static_cast<std::uint32_t>((x >> 33) % kRows)));
    benchmark::DoNotOptimize(value);
  }
  db->shutdown(true);
}
BENCHMARK(BM_PointReadsOfADatabaseLargerThanTheBlockCache)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200'000)
    ->Repetitions(3)
    ->ComputeStatistics("min", min_of);

}  // namespace

}  // namespace table_read_bench
