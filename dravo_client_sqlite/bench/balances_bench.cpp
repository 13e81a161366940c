// Note selection and the wallet summary over a large wallet: 100,000 mined, scanned notes in each of the
// three shielded pools of one account, spread over 1,000 blocks.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"
#include "dravo_client_sqlite/wallet/summary/wallet_summary.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace balances_bench {

using namespace dravo_client_sqlite;
using namespace dravo_client_sqlite::wallet;

constexpr int kNotes = 100'000;
constexpr int kBlocks = 1000;

dravo_protocol::WalletNetwork network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

void check(const sql::SqlResult<platform::Unit>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// The insert and the selections both call this, so they name the same account.
AccountUuid account_uuid() {
  AccountUuid u{};
  u.fill(7);
  return u;
}

struct Wallet {
  sql::Connection conn = sql::Connection::open_in_memory().value();

  // `pools` is how many entries of `prefixes` get notes, taken from the front, and must be from 0
  // to 3. With 0 the account, blocks, transactions and scan queue are still written, but no notes,
  // shards or checkpoints.
  explicit Wallet(int pools) {
    WalletDb db(sql::Connection::open_in_memory().value(), network());
    auto migrated = init::migrate_wallet_db(init::MigrationSettings{}, db, {});
    if (!migrated) throw std::runtime_error(migrated.error().text());
    // The migrated database lives in memory and would vanish with `db`, so its connection is moved
    // into the member.
    conn = std::move(db.conn());
    auto tx = conn.transaction().value();
    const auto uuid = account_uuid();
    // The note rows below refer to account 1, which relies on this being the first row of the
    // table. The key columns hold plain words, so a benchmark that decodes this account's keys
    // would need real ones.
    if (!conn.execute("INSERT INTO accounts (uuid, account_kind, ufvk, uivk, birthday_height) "
                      "VALUES (:uuid, 1, 'ufvk', 'uivk', 1)",
                      {{":uuid", uuid}}))
      throw std::runtime_error("account");
    const std::string blocks = std::to_string(kBlocks);
    // Each recursive query counts from 1 to 1,000 inside SQLite, so no row crosses from the
    // program. Transaction i is mined in block i, and the zero-padded number gives each hash and
    // txid 32 distinct bytes. Tree sizes grow by 100 a block, matching the 100 notes per block
    // inserted below. The queue row ends at 1011, the same height that the selections pass.
    check(conn.execute_batch(
        "WITH RECURSIVE h(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM h WHERE i < " + blocks +
        ") INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size, velmont_output_count,"
        " tesmara_commitment_tree_size, tesmara_action_count) SELECT i, CAST(printf('%032d', i) AS BLOB), 0, x'00',"
        " i * 100, 100, i * 100, 100 FROM h;"
        "WITH RECURSIVE h(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM h WHERE i < " + blocks +
        ") INSERT INTO transactions (id_tx, txid, block, mined_height, min_observed_height, tx_index)"
        " SELECT i, CAST(printf('%032d', i) AS BLOB), i, i, i, 1 FROM h;"
        "INSERT INTO scan_queue VALUES (1, " + std::to_string(kBlocks + 11) + ", 10);"));
    const char* prefixes[] = {"velmont", "tesmara", "harvenel"};
    for (int p = 0; p < pools; ++p) {
      const std::string prefix = prefixes[p];
      const bool velmont = p == 0;
      const std::string note_cols = velmont ? "output_index, rcm" : "action_index, rho, rseed, note_version";
      // Velmont rows take an output index and rcm, the other two pools an action index, rho, rseed
      // and a version. The version is p + 1, so 2 for tesmara and 3 for harvenel.
      const std::string note_vals = velmont ? "i, zeroblob(32)" : "i, zeroblob(32), zeroblob(32), " + std::to_string(p + 1);
      // Note i goes to transaction 1 + i * 1000 / 100000, multiplied before the integer division:
      // notes 0 to 99 land in transaction 1 and note 99,999 in transaction 1,000. Values cycle
      // from 2,000 to 11,990 every 1,000 notes, 6,995 on average, so a pool holds 699,500,000. The
      // nullifier is 31 digits plus the pool digit, 32 bytes that differ between pools. Shard 0
      // gets end height 1000 * 65536 / 100000, rounded down to 655, and shard 1 stays open with
      // NULL.
      check(conn.execute_batch(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kNotes - 1) +
          ") INSERT INTO " + prefix + "_received_notes (transaction_id, " + note_cols +
          ", account_id, diversifier, value, nf, is_change, commitment_tree_position, recipient_key_scope)"
          " SELECT 1 + i * " + blocks + " / " + std::to_string(kNotes) + ", " + note_vals +
          ", 1, zeroblob(11), 2000 + (i % 1000) * 10, CAST(printf('%031d', i) || '" + std::to_string(p) +
          "' AS BLOB), 0, i, 0 FROM n;"
          "INSERT INTO " + prefix + "_tree_shards (shard_index, subtree_end_height, contains_marked) VALUES"
          " (0, " + std::to_string(kBlocks * 65536 / kNotes) + ", 0), (1, NULL, 0);"
          "INSERT INTO " + prefix + "_tree_checkpoints (checkpoint_id, position) VALUES (" +
          std::to_string(kBlocks - 5) + ", NULL);"));
    }
    check(tx.commit());
  }
};

// The selections pass height 1011 and the newest notes are mined at 1000. That gap of 11 exceeds
// both numbers here; changing the policy or the height can change how many notes are eligible.
const ConfirmationsPolicy kPolicy{3, 10, false};

// Notes worth half the pool's balance: about 50,000 rows cross into the program.
void BM_SelectSpendableNotesHalfBalance(benchmark::State& state) {
  // Static because the library may call the function several times, for each argument and while it
  // settles the iteration count. The 300,000 notes are inserted once, before the timed loop.
  static Wallet w(3);
  // The argument is cast straight to the enum, so the registered 0, 1 and 2 must stay valid values
  // of ShieldedPool.
  const auto pool = static_cast<ShieldedPool>(state.range(0));
  const auto net = network();
  std::size_t n = 0;
  for (auto _ : state) {
    // Fifty full cycles of note values, 50,000 notes, add up to 349,750,000, just short of this
    // target.
    auto r = select_spendable_notes_for_account(w.conn, net, account_uuid(), MinimumValue{350'000'000}, kBlocks + 11,
                                                kPolicy, {}, pool, std::nullopt);
    if (!r) throw std::runtime_error(r.error().text());
    n = r->size();
    benchmark::DoNotOptimize(n);
  }
  // Reports the row count of the last iteration, which shows whether the target still selects
  // about half the pool.
  state.counters["notes"] = static_cast<double>(n);
  state.SetLabel(shielded_pool_name(pool));
}
BENCHMARK(BM_SelectSpendableNotesHalfBalance)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A small target: the window still runs over every eligible note, only a few rows come back.
void BM_SelectSpendableNotesSmallTarget(benchmark::State& state) {
  static Wallet w(3);
  const auto pool = static_cast<ShieldedPool>(state.range(0));
  const auto net = network();
  for (auto _ : state) {
    // The largest note is worth 11,990, so eight reach at most 95,920 and at least nine are
    // needed.
    auto r = select_spendable_notes_for_account(w.conn, net, account_uuid(), MinimumValue{100'000}, kBlocks + 11,
                                                kPolicy, {}, pool, std::nullopt);
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(r->size());
  }
  state.SetLabel(shielded_pool_name(pool));
}
BENCHMARK(BM_SelectSpendableNotesSmallTarget)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// With no amount to stop at, the selection returns every eligible note, so this has the largest
// result of the three selection benchmarks.
void BM_SelectWholeBalance(benchmark::State& state) {
  static Wallet w(3);
  const auto pool = static_cast<ShieldedPool>(state.range(0));
  const auto net = network();
  for (auto _ : state) {
    auto r = select_spendable_notes_for_account(w.conn, net, account_uuid(), WholeBalance{}, kBlocks + 11, kPolicy,
                                                {}, pool, std::nullopt);
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(r->size());
  }
  state.SetLabel(shielded_pool_name(pool));
}
BENCHMARK(BM_SelectWholeBalance)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The callers own the wallet and build it before calling, which keeps the setup out of the timing.
// An absent summary is treated as a failure just like an error, even for the wallet without notes.
void summaries(benchmark::State& state, Wallet& w) {
  const auto net = network();
  for (auto _ : state) {
    auto r = get_wallet_summary(w.conn, net, kPolicy);
    if (!r || !*r) throw std::runtime_error("no summary");
    benchmark::DoNotOptimize((*r)->snapshot.account_balances.size());
  }
}

// The summary of a wallet of 100,000 Velmont notes.
void BM_GetWalletSummary(benchmark::State& state) {
  static Wallet w(1);
  summaries(state, w);
}
BENCHMARK(BM_GetWalletSummary)->Unit(benchmark::kMillisecond);

// The summary of a wallet of the same blocks and no notes, as a status or balance call of a new wallet
// makes it: what the statements cost by themselves.
void BM_GetWalletSummaryNoNotes(benchmark::State& state) {
  static Wallet w(0);
  summaries(state, w);
}
BENCHMARK(BM_GetWalletSummaryNoNotes)->Unit(benchmark::kMicrosecond);

}  // namespace balances_bench
}  // namespace
