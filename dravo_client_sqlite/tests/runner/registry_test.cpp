// The built-in migration list against the chain as released: identifiers, order, dependencies,
// descriptions and the steps that refuse to revert.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <span>

#include "migration_fixture.hpp"
#include "released_chain.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace dravo_client_sqlite::testing {
namespace registry_test {

using wallet::init::build_migration_list;
using wallet::init::MigrationError;
using wallet::init::uuid_text;

// Builds the trace text for one migration, such as `#5 761884d6-30d8-44ef-b204-0b82551c4ca1`, so
// that a failure inside a loop names the step it belongs to. The position counts from one, as in
// the released table.
std::string label(int position, const Uuid& id) {
  std::string s = "#";
  s += std::to_string(position);
  s += ' ';
  s += uuid_text(id);
  return s;
}

// Walks the built list and the released table side by side, so a step must match both in content
// and in place.
TEST(MigrationRegistry, ListIsTheReleasedChain) {
  const auto list = build_migration_list(test_network(), nullptr);
  const auto& chain = released_chain();
  // This has to stop the test, because the loop below runs to the size of the list and indexes the
  // table with the same number.
  ASSERT_EQ(list.size(), chain.size());
  std::set<Uuid> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& m = *list[i];
    const auto& want = chain[i];
    SCOPED_TRACE(label(want.position, want.id));
    EXPECT_EQ(m.id(), want.id);
    EXPECT_TRUE(seen.insert(m.id()).second) << "identifier registered twice";
    std::set<Uuid> deps, want_deps;
    // A set ignores the order in which a step names its dependencies, but it would also hide a
    // repeated one, so each insert is checked.
    for (const Uuid& d : m.dependencies()) EXPECT_TRUE(deps.insert(d).second) << "dependency listed twice";
    // Table positions start at one and vector indexes at zero: for #5, the positions 2 and 4 read
    // the rows at indexes 1 and 3.
    for (int p : want.deps) want_deps.insert(chain.at(static_cast<std::size_t>(p - 1)).id);
    EXPECT_EQ(deps, want_deps);
    if (!want.description.empty()) {
      EXPECT_EQ(m.description(), want.description);
    }
    // Holds for the freely worded steps too, whose text is not compared above.
    EXPECT_FALSE(m.description().empty());
  }
}

// Checks the order from the list alone, without the released table: dependencies come earlier, and
// a path leads from each step back to the first.
TEST(MigrationRegistry, OrderIsADependencyOrderRootedInTheFirst) {
  const auto list = build_migration_list(test_network(), nullptr);
  std::map<Uuid, std::size_t> at;
  for (std::size_t i = 0; i < list.size(); ++i) at[list[i]->id()] = i;
  std::vector<std::set<std::size_t>> reaches_root(list.size());
  std::vector<bool> rooted(list.size(), false);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto deps = list[i]->dependencies();
    if (i == 0) {
      EXPECT_TRUE(deps.empty());
      rooted[0] = true;
      continue;
    }
    EXPECT_FALSE(deps.empty()) << "#" << i + 1 << " has no dependency";
    for (const Uuid& d : deps) {
      // Stops the test on an unknown identifier, since `at[d]` below would insert it with index 0
      // and make it pass for the first migration.
      ASSERT_TRUE(at.contains(d)) << "#" << i + 1 << " depends on an unlisted " << uuid_text(d);
      EXPECT_LT(at[d], i) << "#" << i + 1 << " depends on a later migration";
      // One rooted dependency is enough. Going forward works because the flag of an earlier step
      // is already final: #4 is rooted through #3, which is rooted through #1.
      if (at[d] < i && rooted[at[d]]) rooted[i] = true;
    }
    EXPECT_TRUE(rooted[i]) << "#" << i + 1 << " does not lead back to the first migration";
  }
}

TEST(MigrationRegistry, StepsWithoutADownStepRefuseWithTheirOwnIdentifier) {
  // The positions whose down step does something (or nothing, successfully).
  const std::set<int> reversible = {2, 11, 14, 28, 29, 38, 39, 58, 60, 72, 74, 76, 77, 78, 79};
  // The database is left empty, so the refusal has to come without any wallet table to look at.
  auto conn = sql::Connection::open_in_memory();
  ASSERT_TRUE(conn.ok());
  const auto list = build_migration_list(test_network(), nullptr);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const int position = static_cast<int>(i) + 1;
    if (reversible.contains(position)) continue;
    SCOPED_TRACE(label(position, list[i]->id()));
    auto tx = conn->transaction();
    ASSERT_TRUE(tx.ok());
    auto r = list[i]->down(*tx);
    // The checks below read the error, which exists only if the call failed. A new step that can
    // be reverted fails here until its position joins the set above.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationError::Kind::CannotRevert);
    EXPECT_EQ(r.error().revert_id(), list[i]->id());
    EXPECT_EQ(r.error().text(), "Reverting migration " + uuid_text(list[i]->id()) + " is not supported");
  }
}

// Brings a fresh wallet up to each listed step, runs its down step and compares the schema before
// and after.
TEST(MigrationRegistry, DownStepsThatExistWorkRightAfterTheirUpStep) {
  for (int position : {2, 11, 14, 28, 29, 38, 39, 58, 60, 72, 74, 76, 77, 78, 79}) {
    const Uuid id = released_chain().at(static_cast<std::size_t>(position - 1)).id;
    SCOPED_TRACE(label(position, id));
    TempWalletDb w;
    w.migrate_ok({id});
    // HasFailure looks at the whole test so far, so once something has failed, the remaining
    // positions stop here after migrating.
    if (::testing::Test::HasFailure()) continue;
    const std::string before = schema_dump(w.conn());
    auto list = build_migration_list(w.db().network(), nullptr);
    auto tx = w.conn().transaction();
    ASSERT_TRUE(tx.ok());
    auto r = list.at(static_cast<std::size_t>(position - 1))->down(*tx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    // Reads the schema through the open transaction, because the down step has not been committed.
    const bool changed = schema_dump(tx->conn()) != before;
    // Three of them succeed without doing anything.
    EXPECT_EQ(changed, position != 38 && position != 39 && position != 74);
  }
}

// Covers both directions between text and bytes.
TEST(MigrationRegistry, IdentifierText) {
  EXPECT_EQ(uuid_text(wallet::init::uuid("00000000-0000-0000-0000-000000000000")), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(uuid_text(wallet::init::uuid("bc4f5e57-d600-4b6c-990f-b3538f0bfce1")), "bc4f5e57-d600-4b6c-990f-b3538f0bfce1");
  // The bytes do not read the same backwards, and no group repeats another, so a swapped byte or
  // group would show up in the text.
  const Uuid bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(uuid_text(bytes), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(wallet::init::uuid("01234567-89ab-cdef-fedc-ba9876543210"), bytes);
}

TEST(MigrationRegistry, RandomSourceFillsFromTheSystem) {
  wallet::init::RandomSource random;
  std::array<std::uint8_t, 64> a{}, b{};
  random.fill(a);
  random.fill(b);
  // 64 zero bytes, or two equal draws, do not come from a working source.
  EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
  EXPECT_NE(a, b);
  // An empty span is a valid request. There is nothing to compare afterwards; the call just has to
  // return.
  random.fill(std::span<std::uint8_t>());
}

// Pins the kind and exact wording of each error, including how a detail text is put into the
// sentence.
TEST(MigrationErrors, Texts) {
  using wallet::init::BalanceError;
  const Uuid id = wallet::init::uuid("bc4f5e57-d600-4b6c-990f-b3538f0bfce1");
  struct Case {
    MigrationError error;
    MigrationError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {MigrationError::database_not_supported("3.34.1"), MigrationError::Kind::DatabaseNotSupported,
       "The installed SQLite version 3.34.1 does not support operations required by the wallet."},
      {MigrationError::seed_required(), MigrationError::Kind::SeedRequired,
       "The wallet seed is required in order to update the database."},
      {MigrationError::seed_not_relevant(), MigrationError::Kind::SeedNotRelevant,
       "The provided seed is not relevant to any derived accounts in the database."},
      {MigrationError::corrupted_data("bad row 3"), MigrationError::Kind::CorruptedData,
       "Wallet database is corrupted: bad row 3"},
      {MigrationError::address_generation("InvalidTesmaraDiversifierIndex"), MigrationError::Kind::AddressGeneration,
       "Address generation error: InvalidTesmaraDiversifierIndex"},
      {MigrationError::db(sql::SqlError::sqlite(1, 1, "no such table: x")), MigrationError::Kind::DbError,
       "no such table: x"},
      {MigrationError::balance(BalanceError::Overflow), MigrationError::Kind::BalanceError, "Balance error: Overflow"},
      {MigrationError::balance(BalanceError::Underflow), MigrationError::Kind::BalanceError, "Balance error: Underflow"},
      {MigrationError::commitment_tree("Query(CheckpointConflict)"), MigrationError::Kind::CommitmentTree,
       "Commitment tree error: Query(CheckpointConflict)"},
      {MigrationError::cannot_revert(id), MigrationError::Kind::CannotRevert,
       "Reverting migration bc4f5e57-d600-4b6c-990f-b3538f0bfce1 is not supported"},
  };
  // Kept in a named pointer so that the check below can compare addresses: the migration error
  // must hand back this same store error, not a copy of it.
  const auto store = std::make_shared<const WalletStoreError>(WalletStoreError::account_unknown());
  const MigrationError other = MigrationError::other(store);
  EXPECT_EQ(other.kind(), MigrationError::Kind::Other);
  EXPECT_EQ(other.text(), "Unexpected violation of database business rules: " + store->text());
  EXPECT_EQ(other.store_error(), store.get());
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.text);
  }
  // An SQL error converts without naming the variant, so step code can return it directly.
  const MigrationError converted = sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows);
  EXPECT_EQ(converted.kind(), MigrationError::Kind::DbError);
  // Stops before the next line would dereference a null pointer.
  ASSERT_NE(converted.db_error(), nullptr);
  EXPECT_EQ(converted.db_error()->kind, sql::SqlError::Kind::QueryReturnedNoRows);
}

}  // namespace registry_test
}  // namespace dravo_client_sqlite::testing
