// Snapshot balances over real wallet files: every unspent note lands in exactly one amount by depth, scan
// state, anchor, change flag, dust and lock; spends that still count hide notes; stored values that break
// the rules are errors; the transparent part groups outputs by account, lock and coinbase status, and a
// coinbase whose block a rewind took away is nobody's funds until that block is scanned again.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dravo_protocol/value.hpp"
#include "platform/log.hpp"
#include "balance_amounts.hpp"
#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/summary/balances.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "wallet/transparent/balances.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"

namespace dravo_client_sqlite::testing {
namespace balances_test {

using dravo_client_backend::wallet::AccountBalance;
using dravo_client_backend::wallet::Balance;
using wallet::BalanceMap;
using wallet::ConfirmationsPolicy;

// The balance functions get this target height, one above the tip. In the cases below a
// transaction has kTarget minus its mined height confirmations, so 98 gives 3, 95 gives 6 and 91
// gives 10. Expiry and lock heights are compared with the same number.
constexpr std::uint32_t kTarget = 101;  // chain tip 100
// Three confirmations are needed for trusted value and ten for untrusted value; the last flag
// leaves zero-confirmation shielding off. Heights such as 98, 99, 91 and 95 in the tables are
// picked around these two limits, so changing a number here moves the expected results.
const ConfirmationsPolicy kPolicy{3, 10, false};

enum class Bucket { Spendable, Locked, PendingSpendability, PendingConfirmation, Uneconomic, Nowhere };

// Works only for a balance fed by a single note of nonzero value: each amount is compared with the
// whole note value, so a note that was divided between amounts matches none of them and fails the
// test. The empty balance is tested first, since Nowhere is a valid expectation and not a failure.
Bucket bucket_of(const Balance& b, std::uint64_t value) {
  if (b == Balance{}) return Bucket::Nowhere;
  if (b.spendable_value().value() == value) return Bucket::Spendable;
  if (b.locked_value().value() == value) return Bucket::Locked;
  if (b.pending_spendability_value().value() == value) return Bucket::PendingSpendability;
  if (b.pending_confirmation_value().value() == value) return Bucket::PendingConfirmation;
  if (b.uneconomic_value().value() == value) return Bucket::Uneconomic;
  ADD_FAILURE() << "value split across amounts";
  return Bucket::Nowhere;
}

// The defaults describe a note that is spendable: 5000 is above the dust limit, mined at 90 gives
// 11 confirmations, and the shard is scanned with an anchor present. A case therefore names only
// the fields that move the note elsewhere, and changing a default affects every case that leaves
// it out.
struct NoteCase {
  const char* name;
  std::int64_t value = 5000;
  bool change = false;
  std::optional<std::uint32_t> mined = 90;
  // Zero means the transaction never expires. Any other height below kTarget has expired, so an
  // unmined transaction with 50 is gone at target 101 while one with 200 still counts.
  std::optional<std::uint32_t> expiry = std::nullopt;
  // The lock holds while its height is at or above the target: 101 holds and 100 has lapsed. Dust
  // is decided before the lock, which is why a locked note of 1000 is still expected as
  // uneconomic.
  std::optional<std::uint32_t> lock = std::nullopt;
  // A stabilized note skips both the anchor and the depth rule: the case mined at 100 has one
  // confirmation, fewer than the policy asks for, and is still expected as spendable.
  bool stabilized = false;
  std::int64_t shard_priority = 10;  // the scan range over shard 0
  bool anchor = true;                // a checkpoint at 98 (target - trusted)
  std::int64_t position = 5;         // 70000 lies in a shard without a row
  std::optional<std::int64_t> tx_index = std::nullopt;  // 0: a coinbase
  Bucket expected = Bucket::Spendable;
};

TEST(SnapshotBalances, ConfirmationTable) {
  using B = Bucket;
  // The cases sit in pairs on both sides of a limit: 1000 and 1001 for dust, 101 and 100 for the
  // lock, 98 and 99 for trusted depth. With the shard still being scanned, change at 98 already
  // has its 3 confirmations and lands in pending confirmation, whereas change at 99 has only 2 and
  // stays in pending spendability.
  const NoteCase cases[] = {
      {.name = "deep external note", .expected = B::Spendable},
      {.name = "external note short of untrusted", .mined = 95, .expected = B::PendingConfirmation},
      {.name = "young change", .change = true, .mined = 99, .expected = B::PendingSpendability},
      {.name = "change with trusted confirmations", .change = true, .mined = 98, .expected = B::Spendable},
      {.name = "exactly 1000 is dust", .value = 1000, .expected = B::Uneconomic},
      {.name = "1001 is not dust", .value = 1001, .expected = B::Spendable},
      {.name = "locked dust stays dust", .value = 1000, .lock = 500, .expected = B::Uneconomic},
      {.name = "lock at the target height holds", .lock = kTarget, .expected = B::Locked},
      {.name = "lock below the target height lapsed", .lock = kTarget - 1, .expected = B::Spendable},
      {.name = "no anchor blocks a scanned note", .anchor = false, .expected = B::PendingConfirmation},
      {.name = "no anchor, young change", .change = true, .mined = 99, .anchor = false, .expected = B::PendingSpendability},
      {.name = "stabilized witness needs no anchor", .mined = 100, .stabilized = true, .anchor = false,
       .expected = B::Spendable},
      {.name = "shard being scanned, change at target - trusted", .change = true, .mined = 98, .shard_priority = 20,
       .expected = B::PendingConfirmation},
      {.name = "shard being scanned, change one block later", .change = true, .mined = 99, .shard_priority = 20,
       .expected = B::PendingSpendability},
      {.name = "ignored shard counts as scanned", .shard_priority = 0, .expected = B::Spendable},
      {.name = "no shard row is blocked", .position = 70000, .expected = B::PendingConfirmation},
      {.name = "unmined change of an unexpired tx", .change = true, .mined = std::nullopt, .expiry = 0,
       .expected = B::PendingSpendability},
      {.name = "unmined received note", .mined = std::nullopt, .expiry = 200, .expected = B::PendingConfirmation},
      {.name = "unmined tx that expired", .mined = std::nullopt, .expiry = 50, .expected = B::Nowhere},
      {.name = "coinbase note", .tx_index = 0, .expected = B::Spendable},
      // Its block left the best chain: a coinbase can be mined by no other block, so it is nobody's note.
      {.name = "unmined coinbase note", .mined = std::nullopt, .expiry = 0, .tx_index = 0, .expected = B::Nowhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case keeps the rows of one case out of the sums of the next.
    StoreFixture f;
    const auto account = f.account(1);
    f.shard(ShieldedPool::Velmont, 0, std::nullopt);
    f.scan_range(1, 1000, c.shard_priority);
    if (c.anchor) f.checkpoint(ShieldedPool::Velmont, 98);
    // An unmined transaction gets 40 as its observed height, so it is known to the wallet though
    // it has no block. A mined one is observed at its mined height.
    const auto tx =
        f.tx(1, {.mined = c.mined, .expiry = c.expiry, .observed = c.mined ? c.mined : 40, .tx_index = c.tx_index});
    // Change notes are given key scope 1 and other notes scope 0, so the change flag and the scope
    // agree in this table. ShieldingInputsDecideInternalNotes sets them apart.
    f.note(ShieldedPool::Velmont, {.tx = tx, .account = account, .value = c.value, .change = c.change,
                                   .scope = c.change ? 1 : 0,
                                   .position = c.position, .stabilized = c.stabilized, .lock_expiry = c.lock});
    // The anchor passed in has to match the checkpoint written above, because the function takes
    // the height from its caller. With no anchor, scanned notes that are not stabilized are
    // expected as not spendable.
    auto anchor = c.anchor ? std::optional<std::uint32_t>(98) : std::nullopt;
    auto map = wallet::empty_balance_map(f.conn());
    ASSERT_TRUE(map) << map.error().text();
    auto r = wallet::add_shielded_balances(f.conn(), f.network(), kTarget, anchor, kPolicy, *map);
    ASSERT_TRUE(r) << r.error().text();
    const auto& b = map->at(f.uuid(1));
    EXPECT_EQ(bucket_of(b.velmont_balance, static_cast<std::uint64_t>(c.value)), c.expected);
    // The two other pools must stay at zero, which catches a note that is counted under the wrong
    // pool or under more than one.
    EXPECT_EQ(b.tesmara_balance, Balance{});
    EXPECT_EQ(b.harvenel_balance, Balance{});
  }
}

// Account 1 gets four notes of different values, so each sum shows which notes were counted. In
// Velmont only the 10000 note remains: its spender expired at 50, below target 101, while the
// 40000 note was spent by a mined transaction. Harvenel's 30000 is hidden by a spender that can
// still be mined until 300.
TEST(SnapshotBalances, SpendsPoolsAndAccounts) {
  StoreFixture f;
  const auto a1 = f.account(1);
  f.account(2);  // no funds: present with zeros
  for (auto pool : wallet::kShieldedPools) f.shard(pool, 0, std::nullopt);
  f.scan_range(1, 1000, 10);
  // Only Velmont gets a checkpoint here, yet the Tesmara note is expected as spendable as well:
  // what matters for these sums is the anchor height of 98 handed to add_shielded_balances.
  f.checkpoint(ShieldedPool::Velmont, 98);
  const auto rx = f.tx(1, {.mined = 80});
  const auto v = f.note(ShieldedPool::Velmont, {.tx = rx, .account = a1, .value = 10'000});
  f.note(ShieldedPool::Tesmara, {.tx = rx, .account = a1, .value = 20'000});
  const auto h = f.note(ShieldedPool::Harvenel, {.tx = rx, .account = a1, .value = 30'000});
  const auto v2 = f.note(ShieldedPool::Velmont, {.tx = rx, .account = a1, .value = 40'000});
  // Spent by an unmined tx that expired: counted again. Spent by an unmined unexpired tx: hidden.
  f.note_spend(ShieldedPool::Velmont, v, f.tx(2, {.expiry = 50, .observed = 40}));
  f.note_spend(ShieldedPool::Harvenel, h, f.tx(3, {.expiry = 300, .observed = 99}));
  // Spent by a mined tx: hidden.
  f.note_spend(ShieldedPool::Velmont, v2, f.tx(4, {.mined = 95}));

  auto map = wallet::empty_balance_map(f.conn());
  ASSERT_TRUE(map);
  ASSERT_TRUE(wallet::add_shielded_balances(f.conn(), f.network(), kTarget, 98, kPolicy, *map));
  // Both accounts must be in the map before any money is added, because empty_balance_map lists
  // the accounts of the store and not just those that own notes.
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(f.uuid(1)).velmont_balance, (balance_of({.spendable = 10'000})));
  EXPECT_EQ(map->at(f.uuid(1)).tesmara_balance, (balance_of({.spendable = 20'000})));
  EXPECT_EQ(map->at(f.uuid(1)).harvenel_balance, Balance{});
  EXPECT_EQ(map->at(f.uuid(2)), AccountBalance{});
}

// The names of the spans that close, in order.
class SpanCloses : public platform::log::Subscriber {
 public:
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord&) override {}
  bool wants_span_close() const override { return true; }
  // The name is copied into an owned string, so the list can be read after the span has gone.
  // Recording happens at the close, so a span nested in another one appears before it.
  void on_span_closed(const platform::log::SpanContext& span) override { names.emplace_back(span.name); }
  std::vector<std::string> names;
};

// Uses the log spans as a record of which queries ran. The store holds no notes at all, so the
// readiness question is expected once for each pool whatever the pool contains, and not once for
// each note.
TEST(SnapshotBalances, AnchorReadinessIsAskedOncePerPoolInPoolOrder) {
  StoreFixture f;
  f.account(1);
  for (auto pool : wallet::kShieldedPools) f.shard(pool, 0, std::nullopt);
  f.scan_range(1, 1000, 10);
  // The filter and the subscriber belong to the whole process. The old filter text is kept so that
  // the end of the test can put it back, and trace level is set so that the detailed spans are
  // emitted.
  const std::string old_filter = platform::log::filter_text();
  ASSERT_TRUE(platform::log::set_filter("trace"));
  auto closes = std::make_shared<SpanCloses>();
  platform::log::set_subscriber(closes);
  // The second round passes no anchor. There is then nothing to ask readiness for, so just the
  // three pool spans may appear, in the same pool order.
  for (const std::optional<std::uint32_t> anchor : {std::optional<std::uint32_t>(98), std::optional<std::uint32_t>()}) {
    closes->names.clear();
    auto map = wallet::empty_balance_map(f.conn());
    ASSERT_TRUE(map);
    ASSERT_TRUE(wallet::add_shielded_balances(f.conn(), f.network(), kTarget, anchor, kPolicy, *map));
    const std::vector<std::string> expected =
        anchor ? std::vector<std::string>{"is_any_spendable", "tesmara_balances", "is_any_spendable",
                                          "harvenel_balances", "is_any_spendable", "velmont_balances"}
               : std::vector<std::string>{"tesmara_balances", "harvenel_balances", "velmont_balances"};
    EXPECT_EQ(closes->names, expected);
  }
  platform::log::set_subscriber(nullptr);
  (void)platform::log::set_filter(old_filter);
}

TEST(SnapshotBalances, ShieldingInputsDecideInternalNotes) {
  // An internal note of a shielding tx mined at 99: the funding outputs' depth decides. The same
  // account's funding tx mined at 97 (trusted) makes it spendable; another account's spent output adds
  // no height and makes the trust false.
  struct Case {
    // The funding transaction at 97 has 4 confirmations, enough for the trusted limit of 3 but not
    // for the untrusted 10. The shielding transaction at 99 has only 2, so a spendable result
    // proves that the depth was taken from the funding outputs and not from the note's own block.
    const char* name;
    bool funding_trusted;
    bool other_account_input;
    BalanceAmounts expected;
  };
  const Case cases[] = {
      {"trusted funding at target - trusted", true, false, {.spendable = 9000}},
      {"untrusted funding needs untrusted depth", false, false, {.pending_confirmation = 9000}},
      {"a foreign input spoils the trust", true, true, {.pending_confirmation = 9000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    const auto a1 = f.account(1);
    const auto a2 = f.account(2);
    f.shard(ShieldedPool::Velmont, 0, std::nullopt);
    f.scan_range(1, 1000, 10);
    f.checkpoint(ShieldedPool::Velmont, 98);
    const auto funding = f.tx(1, {.mined = 97, .trust = c.funding_trusted ? 1 : 0});
    const auto u1 = f.utxo({.tx = funding, .index = 0, .address = f.address(a1, 1), .value = 5000});
    const auto shielding = f.tx(2, {.mined = 99});
    f.utxo_spend(u1, shielding);
    if (c.other_account_input) {
      // The foreign output comes from the same trusted funding transaction, so its height and
      // trust equal those of the first input. The owner is the one difference, and it alone must
      // turn the result into pending confirmation.
      const auto u2 = f.utxo({.tx = funding, .index = 1, .address = f.address(a2, 2), .value = 5000});
      f.utxo_spend(u2, shielding);
    }
    // The change flag is left false while the scope is 1, so the note has to be recognised as
    // internal by its key scope.
    f.note(ShieldedPool::Velmont, {.tx = shielding, .account = a1, .value = 9000, .change = false, .scope = 1});
    auto map = wallet::empty_balance_map(f.conn());
    ASSERT_TRUE(map);
    ASSERT_TRUE(wallet::add_shielded_balances(f.conn(), f.network(), kTarget, 98, kPolicy, *map));
    EXPECT_EQ(map->at(f.uuid(1)).velmont_balance, balance_of(c.expected));
  }
}

TEST(SnapshotBalances, CorruptRowsAndOverflow) {
  struct Case {
    const char* name;
    const char* corrupt;
    std::string expected;
  };
  // Each statement damages one stored column after valid rows were written, and the exact error
  // text is checked. The amounts cover both ends of the allowed range, with -5 below it and
  // 2100000000000001 one above the cap; both give the same message.
  const Case cases[] = {
      {"negative value", "UPDATE velmont_received_notes SET value = -5",
       "Data DB is corrupted: Negative received note value: -5"},
      {"value above the money cap", "UPDATE velmont_received_notes SET value = 2100000000000001",
       "Data DB is corrupted: Negative received note value: 2100000000000001"},
      {"unknown priority code", "UPDATE scan_queue SET priority = 15",
       "Data DB is corrupted: Priority code 15 not recognized."},
      {"unknown key scope", "UPDATE velmont_received_notes SET recipient_key_scope = 7",
       "Data DB is corrupted: Invalid key scope code: 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    const auto a = f.account(1);
    f.shard(ShieldedPool::Velmont, 0, std::nullopt);
    f.scan_range(1, 1000, 10);
    f.note(ShieldedPool::Velmont, {.tx = f.tx(1, {.mined = 50}), .account = a, .value = 7000});
    f.exec(c.corrupt);
    auto map = wallet::empty_balance_map(f.conn());
    ASSERT_TRUE(map);
    auto r = wallet::add_shielded_balances(f.conn(), f.network(), kTarget, 98, kPolicy, *map);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::CorruptedData);
    EXPECT_EQ(r.error().text(), c.expected);
  }
  // Two notes that each fit but together pass the money cap.
  StoreFixture f;
  const auto a = f.account(1);
  f.shard(ShieldedPool::Velmont, 0, std::nullopt);
  f.scan_range(1, 1000, 10);
  const auto tx = f.tx(1, {.mined = 50});
  f.note(ShieldedPool::Velmont, {.tx = tx, .account = a, .value = 2'000'000'000'000'000});
  // The notes lie in different pools, so each pool's sum is valid: 2.0e15 and 0.2e15 against a cap
  // of 2.1e15. Only the account total of 2.2e15 is too large, which is a BalanceError and not
  // CorruptedData, since no single row is wrong.
  f.note(ShieldedPool::Tesmara, {.tx = tx, .account = a, .value = 200'000'000'000'000});
  auto map = wallet::empty_balance_map(f.conn());
  ASSERT_TRUE(map);
  auto r = wallet::add_shielded_balances(f.conn(), f.network(), kTarget, 98, kPolicy, *map);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::BalanceError);
}

// The account's total is checked after every addition, across the shielded and the transparent part;
// uneconomic value stands outside it.
TEST(SnapshotBalances, AccountTotalCapsEveryPart) {
  constexpr std::int64_t kMax = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);
  struct Case {
    const char* name;
    std::int64_t note;                  // a spendable Velmont note
    std::vector<std::int64_t> outputs;  // confirmed transparent outputs of one group
    bool ok;
    // Checked on failure too, because an error does not roll the map back. A caller that gets an
    // error must not treat the map as unchanged.
    BalanceAmounts transparent;         // what the map holds afterwards
  };
  // In the third case the outputs form a group of 1200 on top of kMax - 1000, which ends 200 over
  // the cap after the group was added. In the fourth the group itself sums to kMax + 1, so it
  // fails before anything reaches the map and the transparent part stays zero.
  const Case cases[] = {
      {"a full account takes uneconomic value", kMax, {1000}, true, {.uneconomic = 1000}},
      {"a full account refuses a counted output; the addition stays", kMax, {1001}, false, {.spendable = 1001}},
      {"shielded and transparent together pass the cap", kMax - 1000, {600, 600}, false, {.spendable = 1200}},
      {"one group summing past the cap", 2000, {kMax, 1}, false, {}},
      {"exactly at the cap", kMax - 1200, {600, 600}, true, {.spendable = 1200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    const auto a = f.account(1);
    const auto addr = f.address(a, 1);
    f.shard(ShieldedPool::Velmont, 0, std::nullopt);
    f.scan_range(1, 1000, 10);
    // Index 3 in the block makes this an ordinary transaction; index 0 would mark a coinbase and
    // move the outputs to coinbase_balance. At height 50 it has 51 confirmations, so depth plays
    // no part in these cases.
    const auto tx = f.tx(1, {.mined = 50, .tx_index = 3});
    f.note(ShieldedPool::Velmont, {.tx = tx, .account = a, .value = c.note});
    for (std::uint32_t i = 0; i < c.outputs.size(); ++i)
      f.utxo({.tx = tx, .index = i, .address = addr, .value = c.outputs[i]});
    auto map = wallet::empty_balance_map(f.conn());
    ASSERT_TRUE(map);
    // The shielded part goes in first, so the transparent call starts from an account that is
    // already nearly full. The note's amount must survive a failure of that second call.
    ASSERT_TRUE(wallet::add_shielded_balances(f.conn(), f.network(), kTarget, 98, kPolicy, *map));
    auto r = wallet::add_transparent_account_balances(f.conn(), f.network(), kTarget, kPolicy, *map);
    ASSERT_EQ(r.ok(), c.ok) << (r ? "" : r.error().text());
    if (!c.ok) {
      EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::BalanceError);
      EXPECT_EQ(r.error().text(), "Balance error: Amount addition resulted in a value outside the valid range.");
    }
    const auto& b = map->at(f.uuid(1));
    EXPECT_EQ(b.velmont_balance, balance_of({.spendable = static_cast<std::uint64_t>(c.note)}));
    EXPECT_EQ(b.transparent_balance, balance_of(c.transparent));
  }
}

// --- transparent ---

struct TransparentFixture : StoreFixture {
  // The order of the two members matters: addr is initialised from a1, and both call into the
  // StoreFixture base, which is built before them.
  std::int64_t a1 = account(1);
  std::int64_t addr = address(a1, 1);
};

TEST(TransparentBalances, GroupsByLockAndCoinbase) {
  TransparentFixture f;
  const auto tx = f.tx(1, {.mined = 50, .tx_index = 3});
  // Two outputs under one lock form one group of 1200: locked, not dust.
  f.utxo({.tx = tx, .index = 0, .address = f.addr, .value = 600, .lock_expiry = 200});
  f.utxo({.tx = tx, .index = 1, .address = f.addr, .value = 600, .lock_expiry = 200});
  // Two with different lock heights are two dust groups (one lapsed).
  f.utxo({.tx = tx, .index = 2, .address = f.addr, .value = 600, .lock_expiry = 300});
  // This lapsed lock is at 100 and the next one at 99, so the outputs stay in separate groups
  // although neither is locked any more. Merged they would make 5600 spendable; kept apart, the
  // 600 is dust.
  f.utxo({.tx = tx, .index = 3, .address = f.addr, .value = 600, .lock_expiry = kTarget - 1});
  // A lapsed lock on a larger output: spendable.
  f.utxo({.tx = tx, .index = 4, .address = f.addr, .value = 5000, .lock_expiry = kTarget - 2});
  // A lock expiring at the target height still holds.
  f.utxo({.tx = tx, .index = 5, .address = f.addr, .value = 3000, .lock_expiry = kTarget});
  // Coinbase outputs at 99 and 100 confirmations.
  f.utxo({.tx = f.tx(2, {.mined = kTarget - 99, .tx_index = 0}), .index = 0, .address = f.addr, .value = 7000});
  // A coinbase matures at 100 confirmations: mined at 1 it has exactly 100 and is spendable, mined
  // at 2 it has 99 and is pending.
  f.utxo({.tx = f.tx(3, {.mined = kTarget - 100, .tx_index = 0}), .index = 0, .address = f.addr, .value = 8000});
  BalanceMap map;
  auto r = wallet::add_transparent_account_balances(f.conn(), f.network(), kTarget, kPolicy, map);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(map.size(), 1u);  // the missing account was added
  const auto& b = map.at(f.uuid(1));
  // Locked is the 1200 group plus the 3000 held at the target height. Uneconomic is the two single
  // groups of 600, each under the dust limit on its own.
  EXPECT_EQ(b.transparent_balance, (balance_of({.spendable = 5000, .locked = 4200, .uneconomic = 1200})));
  EXPECT_EQ(b.coinbase_balance, (balance_of({.spendable = 8000, .pending_confirmation = 7000})));
}

TEST(TransparentBalances, PendingSideAndZeroConf) {
  struct Case {
    const char* name;
    ConfirmationsPolicy policy;
    TxFields tx;
    BalanceAmounts expected;
  };
  // An expiry equal to the target still counts as unexpired and one below it does not, so 101 is
  // pending and 100 vanishes. Mined at 91 gives exactly the 10 untrusted confirmations. The flag
  // for zero confirmations lifts the depth rule for mined outputs as well: at 100 there is 1
  // confirmation, yet the output is spendable.
  const Case cases[] = {
      {"mined, short of untrusted", kPolicy, {.mined = 95}, {.pending_confirmation = 4000}},
      {"unmined, unexpired", kPolicy, {.expiry = kTarget, .observed = 99}, {.pending_confirmation = 4000}},
      {"unmined, never expires", kPolicy, {.expiry = 0, .observed = 99}, {.pending_confirmation = 4000}},
      {"unmined, expired", kPolicy, {.expiry = kTarget - 1, .observed = 90}, {}},
      {"deep enough", kPolicy, {.mined = 91}, {.spendable = 4000}},
      // With zero confirmations allowed the unmined output counts once, as spendable.
      {"zero-conf unmined counted once", {3, 10, true}, {.expiry = 0, .observed = 99}, {.spendable = 4000}},
      {"zero-conf mined yesterday", {3, 10, true}, {.mined = 100}, {.spendable = 4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransparentFixture f;
    f.utxo({.tx = f.tx(1, c.tx), .index = 0, .address = f.addr, .value = 4000});
    BalanceMap map;
    map[f.uuid(9)] = {};  // an account without outputs is left untouched
    auto r = wallet::add_transparent_account_balances(f.conn(), f.network(), kTarget, c.policy, map);
    ASSERT_TRUE(r) << r.error().text();
    // Indexing with brackets is needed here: the expired case may add no entry for account 1, and
    // a missing entry then reads as an empty balance, which is what that case expects.
    EXPECT_EQ(map[f.uuid(1)].transparent_balance, balance_of(c.expected));
    EXPECT_EQ(map[f.uuid(9)], AccountBalance{});
  }
}

TEST(TransparentBalances, SpentAndNegativeSums) {
  TransparentFixture f;
  const auto tx = f.tx(1, {.mined = 50});
  const auto u = f.utxo({.tx = tx, .index = 0, .address = f.addr, .value = 4000});
  f.utxo({.tx = tx, .index = 1, .address = f.addr, .value = 6000});
  f.utxo_spend(u, f.tx(2, {.mined = 60}));
  BalanceMap map;
  ASSERT_TRUE(wallet::add_transparent_account_balances(f.conn(), f.network(), kTarget, kPolicy, map));
  EXPECT_EQ(map[f.uuid(1)].transparent_balance, (balance_of({.spendable = 6000})));

  // The damaged row is the unspent one; the spent output at index 0 is left out of the sum and
  // could not trigger the error. The value is the only member of its group, so the message shows
  // -7000 itself.
  f.exec("UPDATE transparent_received_outputs SET value_drib = -7000 WHERE output_index = 1");
  BalanceMap map2;
  auto r = wallet::add_transparent_account_balances(f.conn(), f.network(), kTarget, kPolicy, map2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Data DB is corrupted: Negative UTXO value -7000");
}

// A mature coinbase output at 50 and an ordinary payment mined in the same block; the store is rewound
// to 40 (its block left the best chain) and block 50 is then scanned again. While unmined the coinbase is
// in no balance and selectable by no filter or outpoint look-up, at zero confirmations as at one; the
// unmined payment, by contrast, still counts as the unmined payment it is.
TEST(TransparentBalances, CoinbaseOfABlockThatLeftTheChain) {
  // With 200 as the target, block 50 is 150 deep, past the 100 a coinbase needs. Maturity
  // therefore cannot explain a missing coinbase in any stage.
  constexpr std::uint32_t kAt = 50, kTip = 200;
  const ConfirmationsPolicy zero_conf{3, 10, true}, one_conf{1, 1, false};
  TransparentFixture f;
  // Expiry 0 keeps both transactions unexpired after the rewind. If they could expire, the
  // coinbase would vanish for that reason and the test would prove nothing about coinbases.
  f.utxo({.tx = f.tx(1, {.mined = kAt, .expiry = 0, .tx_index = 0}), .index = 0, .address = f.addr, .value = 8000});
  f.utxo({.tx = f.tx(2, {.mined = kAt, .expiry = 0, .tx_index = 2}), .index = 0, .address = f.addr, .value = 4000});
  const auto taddr = f.taddr(1);
  const dravo_transparent::OutPoint coinbase{f.txid(1), 0};

  enum class Stage { Mined, Rewound, Rescanned };
  // Runs the same checks on the same store in each stage, so Rescanned has to give back exactly
  // what Mined gave. Balances, selection and the outpoint look-up are checked together because
  // they must agree on whether the coinbase exists.
  auto check = [&](Stage stage) {
    const bool mined = stage != Stage::Rewound;
    for (const auto& [conf, policy] : {std::pair{"minconf 0", zero_conf}, std::pair{"minconf 1", one_conf}}) {
      SCOPED_TRACE(std::string(conf) + (mined ? ", mined" : ", rewound"));
      BalanceMap map;
      auto r = wallet::add_transparent_account_balances(f.conn(), f.network(), kTip, policy, map);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(map[f.uuid(1)].coinbase_balance, mined ? balance_of({.spendable = 8000}) : Balance{});
      // Once rewound, the payment is spendable only where zero confirmations are allowed and is
      // pending under the other policy. It never disappears, unlike the coinbase.
      const Balance payment = mined || policy.allow_zero_conf_shielding ? balance_of({.spendable = 4000})
                                                                         : balance_of({.pending_confirmation = 4000});
      EXPECT_EQ(map[f.uuid(1)].transparent_balance, payment);

      using wallet::CoinbaseFilter;
      for (const auto filter : {CoinbaseFilter::All, CoinbaseFilter::CoinbaseOnly, CoinbaseFilter::NonCoinbaseOnly}) {
        SCOPED_TRACE(static_cast<int>(filter));
        auto outs = wallet::spendable_transparent_outputs(f.conn(), f.network(), std::vector{taddr}, kTip, policy, filter,
                                                          std::nullopt);
        ASSERT_TRUE(outs) << outs.error().text();
        std::vector<std::uint64_t> values;
        for (const auto& o : *outs) values.push_back(o.value);
        // Both lists are sorted, so the test does not depend on the order in which outputs are
        // returned.
        std::ranges::sort(values);
        std::vector<std::uint64_t> want;
        const bool payment_selectable = mined || policy.allow_zero_conf_shielding;
        if (payment_selectable && filter != CoinbaseFilter::CoinbaseOnly) want.push_back(4000);
        if (mined && filter != CoinbaseFilter::NonCoinbaseOnly) want.push_back(8000);
        std::ranges::sort(want);
        EXPECT_EQ(values, want);
      }
    }
    // An unmined coinbase is an empty result and not an error, so success is asserted first and
    // presence afterwards.
    auto found = wallet::get_transparent_utxo(f.conn(), f.network(), coinbase, kTip);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->has_value(), mined);
  };

  check(Stage::Mined);
  // Both transactions lie above 40 and lose their mined height, but their stored outputs must
  // remain, since the last stage expects the amounts back without inserting any output again.
  auto rewound = wallet::truncate_to_height(f.conn(), f.network(), 40, 40);
  ASSERT_TRUE(rewound) << rewound.error().text();
  check(Stage::Rewound);
  // Scanned again at its height, as the block's first transaction.
  f.block(kAt);
  // The same transaction ids return with their old positions, 0 for the coinbase and 2 for the
  // payment, so the existing rows become mined again and each keeps its kind.
  for (const auto& [n, index] : {std::pair<std::uint8_t, std::uint16_t>{1, 0}, {2, 2}}) {
    auto again = wallet::insert_mined_transaction(f.conn(), wallet::TxMeta{f.txid(n), index}, kAt);
    ASSERT_TRUE(again) << again.error().text();
  }
  check(Stage::Rescanned);
}

}  // namespace balances_test
}  // namespace dravo_client_sqlite::testing
