/*
 * Runs propose_shielding against an in-memory store and checks the proposal or error that comes
 * back. A test fills the fake store per address, changes the call defaults it cares about and goes
 * through shield(), which fixes the target height at 1000 and the anchor at 997. The store hands
 * out its scripted outputs and records each query, so both ends of the call can be checked. In the
 * successful cases the fee is 1000 dribs times the inputs plus two, which is where the expected
 * amounts come from. The last test stands apart and checks the action count of a bundle directly.
 */
#include <gtest/gtest.h>

#include <map>

#include "dravo_client_backend/data_api/input_selection.hpp"
#include "fixtures.hpp"

namespace dravo_client_backend::data_api {
namespace shielding_test {

using namespace dcb_test;
using SK = SelectionError::Kind;

// The store's answers per address. The backend sits below the store, so a test double stands in for it.
class FakeWalletDb : public WalletDb {
 public:
  // Keyed by address, so an output placed under an address that is not among the call's sources is
  // never handed out.
  std::map<dravo_transparent::TransparentAddress, std::vector<SpendableUtxo>> outputs;
  std::vector<dravo_transparent::TransparentAddress> queried;
  // Empty until the first query and overwritten by each later one, so it shows the last policy
  // passed, and a comparison with a policy also fails if the store was never asked.
  std::optional<ConfirmationsPolicy> policy_seen;
  std::optional<CoinbaseFilter> filter_seen;
  bool fail = false;

  platform::Result<std::vector<SpendableUtxo>, StoreError> spendable_transparent_outputs(
      const dravo_transparent::TransparentAddress& address, std::uint32_t, const ConfirmationsPolicy& policy,
      CoinbaseFilter filter, const InputLockOptions&) override {
    // Recorded before the failure check, so a query that ends in an error is still counted.
    queried.push_back(address);
    policy_seen = policy;
    filter_seen = filter;
    if (fail) return platform::err(StoreError{"database is locked"});
    auto it = outputs.find(address);
    // An address without an entry yields an empty list and not an error, as for an address that
    // holds nothing. The height and lock options are ignored, so these tests say nothing about
    // them.
    return it == outputs.end() ? std::vector<SpendableUtxo>{} : it->second;
  }
};

// The same seed gives an equal address, which lets tests use taddr(1) both as a map key and as a
// source.
dravo_transparent::TransparentAddress taddr(std::uint8_t seed) {
  return dravo_transparent::TransparentAddress::public_key_hash(filled<20>(seed));
}

// The script is derived from the address, so the output is an ordinary key-hash one until a test
// replaces the script. The txid is one byte repeated, so txid[0] is enough to identify it later.
SpendableUtxo coin(std::uint8_t address, std::uint64_t value, std::uint8_t txid, std::uint32_t index,
                   std::optional<KeyScope> scope = KeyScope::External) {
  SpendableUtxo u;
  u.outpoint.txid = filled<32>(txid);
  u.outpoint.index = index;
  u.value = dribs(value);
  u.script = dravo_transparent::transparent_address_script_bytes(taddr(address));
  u.address = taddr(address);
  u.key_scope = scope;
  return u;
}

// Regtest with every upgrade through Nu6_2 at 1, and Nu6_3 at the given height (none: never).
dravo_protocol::WalletNetwork network(std::optional<std::uint32_t> nu6_3) {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  // The bound is inclusive so that Nu6_2 itself is active. Upgrades after it stay unset, apart
  // from Nu6_3 on the next line.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6_2); ++i) h[i] = 1;
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6_3)] = nu6_3;
  return dravo_protocol::WalletNetwork::regtest(h);
}

// The defaults describe a call that succeeds once the store holds enough: one source, a Velmont
// destination, no threshold and no limit. A test overrides just what it is about.
struct Call {
  std::vector<dravo_transparent::TransparentAddress> sources{taddr(1)};
  dravo_address::ParsedAddress destination = velmont();
  std::uint64_t threshold = 0;
  // Unset means only the size cap applies. Zero is a real limit that selects nothing, and a value
  // above the cap does not raise it.
  std::optional<std::uint64_t> limit;
  std::uint32_t n = 10;
  std::optional<std::uint32_t> nu6_3;
};

// Target height 1000 is the height upgrades are judged at, so nu6_3 = 1000 counts as active and
// 2000 does not.
platform::Result<Proposal, SelectionError> shield(FakeWalletDb& db, const Call& c = {}) {
  return propose_shielding({std::nullopt, c.n}, network(c.nu6_3), db, dribs(c.threshold), c.sources, c.destination,
                           std::nullopt, c.limit, 1000, 997);
}

TEST(ProposeShielding, PaysEverythingLessTheFeeToOneDestination) {
  FakeWalletDb db;
  db.outputs[taddr(1)] = {coin(1, 50'000, 1, 0), coin(1, 30'000, 2, 1)};
  db.outputs[taddr(2)] = {coin(2, 20'000, 3, 0)};
  Call c;
  // Listed in reverse to tell two orders apart: queries follow this list, while the inputs are
  // sorted by value, so address 2's 20,000 comes last although it is asked for first.
  c.sources = {taddr(2), taddr(1)};
  auto p = shield(db, c);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(db.queried, c.sources);  // one query per address, in list order
  // The store is asked with one policy while the proposal carries another, checked at the end of
  // this test. Swapping them would change which outputs are found or what the proposal records.
  EXPECT_EQ(db.policy_seen, (ConfirmationsPolicy{1, 1, true}));
  EXPECT_EQ(db.filter_seen, CoinbaseFilter::CoinbaseOnly);

  const auto& step = p->steps().front();
  ASSERT_EQ(step.transparent_inputs.size(), 3u);
  EXPECT_EQ(step.transparent_inputs[0].value, dribs(50'000));
  EXPECT_EQ(step.transparent_inputs[2].value, dribs(20'000));
  EXPECT_EQ(step.balance.fee(), dribs(5000));  // 1000 x (3 inputs + 2)
  EXPECT_TRUE(step.balance.change().empty());
  // The payment takes the whole remainder, 100,000 - 5,000 = 95,000, which is why there is no
  // change.
  EXPECT_EQ(step.request.at(0).amount, dribs(95'000));
  EXPECT_EQ(step.pool_by_payment.at(0), ValuePool::velmont());
  EXPECT_EQ(step.anchor_height, 997u);
  EXPECT_FALSE(step.shielding);
  EXPECT_EQ(p->minimum_target_height(), 1000u);
  EXPECT_EQ(p->confirmations_policy(), (ConfirmationsPolicy{3, 10, true}));
}

TEST(ProposeShielding, OrderIsTotalAndTheCapKeepsTheLargest) {
  FakeWalletDb db;
  // Equal values ordered by txid, then by output index.
  db.outputs[taddr(1)] = {coin(1, 5000, 9, 1), coin(1, 5000, 3, 2), coin(1, 7000, 9, 0), coin(1, 5000, 3, 1)};
  auto p = shield(db);
  ASSERT_TRUE(p.ok());
  const auto& in = p->steps().front().transparent_inputs;
  ASSERT_EQ(in.size(), 4u);
  // The 7000 output leads by value. The three of 5000 follow as txid 3 index 1, txid 3 index 2,
  // then txid 9 index 1, whatever order the store returned them in.
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> expected = {{9, 0}, {3, 1}, {3, 2}, {9, 1}};
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(in[i].outpoint.txid[0], expected[i].first) << i;
    EXPECT_EQ(in[i].outpoint.index, expected[i].second) << i;
  }

  // The cap is n x 20000 / 150 rounded down: 200,000 / 150 = 1333.3, so 1333.
  EXPECT_EQ(shielding_input_cap(10), 1333u);
  EXPECT_EQ(shielding_input_cap(0), 0u);
  // The product does not fit in 32 bits, so the cap has to be computed in 64 bits or it would
  // wrap.
  EXPECT_EQ(shielding_input_cap(UINT32_MAX), static_cast<std::uint64_t>(UINT32_MAX) * 20000 / 150);

  // 1,400 outputs of values 2,000 + i: 1,333 kept, the largest, also when a larger limit is asked for.
  FakeWalletDb many;
  // The txid byte repeats after 251 outputs, but the index differs for each, so no two outpoints
  // are equal.
  for (std::uint32_t i = 0; i < 1400; ++i)
    many.outputs[taddr(1)].push_back(coin(1, 2000 + i, static_cast<std::uint8_t>(i % 251), i));
  Call big;
  big.limit = 5000;
  auto capped = shield(many, big);
  ASSERT_TRUE(capped.ok());
  const auto& kept = capped->steps().front().transparent_inputs;
  ASSERT_EQ(kept.size(), 1333u);
  EXPECT_EQ(kept.front().value, dribs(3399));
  // The values run from 2000 to 3399. Keeping 1333 drops the 67 smallest, 2000 to 2066, and leaves
  // 2067 as the last one kept.
  EXPECT_EQ(kept.back().value, dribs(2000 + 1400 - 1333));
  EXPECT_EQ(capped->steps().front().balance.fee(), dribs(1000 * 1335));

  Call limited;
  limited.limit = 2;
  EXPECT_EQ(shield(many, limited)->steps().front().transparent_inputs.size(), 2u);
}

TEST(ProposeShielding, FundsAndThreshold) {
  struct Case {
    const char* name;
    std::vector<SpendableUtxo> outputs;
    std::uint64_t threshold;
    std::optional<std::uint64_t> limit;
    // Unset means a proposal is expected.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> insufficient;  // available, required
  };
  // The error reports two different shortfalls. When the inputs do not cover the fee, it gives
  // their sum against the fee: 2500 against 3000, or 0 against 2000 with no inputs. When the fee
  // is covered but the threshold is missed, it gives the net against the threshold: 12,999 - 3,000
  // = 9,999 against 10,000. A net equal to the threshold passes.
  const std::vector<Case> cases = {
      {"nothing spendable", {}, 0, std::nullopt, std::pair<std::uint64_t, std::uint64_t>{0, 2000}},
      {"limit of zero", {coin(1, 90'000, 1, 0)}, 0, 0, std::pair<std::uint64_t, std::uint64_t>{0, 2000}},
      {"below the fee", {coin(1, 2500, 1, 0)}, 0, std::nullopt, std::pair<std::uint64_t, std::uint64_t>{2500, 3000}},
      {"net exactly the threshold", {coin(1, 13'000, 1, 0)}, 10'000, std::nullopt, std::nullopt},
      {"one drib short", {coin(1, 12'999, 1, 0)}, 10'000, std::nullopt,
       std::pair<std::uint64_t, std::uint64_t>{9999, 10'000}},
  };
  for (const auto& c : cases) {
    FakeWalletDb db;
    db.outputs[taddr(1)] = c.outputs;
    Call call;
    call.threshold = c.threshold;
    call.limit = c.limit;
    auto r = shield(db, call);
    EXPECT_EQ(r.ok(), !c.insufficient) << c.name;
    // The check above does not end the test, so this guard avoids reading an error from a result
    // that holds a proposal.
    if (c.insufficient && !r.ok()) {
      EXPECT_EQ(r.error().kind, SK::InsufficientFunds) << c.name;
      EXPECT_EQ(r.error().available, dribs(c.insufficient->first)) << c.name;
      EXPECT_EQ(r.error().required, dribs(c.insufficient->second)) << c.name;
    }
  }

  // A store failure must reach the caller with its own text and not be taken for an empty wallet.
  FakeWalletDb failing;
  failing.fail = true;
  auto r = shield(failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(WalletBackendError::from(r.error()).message(),
            "The underlying datasource produced the following error: database is locked");
}

TEST(ProposeShielding, EphemeralOutputsAreShieldedAlone) {
  struct Case {
    const char* name;
    std::vector<SpendableUtxo> outputs;
    bool ok;
  };
  // Inputs from an ephemeral address may be combined with each other but not with those of another
  // address, ephemeral or not. The rule goes by address and not by output count, so two outputs of
  // one address pass. An output without a key scope is treated as not ephemeral.
  const std::vector<Case> cases = {
      {"one ephemeral output", {coin(1, 9000, 1, 0, KeyScope::Ephemeral)}, true},
      {"two outputs of one ephemeral address",
       {coin(1, 9000, 1, 0, KeyScope::Ephemeral), coin(1, 9000, 2, 0, KeyScope::Ephemeral)},
       true},
      {"ephemeral and external", {coin(1, 9000, 1, 0, KeyScope::Ephemeral), coin(2, 9000, 2, 0)}, false},
      {"two ephemeral addresses",
       {coin(1, 9000, 1, 0, KeyScope::Ephemeral), coin(2, 9000, 2, 0, KeyScope::Ephemeral)},
       false},
      {"two external addresses", {coin(1, 9000, 1, 0), coin(2, 9000, 2, 0, std::nullopt)}, true},
  };
  for (const auto& c : cases) {
    FakeWalletDb db;
    // Filed under each output's own address, since both sources are queried and the mix only
    // arises once their answers are merged.
    for (const auto& u : c.outputs) db.outputs[u.address].push_back(u);
    Call call;
    call.sources = {taddr(1), taddr(2)};
    auto r = shield(db, call);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(WalletBackendError::from(r.error()).message(),
                "Input selection attempted to construct an invalid proposal: The proposal requested spending funds in "
                "a way that would link activity on an ephemeral address to other wallet activity.")
          << c.name;
    }
  }
}

TEST(ProposeShielding, DestinationChoosesThePool) {
  struct Case {
    const char* name;
    dravo_address::ParsedAddress destination;
    std::optional<std::uint32_t> nu6_3;
    std::optional<ValuePool> pool;
    // The full message, compared only when no pool is expected.
    std::string error;
  };
  // A unified address pays its best usable receiver: Harvenel once active at the target height,
  // Tesmara before that, and Velmont when it is the only shielded one. The network is checked
  // before the kind of receiver, so a main-network transparent address fails for its network and
  // not for lacking a shielded receiver.
  const std::vector<Case> cases = {
      {"Velmont address", velmont(), std::nullopt, ValuePool::velmont(), ""},
      {"unified with both, before Harvenel", unified(true, true), 2000, ValuePool::tesmara(), ""},
      {"unified with both, Harvenel active", unified(true, true), 1000, ValuePool::harvenel(), ""},
      {"unified with Velmont only", unified(false, true, true), 1000, ValuePool::velmont(), ""},
      {"unified transparent only", unified(false, false, true), std::nullopt, std::nullopt,
       "Note selection encountered the following error: Unified address contains no supported receivers."},
      {"transparent", p2pkh(), std::nullopt, std::nullopt,
       "Input selection attempted to construct an invalid proposal: A shielding proposal's destination must have a "
       "shielded receiver."},
      {"TEX", tex(), std::nullopt, std::nullopt,
       "Input selection attempted to construct an invalid proposal: A shielding proposal's destination must have a "
       "shielded receiver."},
      {"another network", ParsedAddress::velmont(NetworkType::Main, filled<43>(3)), std::nullopt, std::nullopt,
       "An error occurred decoding the address from a payment request: Address is for Main but we expected Regtest."},
      // Transparent encodings have no regtest form: a test-network one is the wallet's own network here, and
      // is refused for what it is, not for its network.
      {"test-network transparent on regtest", ParsedAddress::p2pkh(NetworkType::Test, filled<20>(1)), std::nullopt,
       std::nullopt,
       "Input selection attempted to construct an invalid proposal: A shielding proposal's destination must have a "
       "shielded receiver."},
      {"main-network transparent", ParsedAddress::p2pkh(NetworkType::Main, filled<20>(1)), std::nullopt, std::nullopt,
       "An error occurred decoding the address from a payment request: Address is for Main but we expected Regtest."},
  };
  for (const auto& c : cases) {
    FakeWalletDb db;
    db.outputs[taddr(1)] = {coin(1, 100'000, 1, 0), coin(1, 100'000, 2, 0)};
    Call call;
    call.destination = c.destination;
    call.nu6_3 = c.nu6_3;
    auto r = shield(db, call);
    // Must stop the test on a mismatch, because the branches below read the pool or the error on
    // the strength of it.
    ASSERT_EQ(r.ok(), c.pool.has_value()) << c.name;
    if (r.ok()) {
      EXPECT_EQ(r->steps().front().pool_by_payment.at(0), *c.pool) << c.name;
      // Two inputs and two shielded outputs or actions, whatever the pool.
      EXPECT_EQ(r->steps().front().balance.fee(), dribs(4000)) << c.name;
    } else {
      EXPECT_EQ(WalletBackendError::from(r.error()).message(), c.error) << c.name;
    }
  }
}

TEST(ProposeShielding, ScriptInputsHaveNoStandardSize) {
  FakeWalletDb db;
  auto p2sh = coin(1, 90'000, 1, 0);
  // Only the script changes. The address field and the map key stay taddr(1), so the output is
  // still found and the failure comes from pricing it.
  p2sh.script = dravo_transparent::transparent_address_script_bytes(
      dravo_transparent::TransparentAddress::script_hash(filled<20>(1)));
  db.outputs[taddr(1)] = {p2sh};
  auto r = shield(db);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SK::Change);
  // The size of a script-hash spend cannot be told from the output alone, so the fee rule refuses,
  // and selection passes that error on as a change error instead of guessing a size.
  EXPECT_EQ(r.error().change.kind, dravo_primitives::Drp317FeeError::Kind::UnknownP2shInputs);
}

TEST(BundleActionCount, Rules) {
  struct Case {
    ActionBundleSettings settings;
    std::size_t spends, outputs;
    std::optional<std::size_t> expected;
  };
  // With the third setting at 2, the second flag decides whether spends and outputs share actions:
  // 3 and 4 need max(3, 4) = 4 when it is on and 3 + 4 = 7 when it is off. With the third at 0
  // they are shared even when it is off. The last flag asks for a bundle with nothing in it,
  // giving 2 or at least 1 where there would be 0. The first flag forbids spends, so one spend is
  // refused.
  const std::vector<Case> cases = {
      {{false, true, 2, 2, false}, 0, 1, 2},  {{false, false, 2, 2, false}, 0, 1, 2},
      {{false, false, 2, 2, false}, 3, 4, 7}, {{false, true, 2, 2, false}, 3, 4, 4},
      {{false, false, 0, 2, false}, 3, 4, 4}, {{false, false, 0, 2, false}, 0, 0, 0},
      {{false, false, 0, 2, true}, 0, 0, 2},  {{false, false, 0, 0, true}, 0, 0, 1},
      {{true, false, 0, 0, false}, 0, 3, 3},  {{true, false, 0, 0, false}, 1, 3, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = bundle_action_count(cases[i].settings, cases[i].spends, cases[i].outputs);
    // A refusal becomes an empty optional, so it matches only the row that expects none and cannot
    // be confused with a count of 0.
    EXPECT_EQ(r.ok() ? std::optional<std::size_t>(r.value()) : std::nullopt, cases[i].expected) << i;
  }
}

}  // namespace shielding_test
}  // namespace dravo_client_backend::data_api
