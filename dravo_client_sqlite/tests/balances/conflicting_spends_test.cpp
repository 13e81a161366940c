// Two transactions spending one input: of the two, at most one counts anywhere (balances, note and output
// selection, the listing's failed flag). One mined below the target beats any unmined one; of two
// unmined ones the earlier stored wins unless it is refused or expired; what a dropped transaction pays
// is spent by nothing that counts. And a transaction the node says it no longer holds counts as refused
// until the node shows it again.
#include <gtest/gtest.h>

#include "balance_amounts.hpp"
#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/summary/balances.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "wallet/transparent/balances.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"

namespace dravo_client_sqlite::testing {
namespace conflicting_spends_test {

using dravo_client_backend::wallet::AccountBalance;
using dravo_client_backend::wallet::Balance;
using wallet::ConfirmationsPolicy;

constexpr std::uint32_t kTarget = 101;  // chain tip 100
const ConfirmationsPolicy kPolicy{3, 10, false};

struct Counted {
  Balance velmont_balance, transparent_balance;
  std::uint64_t change = 0;  // Harvenel: the spenders' change notes
  std::size_t notes = 0, outputs = 0;
};

Counted counted(StoreFixture& f) {
  Counted c;
  auto map = wallet::empty_balance_map(f.conn());
  EXPECT_TRUE(map);
  EXPECT_TRUE(wallet::add_shielded_balances(f.conn(), f.network(), kTarget, 98, kPolicy, *map));
  EXPECT_TRUE(wallet::add_transparent_account_balances(f.conn(), f.network(), kTarget, kPolicy, *map));
  const auto& b = map->at(f.uuid(1));
  c.velmont_balance = b.velmont_balance;
  c.transparent_balance = b.transparent_balance;
  c.change = b.harvenel_balance.total().value();
  auto notes = wallet::list_unspent_notes(f.conn(), f.network(), f.uuid(1), kTarget,
                                          wallet::NoteSpendabilityMode::IncludeAll, 98, kPolicy, {},
                                          ShieldedPool::Velmont, std::nullopt);
  EXPECT_TRUE(notes) << notes.error().text();
  if (notes) c.notes = notes->size();
  const std::vector<dravo_transparent::TransparentAddress> addresses{f.taddr(1)};
  auto outputs = wallet::spendable_transparent_outputs(f.conn(), f.network(), addresses, kTarget, kPolicy,
                                                       wallet::CoinbaseFilter::All, std::nullopt);
  EXPECT_TRUE(outputs) << outputs.error().text();
  if (outputs) c.outputs = outputs->size();
  return c;
}

// A received note and transparent output, both spent by X (txid 2, stored first, change 70,000) and by Y
// (txid 3, change 50,000); optionally Z (txid 4, change 30,000) spends X's change.
struct Conflict {
  const char* name;
  TxFields x, y;
  bool x_refused = false;
  bool z = false;
  std::uint64_t change;  // the change that counts
  bool inputs_free;
  std::optional<const char*> x_failure, y_failure, z_failure;
};

TEST(ConflictingSpends, OnlyOneOfTwoSpendsOfAnInputCounts) {
  const auto conflict = std::optional<const char*>(wallet::kConflictFailure.data());
  const Conflict cases[] = {
      {"two unmined: the earlier stored counts", {.expiry = 300, .observed = 99}, {.expiry = 300, .observed = 99},
       false, false, 70'000, false, std::nullopt, conflict, std::nullopt},
      {"the later one mined: the earlier is dead", {.expiry = 300, .observed = 99}, {.mined = 96}, false, false, 50'000,
       false, conflict, std::nullopt, std::nullopt},
      {"the earlier one mined", {.mined = 96}, {.expiry = 300, .observed = 99}, false, false, 70'000, false,
       std::nullopt, conflict, std::nullopt},
      {"the earlier refused: the later counts", {.expiry = 300, .observed = 99}, {.expiry = 300, .observed = 99}, true,
       false, 50'000, false, "refused", std::nullopt, std::nullopt},
      {"the earlier expired: the later counts", {.expiry = 100, .observed = 80}, {.expiry = 300, .observed = 99}, false,
       false, 50'000, false, std::nullopt, std::nullopt, std::nullopt},
      {"both expired: the inputs are free", {.expiry = 100, .observed = 80}, {.expiry = 99, .observed = 80}, false,
       false, 0, true, std::nullopt, std::nullopt, std::nullopt},
      {"a spend of the dead one's change is dead too", {.expiry = 300, .observed = 99}, {.mined = 96}, false, true,
       50'000, false, conflict, std::nullopt, conflict},
      {"a spend of the live one's change counts", {.expiry = 300, .observed = 99}, {.expiry = 300, .observed = 99},
       false, true, 30'000, false, std::nullopt, conflict, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    const auto a1 = f.account(1);
    const auto addr = f.address(a1, 1);
    for (auto pool : wallet::kShieldedPools) f.shard(pool, 0, std::nullopt);
    f.scan_range(1, 101, 10);
    f.checkpoint(ShieldedPool::Velmont, 98);
    const auto rx = f.tx(1, {.mined = 80});
    const auto note = f.note(ShieldedPool::Velmont, {.tx = rx, .account = a1, .value = 10'000});
    const auto utxo = f.utxo({.tx = rx, .index = 0, .address = addr, .value = 4000});
    const auto x = f.tx(2, c.x);
    const auto y = f.tx(3, c.y);
    for (const auto t : {x, y}) {
      f.note_spend(ShieldedPool::Velmont, note, t);
      f.utxo_spend(utxo, t);
    }
    const auto x_change = f.note(ShieldedPool::Harvenel, {.tx = x, .account = a1, .value = 70'000, .change = true});
    f.note(ShieldedPool::Harvenel, {.tx = y, .account = a1, .value = 50'000, .change = true});
    if (c.z) {
      const auto z = f.tx(4, {.expiry = 300, .observed = 99});
      f.note_spend(ShieldedPool::Harvenel, x_change, z);
      f.note(ShieldedPool::Harvenel, {.tx = z, .account = a1, .value = 30'000, .change = true});
    }
    if (c.x_refused) {
      ASSERT_TRUE(wallet::record_broadcast_rejection(f.conn(), f.txid(2), "refused"));
    }

    const auto seen = counted(f);
    EXPECT_EQ(seen.change, c.change);
    EXPECT_EQ(seen.velmont_balance, c.inputs_free ? balance_of({.spendable = 10'000}) : Balance{});
    EXPECT_EQ(seen.transparent_balance, c.inputs_free ? balance_of({.spendable = 4000}) : Balance{});
    EXPECT_EQ(seen.notes, c.inputs_free ? 1u : 0u);
    EXPECT_EQ(seen.outputs, c.inputs_free ? 1u : 0u);

    std::vector<std::pair<std::uint8_t, std::optional<const char*>>> failures{{2, c.x_failure}, {3, c.y_failure}};
    if (c.z) failures.emplace_back(4, c.z_failure);
    for (const auto& [n, expected] : failures) {
      auto failure = wallet::transaction_failure(f.conn(), f.txid(n));
      ASSERT_TRUE(failure) << failure.error().text();
      EXPECT_EQ(*failure, expected ? std::optional<std::string>(*expected) : std::nullopt) << "txid " << int(n);
    }
  }
}

// The node asked about an unmined spend it does not hold: one the wallet merely saw frees its inputs and drops
// its change; the wallet's own, which the running wallet hands to the node again, keeps holding them. Seen
// waiting in the mempool, either counts again.
TEST(ConflictingSpends, ATransactionTheNodeNoLongerHoldsCountsAsRefusedUnlessTheWalletSendsItAgain) {
  using S = wallet::TransactionStatus;
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "the wallet's own send" : "a transaction the wallet saw");
    StoreFixture f;
    const auto a1 = f.account(1);
    const auto addr = f.address(a1, 1);
    for (auto pool : wallet::kShieldedPools) f.shard(pool, 0, std::nullopt);
    f.scan_range(1, 101, 10);
    f.checkpoint(ShieldedPool::Velmont, 98);
    const auto rx = f.tx(1, {.mined = 80});
    const auto note = f.note(ShieldedPool::Velmont, {.tx = rx, .account = a1, .value = 10'000});
    const auto utxo = f.utxo({.tx = rx, .index = 0, .address = addr, .value = 4000});
    const auto spender = f.tx(2, {.expiry = 300, .observed = 99});
    if (own)
      f.exec("UPDATE transactions SET created = '2026-01-01T00:00:00Z', raw = X'00', broadcast_by_wallet = 1 "
             "WHERE id_tx = " + std::to_string(spender));
    f.note_spend(ShieldedPool::Velmont, note, spender);
    f.utxo_spend(utxo, spender);
    f.note(ShieldedPool::Harvenel, {.tx = spender, .account = a1, .value = 70'000, .change = true});
    ASSERT_TRUE(wallet::queue_status_request(f.conn(), f.txid(2)));

    const auto answer = [&](S status) {
      auto r = wallet::record_transaction_status(f.conn(), f.network(), {}, f.txid(2), status);
      ASSERT_TRUE(r) << r.error().text();
    };
    const auto expect_held = [&](bool held) {
      const auto seen = counted(f);
      EXPECT_EQ(seen.change, held ? 70'000u : 0u);
      EXPECT_EQ(seen.velmont_balance, held ? Balance{} : balance_of({.spendable = 10'000}));
      EXPECT_EQ(seen.notes, held ? 0u : 1u);
      EXPECT_EQ(seen.outputs, held ? 0u : 1u);
      auto failure = wallet::transaction_failure(f.conn(), f.txid(2));
      ASSERT_TRUE(failure) << failure.error().text();
      EXPECT_EQ(*failure, held ? std::nullopt : std::optional<std::string>(wallet::kNotKnownToNode));
      // The wallet's own is sent again while it is unmined: the node may take it once more.
      auto unsent = wallet::unmined_created_transactions(f.conn(), 100);
      ASSERT_TRUE(unsent) << unsent.error().text();
      EXPECT_EQ(unsent->size(), own ? 1u : 0u);
    };
    {
      SCOPED_TRACE("waiting in the mempool");
      answer({S::Kind::NotInMainChain, 0});
      expect_held(true);
    }
    {
      SCOPED_TRACE("no longer held by the node");
      answer({S::Kind::TxidNotRecognized, 0});
      expect_held(own);
      // Still asked about: it may come back.
      auto pending = wallet::pending_data_requests(f.conn(), f.network());
      ASSERT_TRUE(pending) << pending.error().text();
      EXPECT_EQ(pending->size(), 1u);
    }
    {
      SCOPED_TRACE("back in the mempool");
      answer({S::Kind::NotInMainChain, 0});
      expect_held(true);
    }
  }
}

}  // namespace conflicting_spends_test
}  // namespace dravo_client_sqlite::testing
