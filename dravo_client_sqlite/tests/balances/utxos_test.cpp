// Spendable transparent outputs over real wallet files: the eligibility rules clause by clause, the
// ordering, unlocking-size estimates of imported scripts, the account selection net of the fee with its
// row cap, the outpoint lookup, the stored-value checks and the anchor check.
#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"

namespace dravo_client_sqlite::testing {
namespace utxos_test {

using wallet::CoinbaseFilter;
using wallet::ConfirmationsPolicy;
using wallet::NoteLockContext;

// Builds a small wallet database for a test or a single table row and checks which unspent
// transparent outputs the wallet's queries hand back at a target height of 100. UtxoFixture
// supplies one account with one address and forwards to the query by address, and SelectionFixture
// extends it with the selection by account. Transactions are stored first, because outputs and
// spend links are built from what that call returns, and the query under test then reads the rows
// back. The outpoint lookup and the anchor check call the wallet functions directly.
constexpr std::uint32_t kTarget = 100;
// The 10 is the confirmation count that decides the table below: confirmations are the target
// minus the mined height, so an output mined at 90 has 100 - 90 = 10 and passes, while one mined
// at 91 has 9 and does not.
const ConfirmationsPolicy kPolicy{3, 10, false};
const ConfirmationsPolicy kZeroConf{3, 10, true};

// The members initialize in declaration order after the base, so the database is ready before the
// account is stored and a1 is set before addr1 uses it. Swapping the two members would read a1
// uninitialized.
struct UtxoFixture : StoreFixture {
  std::int64_t a1 = account(1);
  std::int64_t addr1 = address(a1, 1);
  StoreResult<std::vector<wallet::SpendableTransparentOutput>> spendable(
      std::vector<dravo_transparent::TransparentAddress> addrs, const ConfirmationsPolicy& policy = kPolicy,
      CoinbaseFilter filter = CoinbaseFilter::All, std::optional<NoteLockContext> locks = std::nullopt) {
    return wallet::spendable_transparent_outputs(conn(), network(), addrs, kTarget, policy, filter, locks);
  }
};

TEST(SpendableTransparentOutputs, EligibilityTable) {
  wallet::LockOwner owner{};
  owner.fill(0x33);
  struct Case {
    const char* name;
    ConfirmationsPolicy policy;
    CoinbaseFilter filter;
    std::optional<NoteLockContext> locks;
    std::function<void(UtxoFixture&)> setup;  // stores one output of 5000 at addr1 unless it says otherwise
    bool returned;
  };
  // The closures run later, after this call's parameters are gone, so tx and extra are captured by
  // value.
  auto one = [](TxFields tx, UtxoFields extra = {}) {
    return [tx, extra](UtxoFixture& f) {
      // The captures are const inside the lambda, so the transaction and address are filled in on
      // a copy.
      UtxoFields s = extra;
      s.tx = f.tx(1, tx);
      s.address = f.addr1;
      // A value of zero means unset and becomes 5000, so a case built with this helper cannot
      // store an output of zero.
      s.value = s.value ? s.value : 5000;
      f.utxo(s);
    };
  };
  // Each case moves one condition to its edge and keeps the rest satisfied; mined = 50, for
  // example, gives 50 confirmations where 10 are needed. Coinbase is recognized by transaction
  // index 0, and an unset index counts as not coinbase. Expiry and lock heights are both inclusive
  // at the target: 100 still holds and 99 has lapsed, while an expiry of 0 never lapses. An unset
  // expiry is not taken as 0, so that output stays out even with zero-conf allowed.
  const Case cases[] = {
      {"1000 dribs is dust", kPolicy, CoinbaseFilter::All, {}, one({.mined = 50}, {.value = 1000}), false},
      {"1001 dribs is returned", kPolicy, CoinbaseFilter::All, {}, one({.mined = 50}, {.value = 1001}), true},
      {"mined at target - untrusted", kPolicy, CoinbaseFilter::All, {}, one({.mined = 90}), true},
      {"one confirmation short", kPolicy, CoinbaseFilter::All, {}, one({.mined = 91}), false},
      {"unmined without zero-conf", kPolicy, CoinbaseFilter::All, {}, one({.expiry = 0, .observed = 99}), false},
      {"zero-conf, never expires", kZeroConf, CoinbaseFilter::All, {}, one({.expiry = 0, .observed = 99}), true},
      {"zero-conf, expires at the target", kZeroConf, CoinbaseFilter::All, {}, one({.expiry = kTarget, .observed = 99}), true},
      {"zero-conf, expired", kZeroConf, CoinbaseFilter::All, {}, one({.expiry = kTarget - 1, .observed = 90}), false},
      {"zero-conf, unknown expiry", kZeroConf, CoinbaseFilter::All, {}, one({.observed = 99}), false},
      {"coinbase at 100 confirmations", kPolicy, CoinbaseFilter::All, {}, one({.mined = kTarget - 100, .tx_index = 0}), true},
      {"coinbase at 99 confirmations", kPolicy, CoinbaseFilter::All, {}, one({.mined = kTarget - 99, .tx_index = 0}), false},
      {"coinbase-only skips unknown tx index", kPolicy, CoinbaseFilter::CoinbaseOnly, {}, one({.mined = 50}), false},
      {"coinbase-only keeps coinbase", kPolicy, CoinbaseFilter::CoinbaseOnly, {}, one({.mined = 0, .tx_index = 0}), true},
      {"non-coinbase-only keeps unknown tx index", kPolicy, CoinbaseFilter::NonCoinbaseOnly, {}, one({.mined = 50}), true},
      {"non-coinbase-only skips coinbase", kPolicy, CoinbaseFilter::NonCoinbaseOnly, {}, one({.mined = 0, .tx_index = 0}), false},
      {"no lock filter ignores locks", kPolicy, CoinbaseFilter::All, {}, one({.mined = 50}, {.lock_expiry = 100000}), true},
      {"lock at the target height holds", kPolicy, CoinbaseFilter::All, NoteLockContext{},
       one({.mined = 50}, {.lock_expiry = kTarget}), false},
      {"lock one below the target lapsed", kPolicy, CoinbaseFilter::All, NoteLockContext{},
       one({.mined = 50}, {.lock_expiry = kTarget - 1}), true},
      {"lock of an overridable owner", kPolicy, CoinbaseFilter::All,
       NoteLockContext{NoteLockContext::Ordering::UnlockedFirst, {owner}},
       one({.mined = 50}, {.lock_expiry = 500, .lock_owner = owner}), true},
      {"spent by a mined tx", kPolicy, CoinbaseFilter::All, {},
       [](UtxoFixture& f) {
         f.utxo_spend(f.utxo({.tx = f.tx(1, {.mined = 50}), .address = f.addr1, .value = 5000}), f.tx(2, {.mined = 60}));
       },
       false},
      {"spent by an unmined tx that expired", kPolicy, CoinbaseFilter::All, {},
       [](UtxoFixture& f) {
         // The spender's expiry height 80 is below the target 100, so it can no longer be mined
         // and its claim on the output lapses.
         f.utxo_spend(f.utxo({.tx = f.tx(1, {.mined = 50}), .address = f.addr1, .value = 5000}),
                      f.tx(2, {.expiry = 80, .observed = 70}));
       },
       true},
      {"spent by an unmined unexpired tx", kPolicy, CoinbaseFilter::All, {},
       [](UtxoFixture& f) {
         // With an expiry of 200 the spender may still be mined, so the output stays reserved for
         // it.
         f.utxo_spend(f.utxo({.tx = f.tx(1, {.mined = 50}), .address = f.addr1, .value = 5000}),
                      f.tx(2, {.expiry = 200, .observed = 99}));
       },
       false},
  };
  for (const auto& c : cases) {
    // A new database for each case keeps the count at zero or one; with a shared one, outputs of
    // earlier cases would be counted too.
    UtxoFixture f;
    c.setup(f);
    auto r = f.spendable({f.taddr(1)}, c.policy, c.filter, c.locks);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->size(), c.returned ? 1u : 0u) << c.name;
  }
}

TEST(SpendableTransparentOutputs, EphemeralOutputsWaitForTheirChain) {
  // An output at an ephemeral address whose creating tx spends the same account's funds is withheld until
  // it was seen unspent above that tx's expiry height.
  for (auto [observed, returned] : {std::pair<std::optional<std::uint32_t>, bool>{std::nullopt, false},
                                    {60, false},
                                    {61, true}}) {
    UtxoFixture f;
    // Scope 2 is what makes this address ephemeral; the fixture's addr1 is left at the default
    // scope.
    const auto eph = f.address(f.a1, 5, 2);
    const auto funding = f.utxo({.tx = f.tx(1, {.mined = 40}), .address = f.addr1, .value = 9000});
    // Mined at 50, the transaction has ample confirmations at the target, so only the rule on
    // ephemeral outputs can hold its output back.
    const auto creating = f.tx(2, {.mined = 50, .expiry = 60});
    // This link is what makes the creating transaction a spender of the account's own funds, which
    // the withholding rule depends on.
    f.utxo_spend(funding, creating);
    // The observation must lie strictly above the expiry height 60: seen unspent at 60 is still
    // withheld, at 61 it is returned.
    f.utxo({.tx = creating, .index = 0, .address = eph, .value = 8000, .max_observed_unspent = observed});
    auto r = f.spendable({f.taddr(5)});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->size(), returned ? 1u : 0u) << "observed unspent at " << observed.value_or(0);
  }
}

TEST(SpendableTransparentOutputs, ImportedAddressesAndEstimates) {
  UtxoFixture f;
  const std::vector<std::uint8_t> key(33, 0x02);
  std::vector<std::uint8_t> key2(33, 0x03);
  // 1-of-2 multisignature redeem script: OP_1 <key> <key> OP_2 OP_CHECKMULTISIG.
  std::vector<std::uint8_t> redeem = {0x51, 33};
  redeem.insert(redeem.end(), key.begin(), key.end());
  redeem.push_back(33);
  redeem.insert(redeem.end(), key2.begin(), key2.end());
  redeem.push_back(0x52);
  redeem.push_back(0xae);
  // A scope of -1 stores an address with no derivation scope, as for imported keys. The three
  // differ in what is known for spending them: a public key, a redeem script, or nothing.
  const auto with_pubkey = f.address(f.a1, 10, -1, key, std::nullopt);
  const auto with_script = f.address(f.a1, 11, -1, std::nullopt, redeem);
  const auto bare = f.address(f.a1, 12, -1);
  const auto tx = f.tx(1, {.mined = 50});
  // The output index records which kind of address was paid, and the loop below tells the results
  // apart by it.
  f.utxo({.tx = tx, .index = 0, .address = with_pubkey, .value = 5000});
  f.utxo({.tx = tx, .index = 1, .address = with_script, .value = 5000});
  f.utxo({.tx = tx, .index = 2, .address = bare, .value = 5000});
  auto r = f.spendable({f.taddr(10), f.taddr(11), f.taddr(12)});
  ASSERT_TRUE(r) << r.error().text();
  // The output at the bare address is left out, since neither a key nor a script is stored for it.
  ASSERT_EQ(r->size(), 2u);
  for (const auto& u : *r) {
    EXPECT_FALSE(u.key_scope.has_value());
    // Index 0 pays the address with a known public key, which gets no size estimate. The other
    // result has to be the script address, because the output at index 2 would fail the size
    // check.
    if (u.outpoint.index == 0) {
      EXPECT_FALSE(u.estimated_unlocking_script_size.has_value());
    } else {
      // OP_0, one 73-byte signature push, and the 71-byte redeem script pushed.
      EXPECT_EQ(u.estimated_unlocking_script_size, std::optional<std::uint64_t>(1 + 74 + 72));
    }
  }
}

TEST(SpendableTransparentOutputs, OrderAndEmptyList) {
  UtxoFixture f;
  const auto addr2 = f.address(f.a1, 2);
  const auto tx = f.tx(1, {.mined = 50});
  // Indexes go in as 3, 1, 2 over two addresses, and the query names the second address first, so
  // neither insertion order nor argument order would happen to match the sorted result.
  f.utxo({.tx = tx, .index = 3, .address = f.addr1, .value = 5000});
  f.utxo({.tx = tx, .index = 1, .address = addr2, .value = 5000});
  f.utxo({.tx = tx, .index = 2, .address = f.addr1, .value = 5000});
  auto r = f.spendable({f.taddr(2), f.taddr(1)});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& u : *r)
    got.emplace_back(dravo_transparent::encode_transparent_address(u.recipient, f.network()), u.outpoint.index);
  // The expected order is the result itself, sorted by encoded address and then index. That cannot
  // reveal a missing row, which is why the count is checked separately.
  auto expected = got;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 3u);
  // No addresses: nothing, without touching the database.
  f.exec("DROP VIEW v_received_output_spends; DROP TABLE transparent_received_output_spends");
  auto empty = f.spendable({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SpendableTransparentOutputs, StoredValuesThatBreakTheRules) {
  struct Case {
    const char* corrupt;
    std::string text;
  };
  // Both rows fail the whole read with an error instead of being skipped. The second script begins
  // with OP_RETURN, so it has no address to pay.
  const Case cases[] = {
      {"UPDATE transparent_received_outputs SET value_drib = 2100000000000001",
       "Data DB is corrupted: Invalid UTXO value: 2100000000000001"},
      {"UPDATE transparent_received_outputs SET script = x'6a0101'",
       "Data DB is corrupted: Txout script_pubkey value did not correspond to a P2PKH or P2SH address"},
  };
  for (const auto& c : cases) {
    UtxoFixture f;
    f.utxo({.tx = f.tx(1, {.mined = 50}), .address = f.addr1, .value = 5000});
    // Direct SQL puts in a value that the reader must reject; the wallet holds a single output, so
    // the UPDATE needs no WHERE clause.
    f.exec(c.corrupt);
    EXPECT_EQ(outcome(f.spendable({f.taddr(1)})), c.text);
  }
}

struct SelectionFixture : UtxoFixture {
  StoreResult<std::vector<wallet::StoredTransparentUtxo>> select(
      wallet::TransparentSelectionTarget target, std::size_t max = 1333,
      std::optional<std::vector<dravo_transparent::TransparentAddress>> allow = std::nullopt,
      std::vector<dravo_transparent::OutPoint> exclude = {}) {
    // uuid(1) names the account the base fixture created with account(1). An absent allow list
    // leaves the addresses unrestricted, while an empty one permits none.
    return wallet::select_spendable_transparent_outputs(conn(), network(), uuid(1), kTarget, kPolicy,
                                                        CoinbaseFilter::All, allow, target, max, std::nullopt, exclude);
  }
};

std::vector<std::uint64_t> values_of(const StoreResult<std::vector<wallet::StoredTransparentUtxo>>& r) {
  if (!r) {
    // A failed selection is recorded here, because the empty vector returned next would otherwise
    // satisfy a case that expects no outputs.
    ADD_FAILURE() << r.error().text();
    return {};
  }
  std::vector<std::uint64_t> v;
  for (const auto& u : *r) v.push_back(u.value);
  return v;
}

TEST(TransparentSelection, LargestFirstUntilTheTargetNetOfFee) {
  SelectionFixture f;
  const auto tx = f.tx(1, {.mined = 50});
  // Index order differs from value order, so a selection that followed the index would give the
  // wrong sequence.
  f.utxo({.tx = tx, .index = 0, .address = f.addr1, .value = 3000});
  f.utxo({.tx = tx, .index = 1, .address = f.addr1, .value = 10000});
  f.utxo({.tx = tx, .index = 2, .address = f.addr1, .value = 5000});
  f.utxo({.tx = tx, .index = 3, .address = f.addr1, .value = 1000});  // dust
  struct Case {
    wallet::TransparentSelectionTarget target;
    std::vector<std::uint64_t> expected;
  };
  // The fee stays 2000 up to two inputs: 10000 - 2000 and 15000 - 2000 against the target.
  const Case cases[] = {
      {std::uint64_t{0}, {}},
      {std::uint64_t{8000}, {10000}},
      {std::uint64_t{8001}, {10000, 5000}},
      {std::uint64_t{13000}, {10000, 5000}},
      {std::uint64_t{13001}, {10000, 5000, 3000}},
      {wallet::TransparentSelectionAll{}, {10000, 5000, 3000}},
  };
  // Traced for 8001: 10000 - 2000 = 8000 is one short, so 5000 is added and 15000 - 2000 = 13000
  // covers it. A target of 13001 is one beyond that and pulls in the third output. A target of
  // zero selects nothing.
  for (const auto& c : cases) EXPECT_EQ(values_of(f.select(c.target)), c.expected);
  EXPECT_EQ(values_of(f.select(wallet::TransparentSelectionAll{}, 2)), (std::vector<std::uint64_t>{10000, 5000}));
  // The vector type is spelled out because a bare {} would produce an absent optional, which means
  // no restriction, the opposite of an empty list.
  EXPECT_EQ(values_of(f.select(wallet::TransparentSelectionAll{}, 1333, std::vector<dravo_transparent::TransparentAddress>{})),
            (std::vector<std::uint64_t>{}));
  EXPECT_EQ(values_of(f.select(wallet::TransparentSelectionAll{}, 1333, std::vector{f.taddr(1)})),
            (std::vector<std::uint64_t>{10000, 5000, 3000}));
}

// Outputs other sends are spending are passed over: the selection goes on to the next largest, and they
// count neither towards the target nor towards the row cap.
TEST(TransparentSelection, ExcludedOutputsArePassedOver) {
  SelectionFixture f;
  const auto tx = f.tx(1, {.mined = 50});
  f.utxo({.tx = tx, .index = 0, .address = f.addr1, .value = 3000});
  f.utxo({.tx = tx, .index = 1, .address = f.addr1, .value = 10000});
  f.utxo({.tx = tx, .index = 2, .address = f.addr1, .value = 5000});
  auto all = f.select(wallet::TransparentSelectionAll{});
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 3u);
  // Outpoints are taken from a first selection, so the exclusions match exactly what the store
  // reports.
  const auto largest = all->front().outpoint;
  ASSERT_EQ(largest.index, 1u);
  struct Case {
    wallet::TransparentSelectionTarget target;
    std::size_t max;
    std::vector<dravo_transparent::OutPoint> exclude;
    std::vector<std::uint64_t> expected;
  };
  // Without the 10000 output, a target of 3000 is met exactly by 5000 - 2000. For 8000 the
  // remaining two net 8000 - 2000 = 6000, and the selection returns them without an error. With a
  // cap of 1 the result is still 5000; had the excluded row used up the cap, it would be empty.
  const Case cases[] = {
      {std::uint64_t{3000}, 1333, {largest}, {5000}},
      {std::uint64_t{8000}, 1333, {largest}, {5000, 3000}},  // all that is left, short of the target
      {wallet::TransparentSelectionAll{}, 1, {largest}, {5000}},
      {wallet::TransparentSelectionAll{}, 1333, {largest, (*all)[1].outpoint, (*all)[2].outpoint}, {}},
      {std::uint64_t{8000}, 1333, {}, {10000}},
  };
  for (const auto& c : cases) EXPECT_EQ(values_of(f.select(c.target, c.max, std::nullopt, c.exclude)), c.expected);
}

TEST(TransparentSelection, EqualValuesByIndexAndTheRowCap) {
  SelectionFixture f;
  const auto tx = f.tx(1, {.mined = 50});
  // One transaction around the 1400 inserts spares SQLite a commit for each of them.
  f.exec("BEGIN");
  for (std::uint32_t i = 0; i < 1400; ++i)
    f.utxo({.tx = tx, .index = i, .address = f.addr1, .value = 2000 + (i < 1350 ? 0 : i)});
  f.exec("COMMIT");
  auto r = f.select(wallet::TransparentSelectionAll{});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 1333u);
  // The 50 larger ones first (largest first), then equal values in ascending index.
  EXPECT_EQ(r->front().outpoint.index, 1399u);
  // Positions 0 to 49 hold indexes 1399 down to 1350, worth 3399 down to 3350, so the outputs of
  // 2000 start at position 50 with index 0.
  EXPECT_EQ((*r)[50].outpoint.index, 0u);
  EXPECT_EQ((*r)[51].outpoint.index, 1u);
  // The last position is 1332, and 1332 - 50 = 1282. The cap leaves out indexes 1283 to 1349,
  // which are 67 rows of the 1400.
  EXPECT_EQ(r->back().outpoint.index, 1282u);
}

TEST(TransparentUtxoLookup, SpentOutputsOnlyWithoutATargetAndTheFunder) {
  UtxoFixture f;
  const auto a2 = f.account(2);
  const auto other = f.address(a2, 2);
  // The creating tx spends 7000 of account 2 and 3000 of account 1: account 2 funded it.
  const auto prior = f.tx(1, {.mined = 30});
  const auto in1 = f.utxo({.tx = prior, .index = 0, .address = f.addr1, .value = 3000});
  const auto in2 = f.utxo({.tx = prior, .index = 1, .address = other, .value = 7000});
  const auto creating = f.tx(2, {.mined = 40});
  f.utxo_spend(in1, creating);
  f.utxo_spend(in2, creating);
  // The output belongs to account 1 although account 2 paid most of it, so the funding account
  // cannot simply be copied from the receiving address.
  const auto out = f.utxo({.tx = creating, .index = 0, .address = f.addr1, .value = 9000});
  const dravo_transparent::OutPoint op{f.txid(2), 0};
  auto found = wallet::get_transparent_utxo(f.conn(), f.network(), op, kTarget);
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->value, 9000u);
  EXPECT_EQ((*found)->funding_account, std::optional(f.uuid(2)));
  EXPECT_EQ((*found)->key_scope, std::optional<std::uint32_t>(0));
  EXPECT_EQ((*found)->mined_height, std::optional<std::uint32_t>(40));

  // Once a mined transaction spends the output, a lookup with a target height no longer finds it,
  // while one without a target still does.
  f.utxo_spend(out, f.tx(3, {.mined = 60}));
  auto spent = wallet::get_transparent_utxo(f.conn(), f.network(), op, kTarget);
  ASSERT_TRUE(spent);
  EXPECT_FALSE(spent->has_value());
  auto any = wallet::get_transparent_utxo(f.conn(), f.network(), op, std::nullopt);
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->has_value());
  // An unknown outpoint is a successful lookup with no value, not an error.
  auto missing = wallet::get_transparent_utxo(f.conn(), f.network(), {f.txid(9), 0}, std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST(AnchorInUnscannedRange, ShardSpanAndRangeStart) {
  struct Case {
    const char* name;
    std::uint32_t range_start;
    std::int64_t priority;
    std::uint32_t anchor;
    bool expected;
  };
  // Shard 0 ends at 500; shard 1 is open. An unscanned range from `range_start` to 2000.
  const Case cases[] = {
      {"scanned ranges only", 1, 10, 800, false},
      {"unscanned range in the anchor's shard", 600, 30, 800, true},
      {"range starting above the anchor", 900, 30, 800, false},
      {"range in the open shard, anchor in the closed one", 600, 30, 400, false},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    f.account(1);
    f.shard(ShieldedPool::Tesmara, 0, 500);
    f.shard(ShieldedPool::Tesmara, 1, std::nullopt);
    // Fills the heights below the tested range with scanned ones, priority 10. When the range
    // starts at 1 there is nothing to fill, and 1 to 1 would be an empty range.
    if (c.range_start > 1) f.scan_range(1, c.range_start, 10);
    f.scan_range(c.range_start, 2000, c.priority);
    auto r = wallet::anchor_in_unscanned_range(f.conn(), c.anchor, "tesmara");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

}  // namespace utxos_test
}  // namespace dravo_client_sqlite::testing
