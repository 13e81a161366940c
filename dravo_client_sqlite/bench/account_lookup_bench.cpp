/*
 * Times finding an account row by viewing key and by UUID in an in-memory wallet of 1,000
 * accounts. The first benchmark to call wallet() migrates the schema and inserts the rows before
 * its timed loop starts, and later calls get the same object. The benchmarks only read that
 * wallet, so they can run in any order or alone. Each look-up is tested for the expected outcome
 * inside the loop, and each registration adds the minimum over the repetitions to the reported
 * statistics.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace account_lookup_bench {

using namespace dravo_client_sqlite;
using namespace dravo_client_sqlite::wallet;

// Needs a non-empty vector, because min_element returns end() for an empty one and that must not
// be dereferenced. The library passes one value per repetition.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr int kAccounts = 1000;

dravo_protocol::WalletNetwork network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

void check(const sql::SqlResult<platform::Unit>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// A wallet of 1,000 accounts derived from one seed, in a migrated in-memory database.
struct Wallet {
  // A placeholder: the constructor moves the migrated connection over it.
  sql::Connection conn = sql::Connection::open_in_memory().value();
  std::vector<UnifiedFullViewingKey> keys;
  UnifiedFullViewingKey stranger;

  Wallet() {
    // The accounts table as the migration chain leaves it.
    WalletDb db(sql::Connection::open_in_memory().value(), network());
    auto migrated = init::migrate_wallet_db(init::MigrationSettings{}, db, {});
    if (!migrated) throw std::runtime_error(migrated.error().text());
    // An in-memory database lasts only as long as its connection, so the connection is taken out
    // of `db` before `db` goes out of scope at the end of the constructor.
    conn = std::move(db.conn());
    const auto net = network();
    std::vector<std::uint8_t> seed(32);
    // Fixed arithmetic gives the same keys in each run. The cast wraps at 256: byte 0 is 5, byte
    // 23 is 258 - 256 = 2.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 11 + 5);
    const auto fp = drp32::seed_fingerprint_from_seed(seed)->bytes;
    auto tx = conn.transaction().value();
    for (int i = 0; i < kAccounts; ++i) {
      auto usk = dravo_keys::usk_from_seed(net, seed, static_cast<std::uint32_t>(i)).value();
      UnifiedFullViewingKey ufvk = dravo_keys::usk_to_ufvk(usk);
      const UnifiedIncomingViewingKey uivk = dravo_keys::ufvk_to_uivk(ufvk);
      const IvkItemCaches c = ivk_item_caches(uivk);
      std::array<std::uint8_t, 16> uuid{};
      // The account index, high byte first, makes the UUID unique: account 300 gets the bytes 1,
      // 44. BM_GetAccountByUuid relies on this layout.
      uuid[0] = static_cast<std::uint8_t>(i >> 8);
      uuid[1] = static_cast<std::uint8_t>(i);
      auto r = conn.execute(
          "INSERT INTO accounts (uuid, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, uivk, "
          "tesmara_ivk_item_cache, velmont_ivk_item_cache, p2pkh_ivk_item_cache, birthday_height) "
          "VALUES (:uuid, 0, :fp, :idx, :ufvk, :uivk, :t, :v, :p, 1)",
          {{":uuid", uuid},
           {":fp", fp},
           {":idx", static_cast<std::int64_t>(i)},
           {":ufvk", encode_ufvk_string(ufvk, net).value()},
           {":uivk", encode_uivk_string(uivk, net).value()},
           {":t", c.tesmara},
           {":v", c.velmont},
           {":p", c.p2pkh}});
      if (!r) throw std::runtime_error(r.error().text());
      // Moved only after the insert has encoded it. keys[i] is then the key of account index i.
      keys.push_back(std::move(ufvk));
    }
    check(tx.commit());
    // Flipping the first byte from 5 to 250 gives another seed, so the stranger's key belongs to
    // none of the inserted rows even though it uses account index 0 again.
    seed[0] ^= 0xFF;
    stranger = dravo_keys::usk_to_ufvk(dravo_keys::usk_from_seed(net, seed, 0).value());
  }
};

Wallet& wallet() {
  static Wallet w;
  return w;
}

// The account of a key in the wallet: three indexed item comparisons and the decoding of the one row.
void BM_FindAccountByUivk_Hit(benchmark::State& state) {
  auto& w = wallet();
  const auto net = network();
  std::vector<UnifiedIncomingViewingKey> ivks;
  // Takes indices 0, 97, up to 970, which makes 11 keys spread over the table. The loop cycles
  // through them instead of repeating one row.
  for (int i = 0; i < kAccounts; i += 97) ivks.push_back(dravo_keys::ufvk_to_uivk(w.keys[static_cast<std::size_t>(i)]));
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = find_account_by_uivk(w.conn, net, ivks[n++ % ivks.size()]);
    if (!r || !*r) state.SkipWithError("account not found");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FindAccountByUivk_Hit)->ComputeStatistics("min", min_of);

// A key the wallet does not hold: the comparisons alone.
void BM_FindAccountByUivk_Miss(benchmark::State& state) {
  auto& w = wallet();
  const auto net = network();
  const auto ivk = dravo_keys::ufvk_to_uivk(w.stranger);
  for (auto _ : state) {
    auto r = find_account_by_uivk(w.conn, net, ivk);
    // The test is the reverse of the hit case: an error or a found account both count as failure.
    if (!r || *r) state.SkipWithError("unexpected match");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FindAccountByUivk_Miss)->ComputeStatistics("min", min_of);

// For comparison: the cached look-up by UUID, decoding the same kind of row.
void BM_GetAccountByUuid(benchmark::State& state) {
  auto& w = wallet();
  const auto net = network();
  std::array<std::uint8_t, 16> uuid{};
  // Bytes 0, 42 are the UUID that the constructor gave to account index 42.
  uuid[1] = 42;
  for (auto _ : state) {
    auto r = get_account(w.conn, net, uuid);
    if (!r || !*r) state.SkipWithError("account not found");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetAccountByUuid)->ComputeStatistics("min", min_of);

}  // namespace account_lookup_bench
}  // namespace
