/*
 * Runs a random series of inserts, replaces and rewinds against the migration store and applies
 * each one to a map of plans keyed by migration id. The generator draws plans that the store can
 * hold and give back unchanged. After each step every plan in the map is read from the database
 * and must equal its copy, so a write or rewind that disturbs another migration shows up at once.
 * At the end a row count looks for transactions that no plan accounts for.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "pool_migration_fixture.hpp"
#include "wallet/pool_migration/rewind.hpp"
#include "wallet/pool_migration/store.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {
namespace plan_model_test {

using testing::bytes32;
using testing::dribs;

// Random plans of every shape the record allows, kept in a map beside the store.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  PoolMigrationPlan plan() {
    PoolMigrationPlan p;
    // The buffer is drawn first because a denomination and the buffer together may not exceed the
    // cap: with a buffer of 10,000, each denomination is drawn below kCap - 10,000.
    const std::uint64_t buffer = below(1'000'000);
    p.note_split.fee_buffer = dribs(buffer);
    for (std::uint32_t i = 0, n = below(4); i < n; ++i) p.note_split.denominations.push_back(dribs(below(kCap - buffer)));
    if (coin()) p.note_split.change = dribs(below(kCap));
    p.note_split.prep_fees = dribs(below(kCap));
    p.note_split.total_input = dribs(below(kCap));
    p.note_split.total_migratable = dribs(below(kCap));
    for (std::uint32_t l = 0, layers = below(4); l < layers; ++l) {
      std::vector<PreparationTransaction> layer(1 + below(3));
      for (auto& tx : layer) {
        // A transaction with neither inputs nor outputs is refused by the store, so such a draw is
        // repeated. Empty layers are refused too, which is why a layer has 1 to 3 transactions.
        do {
          for (std::uint32_t i = 0, n = below(3); i < n; ++i) {
            if (coin())
              tx.inputs.push_back(WalletInput{wide(), dribs(below(kCap))});
            else
              tx.inputs.push_back(PriorInput{wide(), wide(), wide(), dribs(below(kCap))});
          }
          for (std::uint32_t i = 0, n = below(3); i < n; ++i)
            tx.outputs.push_back(PrepOutput{static_cast<PrepOutputRole>(below(3)), dribs(below(kCap))});
        } while (tx.inputs.empty() && tx.outputs.empty());
      }
      p.grid.layers.push_back(std::move(layer));
    }
    for (std::uint32_t i = 0, n = below(3); i < n; ++i) p.direct_funding.push_back(DirectFunding{wide(), dribs(below(kCap))});
    std::uint32_t transfer = below(5);
    for (std::uint32_t i = 0, n = below(5); i < n; ++i) {
      MigrationTransaction tx;
      tx.transfer_id = transfer;
      // Ids rise by 1 to 3, so they do not repeat within a plan but may leave gaps, for example 4,
      // 5, 8.
      transfer += 1 + below(3);
      tx.kind = coin() ? MigrationTransactionKind(PreparationKind{wide(), wide()}) : TransferKind{wide()};
      tx.pcdt.resize(below(40));
      for (auto& b : tx.pcdt) b = static_cast<std::uint8_t>(below(256));
      // Dependencies are plain numbers from 0 to 299 and need not name a transaction of this plan.
      for (std::uint32_t d = 0, nd = below(3); d < nd; ++d) tx.depends_on.push_back(height());
      for (std::uint32_t d = 0, nd = below(3); d < nd; ++d) tx.spend_nullifiers.push_back(bytes32(static_cast<std::uint8_t>(below(256))));
      if (coin()) tx.anchor_boundary = height();
      if (coin()) tx.broadcast_failure_at = height();
      const auto kind = static_cast<MigrationTxStateKind>(below(5));
      // Only a mined state keeps its height in the store, so the others get 0 here to compare
      // equal after a read.
      tx.state = MigrationTransactionState{kind, kind == MigrationTxStateKind::Mined ? height() : 0};
      if (coin()) tx.unsatisfiable = Unsatisfiable{height(), static_cast<UnsatisfiableKind>(below(4))};
      tx.txid = bytes32(static_cast<std::uint8_t>(below(256)));
      tx.scheduled_height = height();
      tx.expiry_height = height();
      if (coin()) tx.lock_owner = bytes32(static_cast<std::uint8_t>(below(256)));
      p.transactions.push_back(std::move(tx));
    }
    // An interval of 0 is refused on reading, so the draw starts at 1.
    p.anchor_bucket_interval = 1 + below(1000);
    // Live statuses only, so one account may hold one of them while the others are terminal.
    p.status = static_cast<MigrationStatus>(below(4));
    p.replan_threshold = static_cast<std::uint8_t>(below(101));
    return p;
  }
  std::uint32_t height() { return below(300); }
  // Gives 0 to n - 1, so n must be at least 1: with 0 the subtraction would wrap to the greatest
  // 64-bit value.
  std::uint32_t below(std::uint64_t n) { return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_)); }

 private:
  static constexpr std::uint64_t kCap = 2'100'000'000'000'000ull;
  bool coin() { return below(2) == 1; }
  // Mixes indexes of 0 to 9 with ones up to INT64_MAX, the greatest integer an SQLite column
  // holds.
  std::uint64_t wide() {
    return coin() ? below(10) : std::uniform_int_distribution<std::uint64_t>(0, INT64_MAX)(rng_);
  }
  std::mt19937_64 rng_;
};

class PlanModel : public testing::PoolMigrationDb {};

TEST_F(PlanModel, WritesReplacesAndRewindsMatchAnInMemoryModel) {
  // The seed is new on each run. A failure prints it, and putting that number here repeats the
  // same draws.
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator gen(seed);
  std::map<std::int64_t, PoolMigrationPlan> model;
  std::vector<std::int64_t> accounts;
  for (int i = 0; i < 6; ++i) accounts.push_back(add_account());

  auto tx = conn().transaction();
  ASSERT_TRUE(tx);
  for (int step = 0; step < 120; ++step) {
    const std::uint32_t op = gen.below(10);
    // Values 0 to 3 insert, 4 to 7 replace, 8 and 9 rewind. An empty map forces an insert, which
    // also keeps below(model.size()) from being called with 0.
    if (op < 4 || model.empty()) {
      // A new plan for an account with no live migration (the others are retired first).
      const std::int64_t account = accounts[gen.below(accounts.size())];
      // The copy's status is changed first and that same copy is then written, so map and store
      // stay equal.
      for (auto& [id, plan] : model) {
        auto owner = conn().query_value<std::int64_t>("SELECT account_id FROM tesmara_harvenel_migrations WHERE id = :id",
                                                      {{":id", id}});
        ASSERT_TRUE(owner);
        if (*owner == account && !is_finished(plan.status)) {
          plan.status = MigrationStatus::Superseded;
          ASSERT_TRUE(write_migration_plan(conn(), kMigrationTables, account, true, id, plan));
        }
        if (*owner == account && plan.status == MigrationStatus::Complete) {
          plan.status = MigrationStatus::Cancelled;  // a rewind could otherwise reopen it beside the new one
          ASSERT_TRUE(write_migration_plan(conn(), kMigrationTables, account, true, id, plan));
        }
      }
      PoolMigrationPlan plan = gen.plan();
      ASSERT_TRUE(write_migration_plan(conn(), kMigrationTables, account, false, 0, plan));
      // The map needs the id the store gave the new row. The test deletes no migrations, so the
      // newest row is taken to be the one with the greatest id.
      model[*conn().query_value<std::int64_t>("SELECT MAX(id) FROM tesmara_harvenel_migrations")] = plan;
    } else if (op < 8) {
      auto it = std::next(model.begin(), gen.below(model.size()));
      PoolMigrationPlan plan = gen.plan();
      if (is_terminal(it->second.status)) plan.status = it->second.status;  // keep at most one live per account
      // A replace finds its row by id, so the account argument of 0 has no effect.
      ASSERT_TRUE(write_migration_plan(conn(), kMigrationTables, 0, true, it->first, plan));
      it->second = plan;
    } else {
      const std::uint32_t h = gen.height();
      ASSERT_TRUE(rewind_migrations_to_height(conn(), kMigrationTables, h));
      // Terminal copies are left alone, so the comparison below also checks that the store skips
      // such plans when it rewinds.
      for (auto& [id, plan] : model)
        if (!is_terminal(plan.status)) rewind_plan_to_height(plan, h);
    }
    for (const auto& [id, plan] : model) {
      auto back = read_migration(conn(), kMigrationTables, id);
      ASSERT_TRUE(back) << "step " << step << ": " << back.error().text();
      ASSERT_EQ(*back, plan) << "step " << step << ", migration " << id;
    }
  }
  // No child row outlives its plan's current shape.
  std::size_t expected_txs = 0;
  // Reads go by migration id and would miss rows that belong to none of these plans; a count over
  // the whole table does not.
  for (const auto& [id, plan] : model) expected_txs += plan.transactions.size();
  EXPECT_EQ(*conn().query_value<std::int64_t>("SELECT COUNT(*) FROM tesmara_harvenel_migration_transactions"),
            static_cast<std::int64_t>(expected_txs));
}

}  // namespace plan_model_test
}  // namespace dravo_client_sqlite::wallet::pool_migration
