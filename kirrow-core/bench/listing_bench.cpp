// z_listtransactions (no limit) and z_listunspent over a regtest wallet file holding 5,000 transactions:
// each pays the account one Velmont note with a text memo and one P2PKH output at its default transparent
// receiver, all mined and unspent, so each listing has 5,000 (transactions) or 10,000 (outputs) rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "bench_database.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_transparent/address.hpp"
#include "kirrow_core/database/database.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace listing_bench {

namespace sql = dravo_client_sqlite::sql;

namespace {

using namespace kirrow_core;
using namespace kirrow_core::database;

// Sets the number of blocks filled and the row counts the benchmarks check, 5000 and 2 * 5000 =
// 10000. The heights run from 1 to this value.
constexpr int kTransactions = 5000;

// Owns the temporary folder, the database in it and one connection held for the whole run. The
// optionals let the constructor fill them late and the destructor empty them in a chosen order.
// Any setup failure aborts the program.
struct Wallet {
  std::filesystem::path dir;
  std::optional<Database> db;
  std::optional<PooledConnection> pooled;

  Wallet() {
    (void)platform::log::set_filter("warn");
    std::string t = (std::filesystem::temp_directory_path() / "kirrow-listing-bench-XXXXXX").string();
    // mkdtemp overwrites the X characters in place and creates the folder, so `t` has to be a
    // writable string and is read only afterwards.
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    dir = t;
    db.emplace(kirrow_bench::open_regtest_database(dir));
    auto c = get_connection(*db);
    if (!c) std::abort();
    pooled.emplace(std::move(*c));
    // Must come last: fill() reaches the database through conn(), which dereferences `pooled`.
    fill();
  }
  ~Wallet() {
    // The connection goes before the database, and both before their files. Left to the member
    // destructors, they would be released only after the folder had been removed.
    pooled.reset();
    db.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
  }
  DbConnection& conn() { return **pooled; }

  void fill() {
    std::vector<std::uint8_t> seed(32);
    // A fixed pattern, so each run derives its account from the same seed: bytes 0, 1 and 2 are 1,
    // 12 and 27, and the cast keeps the low eight bits once i * 13 passes 255.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(1 ^ (i * 13));
    auto a = write_wallet_create_account(conn(), "acct", seed, store::AccountBirthday{0, 0, 0, {}}, std::nullopt);
    if (!a) std::abort();
    // The tip, 5010, lies above every filled height, and the transparent outputs record the same
    // height as last seen unspent.
    if (!write_wallet_chain_tip(conn(), kTransactions + 10).ok()) std::abort();
    const auto& ufvk = std::get<dravo_keys::UnifiedFullViewingKey>(a->account.viewing_key);
    const auto velmont = velmont_crypto::velmont_dfvk_default_address(*ufvk.velmont).second;
    auto r = with_connection_write(conn(), [&](SqlConnection& db_conn) -> platform::Result<platform::Unit, std::string> {
      // This text is also the key of the transparent insert below, so it is read back from the
      // table rather than derived again.
      auto taddr_text = db_conn.query_value<std::string>(
          "SELECT cached_transparent_receiver_address FROM addresses WHERE account_id = 1 AND "
          "cached_transparent_receiver_address IS NOT NULL LIMIT 1");
      if (!taddr_text) return platform::err(taddr_text.error().text());
      const auto taddr = dravo_transparent::decode_transparent_address(conn().network(), *taddr_text).value();
      const auto script = dravo_transparent::transparent_address_script_bytes(taddr).bytes;
      // One transaction spans all 20,000 inserts, as SQLite would otherwise commit each statement
      // separately.
      auto tx = db_conn.transaction();
      if (!tx) return platform::err(tx.error().text());
      auto& c = tx->conn();
      sql::Blob memo(512, 0);
      memo[0] = 'h';
      memo[1] = 'i';
      const sql::Blob diversifier(velmont.diversifier().bytes.begin(), velmont.diversifier().bytes.end());
      const sql::Blob script_blob(script.begin(), script.end());
      for (int i = 1; i <= kTransactions; ++i) {
        sql::Blob id(32, 0), nf(32, 0);
        for (int b = 0; b < 4; ++b) {
          // Writes i low byte first, which makes each id unique: 5000 (0x1388) gives 0x88, 0x13,
          // 0, 0. The id serves as both block hash and txid.
          id[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
          nf[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
        }
        // Sets the nullifier apart from the id built from the same i.
        nf[31] = 1;
        // Also bound as `:tx`, the transaction's row id. That holds only while the transactions go
        // in by ascending height and their ids count up from 1.
        const std::int64_t height = i;
        // A lambda of its own, so that a failed insert can return an SQL error, which the loop
        // then turns into the string error of the enclosing lambda.
        auto step = [&]() -> sql::SqlResult<platform::Unit> {
          BRELM_TRY_VOID(c.execute("INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size) "
                                   "VALUES (:h, :hash, :t, x'00', 0)",
                                   {{":h", height}, {":hash", id}, {":t", std::int64_t{1714566896} + height}}));
          BRELM_TRY_VOID(c.execute("INSERT INTO transactions (txid, block, mined_height, min_observed_height, "
                                   "expiry_height) VALUES (:txid, :h, :h, :h, 0)",
                                   {{":txid", id}, {":h", height}}));
          BRELM_TRY_VOID(c.execute(
              "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, "
              "nf, is_change, commitment_tree_position, recipient_key_scope, witness_stabilized, memo) VALUES "
              "(:tx, 0, 1, :d, 50000, zeroblob(32), :nf, 0, :pos, 0, 1, :memo)",
              {{":tx", height}, {":d", diversifier}, {":nf", nf}, {":pos", height}, {":memo", memo}}));
          // INSERT ... SELECT adds one output per matching address row. With no match it adds
          // nothing and reports no error; the row count check in BM_ListUnspent would then show
          // it.
          BRELM_TRY_VOID(c.execute("INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, "
                                   "address_id, address, script, value_drib, max_observed_unspent_height) "
                                   "SELECT :tx, 1, a.account_id, a.id, a.cached_transparent_receiver_address, :script, "
                                   "70000, :tip FROM addresses a WHERE a.cached_transparent_receiver_address = :addr",
                                   {{":tx", height},
                                    {":script", script_blob},
                                    {":tip", std::int64_t{kTransactions + 10}},
                                    {":addr", *taddr_text}}));
          return platform::Unit{};
        };
        if (auto s = step(); !s) return platform::err(s.error().text());
      }
      if (auto s = tx->commit(); !s) return platform::err(s.error().text());
      return platform::Unit{};
    });
    if (!r) {
      std::fprintf(stderr, "fill: %s\n", r.error().c_str());
      std::abort();
    }
  }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their loops, which
// keeps the fill out of the measured time.
Wallet& wallet() {
  static Wallet w;
  return w;
}

// A failed listing is printed and counted as 0 rows, so the caller's count check marks the
// benchmark as failed.
std::size_t rows_of(const json_rpc::OperationResult& r) {
  if (!r.ok()) {
    const auto& e = r.error();
    std::fprintf(stderr, "listing failed: %d %s %s\n", e.code, e.message.c_str(), e.data.value_or("").c_str());
    return 0;
  }
  return r.value().array.size();
}

void BM_ListTransactionsAll(benchmark::State& state) {
  Wallet& w = wallet();
  std::size_t rows = 0;
  for (auto _ : state) rows = rows_of(json_rpc::z_listtransactions(w.conn(), {}));
  // Guards against timing a listing that failed or came back short.
  if (rows != kTransactions) state.SkipWithError(("wrong row count " + std::to_string(rows)).c_str());
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListTransactionsAll)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ListUnspent(benchmark::State& state) {
  Wallet& w = wallet();
  std::size_t rows = 0;
  for (auto _ : state) rows = rows_of(json_rpc::z_listunspent(w.conn(), {}));
  // Each transaction contributes two rows, its note and its transparent output.
  if (rows != 2 * kTransactions) state.SkipWithError(("wrong row count " + std::to_string(rows)).c_str());
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListUnspent)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

}  // namespace listing_bench
