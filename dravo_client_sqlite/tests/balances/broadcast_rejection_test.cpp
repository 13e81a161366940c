// A transaction the node refused: recorded on the unmined transaction only, it frees the inputs at once
// (balances, note and output selection, the spent-nullifier watch list, their locks) and drops the refused transaction's
// own change, whatever its expiry; a transaction the node never answered keeps its inputs, and a mined
// spend of the same inputs, or the refused transaction mined after all, counts as spent.
#include <gtest/gtest.h>

#include "balance_amounts.hpp"
#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/summary/balances.hpp"
#include "dravo_client_sqlite/wallet/common/note_queries.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "wallet/transparent/balances.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"

namespace dravo_client_sqlite::testing {
namespace broadcast_rejection_test {

using dravo_client_backend::wallet::AccountBalance;
using dravo_client_backend::wallet::Balance;
using wallet::ConfirmationsPolicy;

constexpr std::uint32_t kTarget = 101;  // chain tip 100
const ConfirmationsPolicy kPolicy{3, 10, false};
constexpr const char* kReason = "transaction did not pass consensus validation: Brelm accepts only transparent and "
                                "Harvenel components";

TEST(BroadcastRejection, RefusedSpendsFreeTheirInputsAtOnce) {
  struct Case {
    const char* name;
    TxFields spender;          // the wallet's own spend of one Velmont note and one transparent output
    bool refuse = false;       // the node refused it (recorded after the spend was stored)
    bool recorded = false;     // what the recording answers
    bool mined_later = false;  // the spender is seen mined after the refusal all the same, then rewound
    bool other_mined = false;  // another transaction, mined at 96, spends the same inputs
    bool inputs_free;
    bool change_counts;  // the spender's own change note
    bool nf_watched;     // the note's nullifier is still watched by the scan
  };
  const Case cases[] = {
      {"unanswered broadcast, unexpired: held", {.expiry = 300, .observed = 99}, false, false, false, false, false, true,
       true},
      {"unanswered broadcast, never expires: held", {.expiry = 0, .observed = 99}, false, false, false, false, false,
       true, false},
      {"refused, unexpired: free at once", {.expiry = 300, .observed = 99}, true, true, false, false, true, false, true},
      {"refused, never expires: free and watched", {.expiry = 0, .observed = 99}, true, true, false, false, true, false,
       true},
      {"refused, then the inputs are spent by a mined transaction", {.expiry = 300, .observed = 99}, true, true, false,
       true, false, false, false},
      {"refused, mined all the same, then rewound", {.expiry = 300, .observed = 99}, true, true, true, false, false,
       true, true},
      {"mined spender is never marked", {.mined = 95}, true, false, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    const auto a1 = f.account(1);
    const auto addr = f.address(a1, 1);
    for (auto pool : wallet::kShieldedPools) f.shard(pool, 0, std::nullopt);
    f.scan_range(1, 1000, 10);
    f.checkpoint(ShieldedPool::Velmont, 98);
    const auto rx = f.tx(1, {.mined = 80});
    // Both inputs locked for the spend until its expiry: a refusal releases the locks too.
    wallet::LockOwner owner{};
    owner.fill(0x5e);
    const auto note = f.note(ShieldedPool::Velmont,
                             {.tx = rx, .account = a1, .value = 10'000, .lock_expiry = 300, .lock_owner = owner});
    const auto utxo = f.utxo({.tx = rx, .index = 0, .address = addr, .value = 4000, .lock_expiry = 300, .lock_owner = owner});
    const auto spender = f.tx(2, c.spender);
    f.note_spend(ShieldedPool::Velmont, note, spender);
    f.utxo_spend(utxo, spender);
    f.note(ShieldedPool::Harvenel, {.tx = spender, .account = a1, .value = 70'000, .change = true});

    if (c.refuse) {
      auto r = wallet::record_broadcast_rejection(f.conn(), f.txid(2), kReason);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.recorded);
    }
    if (c.mined_later) {
      // The scan finds it mined, and a rewind then unmines it: the network took it, so it stays a spend.
      f.block(97);
      auto mined = wallet::insert_mined_transaction(f.conn(), wallet::TxMeta{f.txid(2), 1}, 97);
      ASSERT_TRUE(mined) << mined.error().text();
      f.exec("UPDATE transactions SET block = NULL, mined_height = NULL WHERE id_tx = " + std::to_string(spender));
    }
    if (c.other_mined) {
      const auto other = f.tx(3, {.mined = 96});
      f.note_spend(ShieldedPool::Velmont, note, other);
      f.utxo_spend(utxo, other);
    }

    // The recorded refusal reads back only while the transaction is unmined.
    auto read = wallet::broadcast_rejection(f.conn(), f.txid(2));
    ASSERT_TRUE(read) << read.error().text();
    const bool shows_refused = c.recorded && !c.mined_later;
    EXPECT_EQ(*read, shows_refused ? std::optional<std::string>(kReason) : std::nullopt);

    auto map = wallet::empty_balance_map(f.conn());
    ASSERT_TRUE(map);
    ASSERT_TRUE(wallet::add_shielded_balances(f.conn(), f.network(), kTarget, 98, kPolicy, *map));
    ASSERT_TRUE(wallet::add_transparent_account_balances(f.conn(), f.network(), kTarget, kPolicy, *map));
    const auto& b = map->at(f.uuid(1));
    EXPECT_EQ(b.velmont_balance, c.inputs_free ? balance_of({.spendable = 10'000}) : Balance{});
    EXPECT_EQ(b.transparent_balance, c.inputs_free ? balance_of({.spendable = 4000}) : Balance{});
    EXPECT_EQ(b.harvenel_balance.total().value() == 70'000, c.change_counts);
    EXPECT_EQ(b.harvenel_balance.total().value() == 0, !c.change_counts);

    auto notes = wallet::list_unspent_notes(f.conn(), f.network(), f.uuid(1), kTarget,
                                            wallet::NoteSpendabilityMode::IncludeAll, 98, kPolicy, {},
                                            ShieldedPool::Velmont, std::nullopt);
    ASSERT_TRUE(notes) << notes.error().text();
    EXPECT_EQ(notes->size(), c.inputs_free ? 1u : 0u);
    const std::vector<dravo_transparent::TransparentAddress> addresses{f.taddr(1)};
    auto outputs = wallet::spendable_transparent_outputs(f.conn(), f.network(), addresses, kTarget, kPolicy,
                                                         wallet::CoinbaseFilter::All, std::nullopt);
    ASSERT_TRUE(outputs) << outputs.error().text();
    EXPECT_EQ(outputs->size(), c.inputs_free ? 1u : 0u);

    auto watched = wallet::get_nullifiers(f.conn(), ShieldedPool::Velmont, wallet::NullifierQuery::Unspent);
    ASSERT_TRUE(watched) << watched.error().text();
    EXPECT_EQ(watched->size(), c.nf_watched ? 1u : 0u);
  }
}

TEST(BroadcastRejection, UnknownTransactionIsNotMarked) {
  StoreFixture f;
  f.account(1);
  auto r = wallet::record_broadcast_rejection(f.conn(), f.txid(7), kReason);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(*r);
  auto read = wallet::broadcast_rejection(f.conn(), f.txid(7));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, std::nullopt);
}

// What a start sends again, the chain tip at 100: the wallet's own stored transactions that are unmined,
// not refused, and minable in block 101; not one built for a caller to send.
TEST(BroadcastRejection, UnsentTransactionsAreThoseStillMinable) {
  struct Case {
    const char* name;
    TxFields fields;
    bool created = true;
    bool raw = true;
    bool refused = false;
    bool listed;
    bool broadcast_by_wallet = true;
  };
  const Case cases[] = {
      {"built for the caller to send", {.expiry = 300, .observed = 99}, true, true, false, false, false},
      {"unexpired", {.expiry = 300, .observed = 99}, true, true, false, true},
      {"never expires", {.expiry = 0, .observed = 99}, true, true, false, true},
      {"expires in the next block", {.expiry = 101, .observed = 99}, true, true, false, true},
      {"expired at the tip", {.expiry = 100, .observed = 99}, true, true, false, false},
      {"mined", {.mined = 95, .expiry = 300}, true, true, false, false},
      {"refused by the node", {.expiry = 300, .observed = 99}, true, true, true, false},
      {"received, not built here", {.expiry = 300, .observed = 99}, false, true, false, false},
      {"no stored bytes", {.expiry = 300, .observed = 99}, true, false, false, false},
      {"unknown expiry", {.observed = 99}, true, true, false, false},
  };
  StoreFixture f;
  f.account(1);
  f.scan_range(1, 101, 10);
  std::vector<wallet::TxIdBytes> expected;
  std::uint8_t n = 0;
  for (const auto& c : cases) {
    const auto id = f.tx(++n, c.fields);
    if (c.created)
      f.exec("UPDATE transactions SET created = '2026-01-01T00:00:00Z', broadcast_by_wallet = " +
             std::to_string(c.broadcast_by_wallet ? 1 : 0) + " WHERE id_tx = " + std::to_string(id));
    if (c.raw) f.exec("UPDATE transactions SET raw = X'00' WHERE id_tx = " + std::to_string(id));
    if (c.refused) {
      ASSERT_TRUE(wallet::record_broadcast_rejection(f.conn(), f.txid(n), kReason));
    }
    if (c.listed) expected.push_back(f.txid(n));
  }
  auto listed = wallet::unmined_created_transactions(f.conn(), 100);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, expected);
}

}  // namespace broadcast_rejection_test
}  // namespace dravo_client_sqlite::testing
