// The balance, note-count and account reads over a real regtest wallet file: parameter checks, the
// error mapping (including a broken store), and counting notes at the counting height.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "../wallet_ops_fixture.hpp"
#include "components/database/ops/balances.hpp"
#include "platform/coin_text.hpp"

namespace kirrow_core::database::ops {
namespace database_ops_balances_test {

using Fixture = testing::WalletOpsFixture;

TEST(BalanceFormsAndPolicies, CoinsCountingHeightsAndMinconf) {
  const std::pair<std::uint64_t, const char*> coins[] = {
      {0, "0.00000000"}, {1, "0.00000001"}, {100'000'000, "1.00000000"}, {150'000'000, "1.50000000"},
      {kMaxMoneyDribs, "21000000.00000000"}};
  for (const auto& [dribs, text] : coins) EXPECT_EQ(platform::coin_text(dribs), text);

  struct Count {
    std::uint32_t reference, minconf, expected;
  };
  const Count counts[] = {{100, 1, 100},  {100, 0, 101}, {5, 10, 0}, {5, 6, 0},
                          {UINT32_MAX, 0, UINT32_MAX}, {UINT32_MAX, 1, UINT32_MAX - 1}};
  for (const auto& c : counts) EXPECT_EQ(counting_height(c.reference, c.minconf), c.expected) << c.reference;

  EXPECT_EQ(balance_policy(std::nullopt), (store::ConfirmationsPolicy{1, 1, false}));
  EXPECT_EQ(balance_policy(0), (store::ConfirmationsPolicy{1, 1, true}));
  EXPECT_EQ(balance_policy(7), (store::ConfirmationsPolicy{7, 7, false}));
}

TEST_F(Fixture, BeforeTheFirstSyncTotalsAreZeroWhileTheOtherReadsNeedASync) {
  create(1);
  auto total = total_balance(c, std::nullopt, true);
  ASSERT_TRUE(total.ok()) << total.error().message;
  EXPECT_EQ(*total, (TotalBalance{"0.00000000", "0.00000000", "0.00000000"}));
  EXPECT_EQ(balances(c, std::nullopt).error(), (RpcError{-28, "Wallet sync required"}));
  EXPECT_EQ(notes_count(c, std::nullopt, std::nullopt).error(), (RpcError{-28, "Wallet sync required"}));
  EXPECT_EQ(account_summary(c, {1, 1, false}).value(), std::nullopt);
}

TEST_F(Fixture, NoteCountParametersAreCheckedBeforeTheDatabase) {
  // Even a wallet whose scan queue is gone answers these from the parameters alone.
  exec("ALTER TABLE scan_queue RENAME TO scan_queue_gone;");
  struct Case {
    std::optional<std::uint32_t> minconf;
    std::optional<std::int64_t> as_of;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, -2, "Can not perform the query as of a negative block height"},
      {std::nullopt, std::numeric_limits<std::int64_t>::min(), "Can not perform the query as of a negative block height"},
      {std::nullopt, 0, "Can not perform the query as of the genesis block"},
      {std::nullopt, 4294967296, "`as_of_height` parameter out of range"},
      {0, 10, "Require a minimum of 1 confirmation when `asOfHeight` is provided"},
  };
  for (const auto& k : cases) {
    auto r = notes_count(c, k.minconf, k.as_of);
    ASSERT_FALSE(r.ok()) << k.message;
    EXPECT_EQ(r.error(), (RpcError{-8, k.message}));
  }
  // -1 is no height at all, so the chain height is read and the broken store answers -20.
  for (std::optional<std::int64_t> absent : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{-1}}) {
    auto r = notes_count(c, std::nullopt, absent);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, -20);
    EXPECT_NE(r.error().message.find("no such table: scan_queue"), std::string::npos) << r.error().message;
  }
  // include_watchonly is refused before the summary is read.
  EXPECT_EQ(total_balance(c, std::nullopt, false).error(),
            (RpcError{-1, "include_watchonly argument must be set to true (for now)"}));
}

TEST_F(Fixture, NotesCountPerPoolAtTheCountingHeight) {
  create(1);
  create(2);
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  const auto zeros = [](int n) { return "x'" + std::string(2 * n, '0') + "'"; };
  // Account 1: one Velmont and one Tesmara note mined at 50; account 2: one Harvenel note mined at 80.
  // A note counts from the height it was mined at; the counting height also decides whether a pending
  // spend has expired by then.
  exec("INSERT INTO transactions (txid, mined_height, min_observed_height) VALUES (x'" + std::string(64, 'd') +
       "', 50, 50), (x'" + std::string(64, 'e') + "', 80, 80);"
       "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, nf, "
       "is_change, commitment_tree_position, recipient_key_scope) VALUES (1, 0, 1, " +
       zeros(11) + ", 50000, " + zeros(32) + ", x'" + std::string(64, '1') + "', 0, 0, 0);"
       "INSERT INTO tesmara_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, "
       "nf, is_change, commitment_tree_position, recipient_key_scope) VALUES (1, 0, 1, " +
       zeros(11) + ", 60000, " + zeros(32) + ", " + zeros(32) + ", x'" + std::string(64, '2') + "', 0, 0, 0);"
       "INSERT INTO harvenel_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, "
       "nf, is_change, commitment_tree_position, recipient_key_scope, note_version) VALUES (2, 0, 2, " +
       zeros(11) + ", 70000, " + zeros(32) + ", " + zeros(32) + ", x'" + std::string(64, '3') + "', 0, 0, 0, 3);"
       // An unmined spend of the Velmont note that expires after height 60.
       "INSERT INTO transactions (txid, expiry_height, min_observed_height) VALUES (x'" + std::string(64, 'f') +
       "', 60, 95);"
       "INSERT INTO velmont_received_note_spends (velmont_received_note_id, transaction_id) VALUES (1, 3);");
  struct Case {
    std::optional<std::uint32_t> minconf;
    std::optional<std::int64_t> as_of;
    NotesCount expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {1, 1, 1}},  // counting height 100: the spend has expired
      {0, std::nullopt, {1, 1, 1}},             // 101
      {std::nullopt, 80, {1, 1, 1}},  // the Harvenel note's own height
      {std::nullopt, 79, {1, 1, 0}},
      {std::nullopt, 61, {1, 1, 0}},
      {std::nullopt, 60, {0, 1, 0}},  // the spend still counts at 60
      {std::nullopt, 50, {0, 1, 0}},
      {std::nullopt, 49, {0, 0, 0}},  // before any note was mined
      {21, std::nullopt, {1, 1, 1}},   // 80
      {40, std::nullopt, {1, 1, 0}},   // 61
      {41, std::nullopt, {0, 1, 0}},   // 60
      {500, std::nullopt, {0, 0, 0}},  // counting height 0
  };
  for (const auto& k : cases) {
    auto r = notes_count(c, k.minconf, k.as_of);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, k.expected) << k.minconf.value_or(99) << " " << k.as_of.value_or(-1);
  }
}

TEST_F(Fixture, AccountListEntriesCarryDerivationAndOptionalAddresses) {
  EXPECT_TRUE(account_list(c, std::nullopt).value().empty());
  const auto a = create(1);
  const auto b = create(2);
  auto listed = account_list(c, std::nullopt);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& entry : *listed) {
    ASSERT_TRUE(entry.addresses.has_value());  // included unless asked not to
    EXPECT_FALSE(entry.addresses->empty());
    EXPECT_EQ(entry.name, std::optional<std::string>("acct"));
    EXPECT_EQ(entry.zip32_account_index, std::optional<std::uint32_t>(0));
    ASSERT_TRUE(entry.seedfp.has_value());
    EXPECT_EQ(entry.seedfp->rfind("drp32seedfp1", 0), 0u) << *entry.seedfp;
    EXPECT_EQ(entry.account_uuid.size(), 36u);
    EXPECT_EQ(entry.account_uuid[8], '-');
  }
  const std::set<std::string> uuids{(*listed)[0].account_uuid, (*listed)[1].account_uuid};
  EXPECT_EQ(uuids, (std::set<std::string>{uuid_text(a.account.uuid), uuid_text(b.account.uuid)}));
  auto bare = account_list(c, false);
  ASSERT_TRUE(bare.ok());
  for (const auto& entry : *bare) EXPECT_FALSE(entry.addresses.has_value());

  // No account under the UUID is no entry, not a failure: the lookup and the listing say what it means.
  AccountUuid gone{};
  gone.fill(0x42);
  auto none = account_entry(c, gone, true);
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none->has_value());
  auto found = account_entry(c, a.account.uuid, false);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->account_uuid, uuid_text(a.account.uuid));
  EXPECT_FALSE((*found)->addresses.has_value());
}

// The listing and the entry read in one read transaction each: it must end with the call (another
// connection's write right after would otherwise wait out the busy time-out and fail), every call must
// see the writes made before it, and a failed read must release its transaction too.
TEST_F(Fixture, AccountReadsSeeEachWriteBeforeThemAndHoldNothingAfter) {
  const auto a = create(1);
  const auto names = [&](auto listed) {
    std::vector<std::string> out;
    if (!listed) return std::vector<std::string>{"error " + std::to_string(listed.error().code) + " " + listed.error().message};
    for (const auto& e : *listed) out.push_back(e.name.value_or("-") + ":" + std::to_string(e.addresses ? e.addresses->size() : 0));
    std::sort(out.begin(), out.end());  // the listing's order is the store's id order, not the creation order
    return out;
  };
  EXPECT_EQ(names(account_list(c, std::nullopt)), (std::vector<std::string>{"acct:1"}));
  exec("UPDATE accounts SET name = 'renamed'");
  EXPECT_EQ(names(account_list(c, std::nullopt)), (std::vector<std::string>{"renamed:1"}));
  ASSERT_TRUE(account_entry(c, a.account.uuid, true).value().has_value());
  exec("UPDATE accounts SET name = 'again'");
  EXPECT_EQ(account_entry(c, a.account.uuid, false).value()->name, std::optional<std::string>("again"));
  (void)create(2);  // a write through the same connection between two reads
  EXPECT_EQ(names(account_list(c, false)), (std::vector<std::string>{"acct:0", "again:0"}));

  exec("ALTER TABLE addresses RENAME TO addresses_away");
  const auto failed = names(account_list(c, std::nullopt));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rfind("error -20 ", 0), 0u) << failed[0];
  EXPECT_FALSE(account_entry(c, a.account.uuid, true).ok());
  exec("ALTER TABLE addresses_away RENAME TO addresses");
  EXPECT_EQ(names(account_list(c, std::nullopt)), (std::vector<std::string>{"acct:1", "again:1"}));
}

}  // namespace database_ops_balances_test
}  // namespace kirrow_core::database::ops
