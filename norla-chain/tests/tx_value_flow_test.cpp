/*
 * Checks how value moves through single transactions, blocks, miner claims and address totals.
 * Transactions are assembled as plain data, the coinbases by coinbase_at, and then converted,
 * while a map of spent outputs supplies the input values. The sign depends on the level: a
 * transaction's balance is positive when value leaves a pool, a block's change is positive when
 * the pool grows. Outputs of 150 therefore give a coinbase a balance of -150, while a coinbase
 * paying 700 changes its block's transparent pool by +700.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_chain_test_support/amount_support.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;
using namespace norla_chain::value_balance;
using parameters::Network;
using parameters::NetworkUpgrade;
using tx_fixtures::Rng;

using chain_test::nn;
// Dereferences without a check, so v must lie within plus or minus MAX_MONEY.
Amount<NegativeAllowed> na(std::int64_t v) { return *Amount<NegativeAllowed>::from_i64(v); }

// Builds a version 4 coinbase that pays the given amounts. The height lives in the input script,
// which is where the block tests get it from, as their blocks have a null header. Seeding the
// generator from the height keeps the output scripts reproducible.
TransactionData coinbase_at(std::uint32_t height, std::vector<std::uint64_t> outputs) {
  Rng r(height + 1);
  TransactionData d;
  d.version = TxVersion::v4();
  d.transparent_bundle = TransparentBundle{};
  TxIn in;
  in.prevout = RawOutPoint{Bytes32{}, 0xFFFFFFFF};
  // Height 0 is valid with the genesis script alone, so it cannot go through the ordinary height
  // push.
  if (height == 0) {
    auto g = transparent::genesis_coinbase_script();
    in.script_sig.assign(g.begin(), g.end());
  } else {
    in.script_sig = transparent::push_value_bytes(height);
    // A small height such as 5 is the single byte 0x55, and a one-byte coinbase script is refused
    // as too short. The extra byte brings it to the minimum of two.
    in.script_sig.push_back(0x00);
  }
  d.transparent_bundle->vin.push_back(in);
  for (auto v : outputs) d.transparent_bundle->vout.push_back(tx_fixtures::txout(r, v));
  return d;
}

using tx_fixtures::shared;

TEST(TxValueFlow, TransactionValueBalance) {
  Rng r(1);
  TransactionData d;
  d.version = TxVersion::v4();
  d.transparent_bundle = TransparentBundle{{tx_fixtures::txin(r, 10)}, {tx_fixtures::txout(r, 7)}};
  const auto tx = Transaction::from_data(d);
  UtxoMap utxos;
  const auto& prev = d.transparent_bundle->vin[0].prevout;
  // The input carries no amount of its own. Its value of 10 comes from this entry, which must be
  // keyed by the outpoint the fixture generated; 10 in less 7 out leaves 3.
  utxos[transparent::OutPoint{Hash{prev.hash}, prev.index}] =
      transparent::Utxo{transparent::Output{nn(10), transparent::Script{}}, 1, false};
  auto v = transaction_value_balance(tx, utxos);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, ValueBalance<NegativeAllowed>::from_transparent(na(3)));
  EXPECT_EQ(*v->remaining_value(), nn(3));

  // A coinbase's inputs count as zero.
  auto cb = transaction_value_balance(Transaction::from_data(coinbase_at(5, {100, 50})), UtxoMap{});
  EXPECT_EQ(cb->transparent(), na(-150));

  // Every shielded pool lands in its own field; Mulvec is vpub_new - vpub_old.
  auto v6 = tx_fixtures::v6(r);
  // Dropping the transparent part removes the inputs that would need a lookup, so an empty map is
  // enough.
  v6.transparent_bundle.reset();
  auto b6 = transaction_value_balance(Transaction::from_data(v6), UtxoMap{});
  EXPECT_EQ(b6->velmont(), na(10));
  EXPECT_EQ(b6->tesmara(), na(-5000));
  EXPECT_EQ(b6->harvenel(), na(42));
  auto v4 = tx_fixtures::v4(r);
  v4.transparent_bundle.reset();
  // 30 - 100 = -70: more value enters the Mulvec pool than leaves it.
  v4.mulvec_bundle->joinsplits[0].vpub_old = 100;
  v4.mulvec_bundle->joinsplits[0].vpub_new = 30;
  EXPECT_EQ(mulvec_value_balance(Transaction::from_data(v4))->value(), -70);
  v4.mulvec_bundle->joinsplits = {tx_fixtures::joinsplit(r, true), tx_fixtures::joinsplit(r, true)};
  // Both joinsplits are in range on their own, but MAX_MONEY + 1 is not. The sum must be reported
  // as a constraint error that names the pool and the value.
  v4.mulvec_bundle->joinsplits[0].vpub_new = MAX_MONEY;
  v4.mulvec_bundle->joinsplits[0].vpub_old = 0;
  v4.mulvec_bundle->joinsplits[1].vpub_new = 1;
  v4.mulvec_bundle->joinsplits[1].vpub_old = 0;
  auto over = mulvec_value_balance(Transaction::from_data(v4));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().debug(), "Mulvec(Constraint { value: 2100000000000001, range: -2100000000000000..=2100000000000000 })");
}

TEST(TxValueFlow, BlockChangeGenesisAndDeferred) {
  const Network main = Network::mainnet();
  // The genesis output of 1000 must add nothing to the chain's transparent pool.
  block::Block genesis{nullptr, {shared(coinbase_at(0, {1000}))}};
  auto g = block_chain_value_change(genesis, UtxoMap{}, nn(0), main, ValueBalance<NonNegative>{});
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->change.transparent(), na(0));
  EXPECT_FALSE(g->fee_accounting);

  block::Block b{nullptr, {shared(coinbase_at(100, {700}))}};
  // The 25 passed in lands in the deferred pool and leaves the transparent change at 700. The
  // coinbase is the sole transaction, so there are no fees.
  auto c = block_chain_value_change(b, UtxoMap{}, nn(25), main, ValueBalance<NonNegative>{});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->change.transparent(), na(700));
  EXPECT_EQ(c->change.deferred(), na(25));
  EXPECT_EQ(c->change.nsm(), na(0));
  EXPECT_EQ(c->total_fees, nn(0));
}

TEST(TxValueFlow, BlockChangeFromNu7CountsFees) {
  const Network main = Network::mainnet();
  const std::uint32_t nu7 = *parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, main);
  Rng r(2);
  TransactionData spend;
  spend.version = TxVersion::v4();
  spend.transparent_bundle = TransparentBundle{{tx_fixtures::txin(r, 10)}, {tx_fixtures::txout(r, 9000)}};
  UtxoMap utxos;
  const auto& prev = spend.transparent_bundle->vin[0].prevout;
  // The spent output is worth 10,000 and the new one 9,000, so the fee is 1,000.
  utxos[transparent::OutPoint{Hash{prev.hash}, prev.index}] =
      transparent::Utxo{transparent::Output{nn(10'000), transparent::Script{}}, 1, false};
  block::Block b{nullptr, {shared(coinbase_at(nu7 + 1, {5000})), shared(spend)}};
  ValueBalance<NonNegative> parent;
  parent.set_nsm(nn(36'858'445'520));
  auto c = block_chain_value_change(b, utxos, nn(0), main, parent);
  ASSERT_TRUE(c.ok()) << c.error().debug();
  EXPECT_TRUE(c->fee_accounting);
  EXPECT_EQ(c->total_fees, nn(1000));
  // The coinbase adds 5000, and the spend replaces 10,000 with 9,000, which takes 1000 away: 4000
  // in total.
  EXPECT_EQ(c->change.transparent(), na(5000 - 1000));
  // 600 is 60% of the 1000 in fees. The exact figure is checked just where reissuance is inactive,
  // as reissuance could change the pool as well.
  if (!parameters::nsm_reissuance_active(nu7 + 1, main)) {
    EXPECT_EQ(c->change.nsm(), na(600));
  }
}

TEST(TxValueFlow, MinerFeeRule) {
  const Network main = Network::mainnet();
  const std::uint32_t worsel = *parameters::network_upgrade_activation_height(NetworkUpgrade::Worsel, main);
  const std::uint32_t nu6 = *parameters::network_upgrade_activation_height(NetworkUpgrade::Nu6, main);
  const std::uint32_t nu7 = *parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, main);
  const std::int64_t s = 1000;
  // Claims outs in a coinbase at height h against a subsidy of 1000 plus the given fees, and
  // returns "ok" or the error text so that a case fits on one line.
  auto check = [&](std::uint32_t h, std::vector<std::uint64_t> outs, std::int64_t fees) {
    auto r = check_miner_fees(Transaction::from_data(coinbase_at(h, outs)), h, nn(fees), nn(s), nn(0), main);
    if (r.ok()) return std::string("ok");
    // Both failures are coinbase-rule errors around the subsidy error.
    EXPECT_EQ(r.error().kind, parameters::CoinbaseRuleError::Kind::Subsidy);
    return r.error().message();
  };
  // The limit is 1000 + 100 = 1100, which 900 stays under and 1200 exceeds.
  EXPECT_EQ(check(worsel, {900}, 100), "ok");
  EXPECT_EQ(check(worsel, {800}, 100), "ok");  // claiming less is allowed before NU6
  EXPECT_EQ(check(worsel, {1200}, 100), "miner fees are invalid");
  EXPECT_EQ(check(nu6, {800}, 100), "miner fees are invalid");  // from NU6 the claim is exact
  EXPECT_EQ(check(nu6, {1100}, 100), "ok");
  // From NU7 part of the fees goes to the NSM pool.
  EXPECT_EQ(check(nu7, {1010}, 10), "miner fees are invalid");
  // The pool takes 60% of the fees, rounded down, and the miner must claim the rest exactly. Fees
  // of 10 split 6 and 4, fees of 9 split 5 and 4, and a fee of 1 leaves the pool nothing, so 1001
  // is claimed.
  EXPECT_EQ(check(nu7, {1004}, 10), "ok");
  EXPECT_EQ(check(nu7, {1004}, 9), "ok");
  EXPECT_EQ(check(nu7, {1001}, 1), "ok");
  // Outputs summing above MAX_MONEY are an overflow, not a fee error.
  EXPECT_EQ(check(nu6, {static_cast<std::uint64_t>(MAX_MONEY), 1}, 0), "addition of amounts overflowed");

  // A shielded coinbase output counts as claimed value.
  Rng r(3);
  auto d = coinbase_at(nu6, {});
  // A balance of -100 moves 100 into the Velmont pool. With no transparent outputs, that and the
  // deferred 40 must match the subsidy of 140 exactly, since NU6 is active.
  d.velmont_bundle = tx_fixtures::velmont(r, 0, 1, -100);
  auto ok = check_miner_fees(Transaction::from_data(d), nu6, nn(0), nn(140), nn(40), main);  // O = 0 + 100 + 40
  EXPECT_TRUE(ok.ok());
}

TEST(TxValueFlow, AddressBalanceMerge) {
  const OutputLocation first{10, 2, 1};
  AddressBalance rec{na(100), 100, first};
  std::vector<AddressBalance> ops = {{na(-40), 0, {20, 0, 0}}, {na(25), 25, {30, 0, 0}}};
  // The balance sums to 100 - 40 + 25 = 85, while received counts incoming value alone, 100 + 0 +
  // 25 = 125. The location stays the earliest one seen.
  auto m = accumulate_address_balance(rec, ops);
  EXPECT_EQ(m->balance, na(85));
  EXPECT_EQ(m->received, 125u);
  EXPECT_EQ(m->location, first);

  // Adding 20 to a total 10 below the maximum would wrap to a small number, so received stops at
  // UINT64_MAX.
  AddressBalance near_max{na(0), UINT64_MAX - 10, first};
  std::vector<AddressBalance> more = {{na(0), 20, first}};
  EXPECT_EQ(accumulate_address_balance(near_max, more)->received, UINT64_MAX);

  // Locations compare field by field from the left: 9 beats 10 whatever follows, and later fields
  // matter when the earlier ones are equal.
  for (OutputLocation earlier : {OutputLocation{9, 5, 5}, OutputLocation{10, 1, 9}, OutputLocation{10, 2, 0}}) {
    std::vector<AddressBalance> op = {{na(0), 0, earlier}};
    EXPECT_EQ(accumulate_address_balance(rec, op)->location, earlier);
  }
  std::vector<AddressBalance> later = {{na(0), 0, {10, 2, 2}}};
  EXPECT_EQ(accumulate_address_balance(rec, later)->location, first);
  // With no stored record, the first operation becomes the record, including its location. With no
  // operations either, the result stays empty.
  EXPECT_EQ(*accumulate_address_balance(std::nullopt, later), later[0]);
  EXPECT_FALSE(accumulate_address_balance(std::nullopt, {}).has_value());
}

}  // namespace
