/*
 * Runs the stateless transaction rules against tables of small transactions, each built to break
 * one rule or to sit just inside it. A row names a network and a height, a builder makes the
 * transaction for them, and the loop derives the active upgrade from the same pair before calling
 * the check. The expected error kind also settles which rule wins when a transaction breaks two.
 * Separate tests cover what the errors carry, the data-output marker, lock times, coinbase
 * decryption, transaction ids and the zAVI carrier. Heights matter throughout, since they choose
 * the upgrade.
 */
#include <gtest/gtest.h>

#include <functional>

#include "checks_fixture.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "platform/hex.hpp"

namespace norla_consensus::checks {
namespace {

using namespace testing;
using Kind = TransactionError::Kind;

// Networks named by tag, so that a table row stays plain data and the network is built when the
// row runs.
enum class Net { Early, EarlyDisable35, Production, Regtest, Mainnet };

p::Network network_of(Net n) {
  switch (n) {
    case Net::Early: return early_network();
    // 35 is the height from which Tesmara actions are disabled on this network; the plain early
    // network has no such window.
    case Net::EarlyDisable35: return early_network(35);
    case Net::Production: return p::Network::brelm();
    case Net::Regtest: return p::Network::default_regtest();
    case Net::Mainnet: return p::Network::mainnet();
  }
  // Each enumerator returns inside the switch; this covers a value outside the enum.
  return early_network();
}

using ShapeBuild = std::function<tx::TransactionData(const p::Network&, std::uint32_t)>;

// One row of the shape tables. The builder receives the row's own network and height, so the
// expiry height and branch id it sets fit the place where the transaction is checked, and just the
// intended rule is broken.
struct ShapeCase {
  const char* name;
  Net net;
  std::uint32_t height;
  ShapeBuild build;
  std::optional<Kind> expected;  // none: passes
};

// Adds the data output after the ordinary one and gives it no value. The transaction stays a valid
// spend apart from the script under test.
tx::TransactionData with_dadu(const p::Network& n, std::uint32_t h, std::vector<std::uint8_t> script) {
  auto d = spend_data(n, h);
  d.transparent_bundle->vout.push_back(tx::TxOut{0, std::move(script)});
  return d;
}

// OP_RETURN, then PUSHDATA2 with the length 4 in two little-endian bytes, then the marker. The
// last byte lies beyond the declared push and must not stop the marker from being found.
const std::vector<std::uint8_t> kDaduPushdata2 = {0x6a, 0x4d, 0x04, 0x00, 'D', 'A', 'D', 'U', 0x01};

// Adds a Tesmara bundle to a plain spend. The returned builder runs long after this call ends, so
// it captures its arguments by value. An empty proof leaves the proof size to action_bundle; a
// number forces that many bytes.
ShapeBuild with_tesmara(std::size_t actions, tx::Flags f, std::int64_t vb = 0, std::optional<std::size_t> proof = {}) {
  return [=](const p::Network& n, std::uint32_t h) {
    tx::TransactionData d = spend_data(n, h);
    d.tesmara_bundle = action_bundle(tx::ActionPool::Tesmara, actions, f, vb, proof);
    return d;
  };
}

// The same for Harvenel, with the value balance fixed at 0.
ShapeBuild with_harvenel(std::size_t actions, tx::Flags f, std::optional<std::size_t> proof = {}) {
  return [=](const p::Network& n, std::uint32_t h) {
    tx::TransactionData d = spend_data(n, h);
    d.harvenel_bundle = action_bundle(tx::ActionPool::Harvenel, actions, f, 0, proof);
    return d;
  };
}

// Applies the change last, so it overrides what the fixture set for a coinbase, such as the expiry
// height.
ShapeBuild coinbase_with(std::function<void(tx::TransactionData&)> f) {
  return [=](const p::Network& n, std::uint32_t h) {
    tx::TransactionData d = coinbase_data(n, h);
    f(d);
    return d;
  };
}

// The counterpart for an ordinary spend; the change again has the last word.
ShapeBuild spend_with(std::function<void(tx::TransactionData&)> f) {
  return [=](const p::Network& n, std::uint32_t h) {
    tx::TransactionData d = spend_data(n, h);
    f(d);
    return d;
  };
}

// One default-made spend is enough for the rules on which pools may appear. It serves both the
// coinbase table and the Brelm table.
void velmont_spend(tx::TransactionData& d) {
  tx::VelmontBundle v;
  v.shielded_spends.resize(1);
  d.velmont_bundle = v;
}

// Plain spends, the unsupported asset's carrier and the pools Brelm accepts.
std::vector<ShapeCase> shape_asset_and_pool_cases() {
  using D = tx::TransactionData;
  // The marker counts when it opens the data of the first push after OP_RETURN, whichever push
  // form carries it. A leading 'x' hides it, a missing last letter breaks it, and 0x4f is not a
  // data push, so those three rows pass. The rule belongs to production: the same script passes on
  // the early network. The legacy pools follow the same pattern, with Tesmara refused on regtest
  // but accepted on the early network.
  return {
      {"plain spend", Net::Early, 10, spend_data, std::nullopt},
      {"plain spend on production", Net::Production, 100, spend_data, std::nullopt},
      // The unsupported asset's carrier.
      {"DADU by PUSHDATA2 on production", Net::Production, 100,
       [](const p::Network& n, std::uint32_t h) { return with_dadu(n, h, kDaduPushdata2); }, Kind::BrelmUnsupportedAsset},
      {"DADU by direct push on production", Net::Production, 100,
       [](const p::Network& n, std::uint32_t h) { return with_dadu(n, h, {0x6a, 0x04, 'D', 'A', 'D', 'U'}); },
       Kind::BrelmUnsupportedAsset},
      {"DADU by PUSHDATA4 on production", Net::Production, 100,
       [](const p::Network& n, std::uint32_t h) { return with_dadu(n, h, {0x6a, 0x4e, 4, 0, 0, 0, 'D', 'A', 'D', 'U'}); },
       Kind::BrelmUnsupportedAsset},
      {"DADU elsewhere", Net::Early, 10,
       [](const p::Network& n, std::uint32_t h) { return with_dadu(n, h, kDaduPushdata2); }, std::nullopt},
      {"DADU deeper in the data", Net::Production, 100,
       [](const p::Network& n, std::uint32_t h) { return with_dadu(n, h, {0x6a, 0x05, 'x', 'D', 'A', 'D', 'U'}); },
       std::nullopt},
      {"DADU cut short", Net::Production, 100,
       [](const p::Network& n, std::uint32_t h) { return with_dadu(n, h, {0x6a, 0x4d, 0x04, 0x00, 'D', 'A', 'D'}); },
       std::nullopt},
      {"OP_RETURN with a non-push", Net::Production, 100,
       [](const p::Network& n, std::uint32_t h) { return with_dadu(n, h, {0x6a, 0x4f, 'D', 'A', 'D', 'U'}); },
       std::nullopt},
      // Brelm accepts only transparent and Harvenel components.
      {"Tesmara on regtest", Net::Regtest, 100, with_tesmara(1, both()), Kind::BrelmLegacyShieldedPool},
      {"Velmont on production", Net::Production, 100, spend_with(velmont_spend), Kind::BrelmLegacyShieldedPool},
      {"JoinSplit on production", Net::Production, 100,
       spend_with([](D& d) { d.mulvec_bundle = tx::MulvecBundle{{joinsplit(0, 0, 1)}, {}, {}}; }),
       Kind::BrelmLegacyShieldedPool},
      {"Harvenel on production", Net::Production, 100, with_harvenel(2, both()), std::nullopt},
      {"Tesmara on a test network", Net::Early, 10, with_tesmara(1, both()), std::nullopt},
  };
}

// Inputs and outputs, flags, value balances, branch ids, the disable window and proof sizes.
std::vector<ShapeCase> shape_bundle_cases() {
  using D = tx::TransactionData;
  // Heights are picked at the edges of upgrades: 10 is in Nu5, 39 and 40 lie on either side of
  // Nu6_2, and 50 is in Nu6_3. A canonical proof takes 2720 bytes plus 2272 per action, so two
  // actions need 7264 and three need 9536; one byte more is refused. For Tesmara this holds from
  // Nu6_2 on, so 100 bytes still pass at 39, while Harvenel is held to it even at height 5. Clear
  // flags together with a negative balance must report the flags, which fixes the order of those
  // two rules.
  return {
      // Presence of inputs and outputs.
      {"no inputs", Net::Early, 10, spend_with([](D& d) { d.transparent_bundle->vin.clear(); }), Kind::NoInputs},
      {"no outputs", Net::Early, 10, spend_with([](D& d) { d.transparent_bundle->vout.clear(); }), Kind::NoOutputs},
      {"only a Harvenel spend side", Net::Early, 10,
       [](const p::Network& n, std::uint32_t h) {
         // With the transparent inputs gone, the Harvenel action with spends enabled is what
         // satisfies the input rule. The transparent output is kept for the output rule.
         D d = spend_data(n, h);
         d.transparent_bundle->vin.clear();
         d.harvenel_bundle = action_bundle(tx::ActionPool::Harvenel, 1, {true, false, false});
         return d;
       },
       std::nullopt},
      // Flags.
      {"Tesmara flags clear", Net::Early, 10, with_tesmara(1, {}), Kind::NotEnoughTesmaraFlags},
      {"Tesmara flags clear and a negative balance at Nu6_3", Net::Early, 50, with_tesmara(1, {}, -5),
       Kind::NotEnoughTesmaraFlags},
      {"Harvenel flags clear", Net::Early, 10, with_harvenel(1, {}), Kind::NotEnoughHarvenelFlags},
      // Tesmara value balance from Nu6_3.
      {"negative Tesmara balance at Nu6_2", Net::Early, 45, with_tesmara(1, both(), -5), std::nullopt},
      {"negative Tesmara balance at Nu6_3", Net::Early, 50, with_tesmara(1, both(), -5),
       Kind::NegativeTesmaraValueBalance},
      // Coinbase Tesmara component from Nu6_3.
      {"coinbase with Tesmara outputs at Nu6_2", Net::Early, 45,
       coinbase_with([](D& d) { d.tesmara_bundle = action_bundle(tx::ActionPool::Tesmara, 1, outputs_only()); }),
       std::nullopt},
      {"coinbase with Tesmara outputs at Nu6_3", Net::Early, 50,
       coinbase_with([](D& d) { d.tesmara_bundle = action_bundle(tx::ActionPool::Tesmara, 1, outputs_only()); }),
       Kind::CoinbaseHasTesmaraActions},
      // Branch ids.
      {"V5 with another upgrade's branch id", Net::Early, 10,
       spend_with([](D& d) { d.consensus_branch_id = p::BranchId::Nu6; }), Kind::WrongConsensusBranchId},
      {"V5 without a branch id", Net::Early, 10, spend_with([](D& d) { d.consensus_branch_id = p::BranchId::Mulvec; }),
       Kind::MissingConsensusBranchId},
      {"V5 below Nu5 with any branch id", Net::Early, 5,
       spend_with([](D& d) { d.consensus_branch_id = p::BranchId::Nu6; }), std::nullopt},
      {"V4 ignores branch ids", Net::Early, 10,
       spend_with([](D& d) {
         // A V5 transaction with a foreign branch id is refused at this height, so the change of
         // version is what makes this row pass.
         d.version = tx::TxVersion::v4();
         d.consensus_branch_id = p::BranchId::Nu7;
       }),
       std::nullopt},
      // The Tesmara disable window [35, Nu6_2 = 40).
      {"Tesmara before the window", Net::EarlyDisable35, 34, with_tesmara(1, both()), std::nullopt},
      {"Tesmara inside the window", Net::EarlyDisable35, 35, with_tesmara(1, both()), Kind::Other},
      {"Tesmara once Nu6_2 is active", Net::EarlyDisable35, 40, with_tesmara(1, both()), std::nullopt},
      // Proof sizes.
      {"Tesmara proof of odd size before Nu6_2", Net::Early, 39, with_tesmara(2, both(), 0, 100), std::nullopt},
      {"Tesmara proof of odd size at Nu6_2", Net::Early, 40, with_tesmara(2, both(), 0, 2720 + 2 * 2272 + 1),
       Kind::TesmaraProofSize},
      {"Harvenel proof of canonical size", Net::Early, 5, with_harvenel(3, both()), std::nullopt},
      {"Harvenel proof one byte long", Net::Early, 5, with_harvenel(3, both(), 2720 + 3 * 2272 + 1),
       Kind::HarvenelProofSize},
  };
}

std::vector<ShapeCase> shape_coinbase_and_expiry_cases() {
  using D = tx::TransactionData;
  // From Nu5 a coinbase must expire at exactly its own height, so at height 10 both 0 and 11 fail.
  // Before Nu5 a value such as 7 at height 5 passes, but 500,000,000 is over the maximum there
  // too. For other transactions 0 switches expiry off, and the expiry height itself is still
  // allowed: at block 10, an expiry of 10 passes and 9 fails.
  return {
      // Coinbase rules.
      {"coinbase with a JoinSplit", Net::Early, 10,
       coinbase_with([](D& d) { d.mulvec_bundle = tx::MulvecBundle{{joinsplit(0, 0, 1)}, {}, {}}; }),
       Kind::CoinbaseHasJoinSplit},
      {"coinbase with a Velmont spend", Net::Early, 10, coinbase_with(velmont_spend), Kind::CoinbaseHasSpend},
      {"coinbase enabling Tesmara spends", Net::Early, 10,
       coinbase_with([](D& d) { d.tesmara_bundle = action_bundle(tx::ActionPool::Tesmara, 1, both()); }),
       Kind::CoinbaseHasEnableSpendsTesmara},
      {"coinbase enabling Harvenel spends", Net::Early, 10,
       coinbase_with([](D& d) { d.harvenel_bundle = action_bundle(tx::ActionPool::Harvenel, 1, both()); }),
       Kind::CoinbaseHasEnableSpendsHarvenel},
      {"coinbase expiry 0 from Nu5", Net::Early, 10, coinbase_with([](D& d) { d.expiry_height = 0; }),
       Kind::CoinbaseExpiryBlockHeight},
      {"coinbase expiry off by one from Nu5", Net::Early, 10, coinbase_with([](D& d) { d.expiry_height = 11; }),
       Kind::CoinbaseExpiryBlockHeight},
      {"coinbase huge expiry before Nu5", Net::Early, 5, coinbase_with([](D& d) { d.expiry_height = 500'000'000; }),
       Kind::MaximumExpiryHeight},
      {"coinbase any expiry before Nu5", Net::Early, 5, coinbase_with([](D& d) { d.expiry_height = 7; }), std::nullopt},
      // Other transactions.
      {"second input is coinbase-shaped", Net::Early, 10,
       spend_with([](D& d) {
         // A zero hash with index 0xFFFFFFFF is the form of a coinbase input. As a second input it
         // does not make the transaction a coinbase, so the rule for ordinary transactions must
         // catch it.
         d.transparent_bundle->vin.push_back(tx::TxIn{tx::RawOutPoint{tx::Bytes32{}, 0xFFFFFFFF}, {}, 0});
       }),
       Kind::NonCoinbaseHasCoinbaseInput},
      {"expiry above the maximum", Net::Early, 10, spend_with([](D& d) { d.expiry_height = 500'000'000; }),
       Kind::MaximumExpiryHeight},
      {"expired", Net::Early, 10, spend_with([](D& d) { d.expiry_height = 9; }), Kind::ExpiredTransaction},
      {"expiry at the block height", Net::Early, 10, spend_with([](D& d) { d.expiry_height = 10; }), std::nullopt},
      {"expiry 0 never expires", Net::Early, 1000, spend_with([](D& d) { d.expiry_height = 0; }), std::nullopt},
  };
}

std::vector<ShapeCase> shape_joinsplit_and_nullifier_cases() {
  using D = tx::TransactionData;
  // The first two arguments of joinsplit are the amounts entering and leaving the Mulvec pool: (5,
  // 0) adds and is refused at this height, (0, 5) takes out and passes, and (5, 5) does both and
  // has an error of its own. The third argument seeds the nullifiers. Seeds 1 and 2 already
  // collide, so a case that needs distinct nullifiers must keep its seeds further apart.
  return {
      // JoinSplit values and duplicates.
      {"both vpubs non-zero", Net::Early, 10,
       spend_with([](D& d) { d.mulvec_bundle = tx::MulvecBundle{{joinsplit(5, 5, 1)}, {}, {}}; }),
       Kind::BothVPubsNonZero},
      {"adding to the Mulvec pool after Worsel", Net::Early, 10,
       spend_with([](D& d) { d.mulvec_bundle = tx::MulvecBundle{{joinsplit(5, 0, 1)}, {}, {}}; }),
       Kind::DisabledAddToMulvecPool},
      {"taking from the Mulvec pool", Net::Early, 10,
       spend_with([](D& d) { d.mulvec_bundle = tx::MulvecBundle{{joinsplit(0, 5, 1)}, {}, {}}; }), std::nullopt},
      {"same outpoint twice, and a duplicate nullifier", Net::Early, 10,
       spend_with([](D& d) {
         // Two faults at once, a repeated outpoint and a repeated JoinSplit. The transparent one
         // must be reported, so the order of the duplicate checks is part of the contract.
         d.transparent_bundle->vin.push_back(d.transparent_bundle->vin[0]);
         d.mulvec_bundle = tx::MulvecBundle{{joinsplit(0, 1, 1), joinsplit(0, 1, 1)}, {}, {}};
       }),
       Kind::DuplicateTransparentSpend},
      {"duplicate Mulvec nullifier", Net::Early, 10,
       spend_with([](D& d) { d.mulvec_bundle = tx::MulvecBundle{{joinsplit(0, 1, 1), joinsplit(0, 1, 2)}, {}, {}}; }),
       Kind::DuplicateMulvecNullifier},
      {"duplicate Velmont nullifier", Net::Early, 10,
       spend_with([](D& d) {
         tx::VelmontBundle v;
         // Two default-made spends hold the same nullifier, which is all the duplicate rule looks
         // at.
         v.shielded_spends.resize(2);
         d.velmont_bundle = v;
       }),
       Kind::DuplicateVelmontNullifier},
      {"duplicate Harvenel nullifier", Net::Early, 10,
       spend_with([](D& d) {
         auto b = action_bundle(tx::ActionPool::Harvenel, 2, both());
         // The fixture gives its actions different nullifiers, so they are copied, the second is
         // overwritten with the first, and a new bundle is put together. The old proof is passed
         // on because the number of actions, and with it the required proof size, has not changed.
         std::vector<tx::Action> as = b.actions();
         as[1].nf = as[0].nf;
         d.harvenel_bundle = *tx::ActionBundle::from_parts(as, both(), 0, {}, b.proof(), {}, tx::ActionPool::Harvenel, 3);
       }),
       Kind::DuplicateHarvenelNullifier},
      {"the same nullifier in two pools", Net::Early, 10,
       spend_with([](D& d) {
         // Seed 10 gives the JoinSplit a nullifier that the Harvenel action also has. Duplicates
         // are looked for within each pool separately, so this passes.
         d.mulvec_bundle = tx::MulvecBundle{{joinsplit(0, 1, 10)}, {}, {}};
         d.harvenel_bundle = action_bundle(tx::ActionPool::Harvenel, 1, both());
       }),
       std::nullopt},
  };
}

// Joins the four tables in the order listed. They stay apart by topic; a new table has to be added
// here or its rows never run.
std::vector<ShapeCase> shape_cases() {
  std::vector<ShapeCase> all;
  for (const auto& part : {shape_asset_and_pool_cases(), shape_bundle_cases(), shape_coinbase_and_expiry_cases(),
                           shape_joinsplit_and_nullifier_cases()})
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ChecksTransactionShape, Table) {
  // A transaction that passes when it should fail ends the run at once, since there is no error to
  // read from it. A wrong error kind, or a refusal where none was expected, is noted and the
  // remaining rows still run.
  for (const auto& c : shape_cases()) {
    const p::Network n = network_of(c.net);
    const auto t = make(c.build(n, c.height));
    // The upgrade comes from the row's network and height, so a row cannot name an upgrade that
    // disagrees with its height.
    const auto r = check_transaction_shape(t, Height(c.height), p::current_network_upgrade(n, c.height), n);
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().debug());
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, *c.expected) << c.name << ": " << r.error().debug();
    }
  }
}

// The kind alone would not show whether an error names the right values, so the text, heights and
// outpoint are compared here.
TEST(ChecksTransactionShape, ErrorsCarryTheirValues) {
  const p::Network n = early_network();
  // A lambda called on the spot lets the data be changed before make turns it into a constant
  // transaction.
  auto expired = make([&] {
    auto d = spend_data(n, 10);
    d.expiry_height = 9;
    return d;
  }());
  auto r = check_transaction_shape(expired, Height(10), NetworkUpgrade::Nu5, n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "transaction must not be mined at a block Height(10) greater than its expiry Height(9), "
                                 "failing transaction " + expired.hash().debug());
  auto window = make([&] {
    // Height 36 lies inside the disable window, which starts at 35 and ends when Nu6_2 begins at
    // 40. The kind for this refusal is the general Other, so the text is what identifies it.
    auto d = spend_data(early_network(35), 36);
    d.tesmara_bundle = action_bundle(tx::ActionPool::Tesmara, 1, both());
    return d;
  }());
  auto w = check_transaction_shape(window, Height(36), NetworkUpgrade::Nu6_1, early_network(35));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text, "transaction has Tesmara actions (temporarily disabled)");
  auto dup = make([&] {
    auto d = spend_data(n, 10);
    d.transparent_bundle->vin.push_back(d.transparent_bundle->vin[0]);
    return d;
  }());
  auto e = check_transaction_shape(dup, Height(10), NetworkUpgrade::Nu5, n);
  ASSERT_FALSE(e.ok());
  // The index is that of the repeated outpoint, not the position of the second input, which would
  // be 1.
  EXPECT_EQ(e.error().outpoint.index, 0u);
  EXPECT_EQ(e.error().outpoint.hash.bytes, filled(1));
}

TEST(ChecksTransactionShape, MarkerScanner) {
  struct Case {
    std::vector<std::uint8_t> script;
    bool marked;
  };
  // The scan wants OP_RETURN first, then a push opcode, then the marker letters in upper case.
  // Opcodes from 0x01 to 0x4b are direct pushes, and both ends of that range are tried. 0x00
  // pushes no data and does not count, and a script cut off before the fourth letter is read as
  // unmarked rather than past its end.
  const Case cases[] = {
      {{}, false},
      {{0x6a}, false},
      {{0x6a, 0x4c, 4, 'D', 'A', 'D', 'U'}, true},
      {{0x6a, 0x4c, 4, 'D', 'A', 'D'}, false},
      {{0x6a, 0x01, 'D', 'A', 'D', 'U'}, true},  // declared length not compared
      {{0x6a, 0x4b, 'D', 'A', 'D', 'U'}, true},
      {{0x6a, 0x00, 'D', 'A', 'D', 'U'}, false},
      {{0x00, 0x04, 'D', 'A', 'D', 'U'}, false},
      {{0x6a, 0x04, 'd', 'a', 'd', 'u'}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(script_has_dadu_marker(c.script), c.marked);
}

// A row for check_block_transaction, which looks at lock time and version in addition to what the
// block request says. The height also chooses the upgrade.
struct BlockCase {
  const char* name;
  std::uint32_t height;
  std::function<void(tx::TransactionData&)> change;
  // When empty, the request carries no block time at all, which suits rows whose lock is a height
  // or is not in force.
  std::optional<std::int64_t> block_time;  // seconds
  std::optional<Kind> expected;
  // 0 means the row does not look at the version and upgrade in the error.
  std::uint32_t version_in_error = 0;
};

TEST(ChecksBlockTransaction, LockTimeAndVersionTable) {
  const p::Network n = early_network();
  // Setting the lock alone has no effect: a lock time counts when at least one input has a
  // sequence other than the final 0xFFFFFFFF, so the first input's sequence is set to 0 as well.
  auto locked = [](std::uint32_t lock) {
    return [lock](tx::TransactionData& d) {
      d.lock_time = lock;
      d.transparent_bundle->vin[0].sequence = 0;
    };
  };
  auto version = [](tx::TxVersion v) { return [v](tx::TransactionData& d) { d.version = v; }; };
  // Locks below 500,000,000 are block heights, and larger ones are seconds since 1970. Both must
  // lie strictly before the block: at height 10 a lock of 10 fails and 9 passes, and a lock of
  // 500,000,000 fails at that same second and passes one second later. V2 and V3 are refused with
  // WrongVersion, while V4, V5 and V6 depend on the upgrade.
  const BlockCase cases[] = {
      {"lock height equal to the block height", 10, locked(10), {}, Kind::LockedUntilAfterBlockHeight},
      {"lock height below the block height", 10, locked(9), {}, std::nullopt},
      {"lock ignored with final sequences", 10, [](tx::TransactionData& d) { d.lock_time = 10; }, {}, std::nullopt},
      {"lock time at the block time", 10, locked(500'000'000), 500'000'000, Kind::LockedUntilAfterBlockTime},
      {"lock time before the block time", 10, locked(500'000'000), 500'000'001, std::nullopt},
      {"V5 below Nu5", 5, version(tx::TxVersion::v5()), {}, Kind::UnsupportedByNetworkUpgrade, 5},
      {"V4 at Nu7", 60, version(tx::TxVersion::v4()), {}, Kind::UnsupportedByNetworkUpgrade, 4},
      {"V4 at Nu6_3", 50, version(tx::TxVersion::v4()), {}, std::nullopt},
      {"V6 at Nu6_2", 45, version(tx::TxVersion::v6()), {}, Kind::UnsupportedByNetworkUpgrade, 6},
      {"V6 at Nu6_3", 50, version(tx::TxVersion::v6()), {}, std::nullopt},
      {"V3", 5, version(tx::TxVersion::v3()), {}, Kind::WrongVersion},
      {"V2", 5, version(tx::TxVersion::mulvec(2)), {}, Kind::WrongVersion},
  };
  for (const auto& c : cases) {
    auto d = spend_data(n, c.height);
    c.change(d);
    const auto t = make(d);
    // The upgrade is derived from the row's height, so height 5 means a block below Nu5 and height
    // 60 one in Nu7.
    BlockTxRequest req{Height(c.height), std::nullopt, p::current_network_upgrade(n, c.height)};
    if (c.block_time) req.time = norla_chain::DateTime(std::chrono::seconds(*c.block_time));
    const auto r = check_block_transaction(t, req, n);
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().debug());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, *c.expected) << c.name;
    if (c.version_in_error != 0) {
      EXPECT_EQ(r.error().version, c.version_in_error) << c.name;
      EXPECT_EQ(r.error().upgrade, req.upgrade) << c.name;
    }
  }
}

TEST(ChecksBlockTransaction, TimeLockWithoutBlockTimeIsABrokenInvariant) {
  const p::Network n = early_network();
  auto d = spend_data(n, 10);
  // Above 500,000,000, so the lock is read as a time, and the non-final sequence puts it in force.
  // The request has no time to compare with, which is the caller's mistake and not the
  // transaction's, so the check panics instead of returning an error.
  d.lock_time = 600'000'000;
  d.transparent_bundle->vin[0].sequence = 0;
  EXPECT_THROW((void)check_block_transaction(make(d), BlockTxRequest{Height(10), std::nullopt, NetworkUpgrade::Nu5}, n),
               platform::Panic);
}

TEST(ChecksCoinbaseDecryption, OnlyShieldedCoinbasesFromLundersetAreTested) {
  const p::Network n = early_network();
  // These two take the place of real decryption, so the test controls the answer and needs no
  // valid ciphertexts.
  auto never = [](const tx::Transaction&, const p::Network&, Height) { return false; };
  auto always = [](const tx::Transaction&, const p::Network&, Height) { return true; };
  auto transparent_cb = make(coinbase_data(n, 10));
  // There is nothing shielded to decrypt, so the coinbase passes even though the decryptor would
  // say no.
  EXPECT_TRUE(check_coinbase_output_decryption(transparent_cb, n, Height(10), never).ok());
  // Coinbase and ordinary spend get the same shielded bundle, so the two differ in the coinbase
  // rule alone.
  auto shielded = [&](bool coinbase) {
    auto d = coinbase ? coinbase_data(n, 10) : spend_data(n, 10);
    d.harvenel_bundle = action_bundle(tx::ActionPool::Harvenel, 1, outputs_only());
    return make(d);
  };
  auto bad = check_coinbase_output_decryption(shielded(true), n, Height(10), never);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, Kind::CoinbaseOutputsNotDecryptable);
  EXPECT_TRUE(check_coinbase_output_decryption(shielded(true), n, Height(10), always).ok());
  // Refused although decryption would succeed: an ordinary transaction must not be handed to this
  // check at an active height.
  auto not_cb = check_coinbase_output_decryption(shielded(false), n, Height(10), always);
  ASSERT_FALSE(not_cb.ok());
  EXPECT_EQ(not_cb.error().kind, Kind::NotCoinbase);
  // Below Lunderset nothing is tested.
  EXPECT_TRUE(check_coinbase_output_decryption(shielded(false), n, Height(0), never).ok());
}

TEST(ChecksTransactionIds, NetworkUpgradeAndUnminedId) {
  const p::Network n = early_network();
  auto v5 = make(spend_data(n, 20));
  // A V5 transaction carries a branch id, and the upgrade is read from it: height 20 is in Nu6. V4
  // has no such field, so the answer below is empty rather than a guess from the height.
  EXPECT_EQ(transaction_network_upgrade(v5), NetworkUpgrade::Nu6);
  // From V5 on the mempool id also covers the authorizing data. The V4 id is the transaction hash
  // alone.
  EXPECT_EQ(unmined_id_of(v5).kind, tx::MempoolTxId::Kind::Witnessed);
  auto d = spend_data(n, 20);
  d.version = tx::TxVersion::v4();
  auto v4 = make(d);
  EXPECT_EQ(transaction_network_upgrade(v4), std::nullopt);
  EXPECT_EQ(unmined_id_of(v4).kind, tx::MempoolTxId::Kind::Legacy);
  EXPECT_EQ(unmined_id_of(v4).id, v4.hash());
}

}  // namespace
}  // namespace norla_consensus::checks

namespace norla_consensus::checks {
namespace {

// A zAVI service carrier: V6, no inputs, one zero-value output carrying a Bitcoin header batch.
tx::TransactionData zavi_carrier(const p::Network& n, std::uint32_t height) {
  // The payload opens with the marker and three fixed bytes, and the header follows directly after
  // them.
  std::vector<std::uint8_t> payload = {'Z', 'A', 'V', 'I', 0x02, 0x00, 1};
  const auto header = platform::hex_decode(
                          "010000006fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000982051fd1e4ba744"
                          "bbbe680e1fee14677ba1a3c3540bf7b1cdb606e857233e0e61bc6649ffff001d01e36299")
                          .value();
  payload.insert(payload.end(), header.begin(), header.end());
  // 7 bytes plus an 80-byte header make 87. That is over the 75 bytes a direct push can hold, so
  // PUSHDATA1 is needed, and the length fits its single byte.
  std::vector<std::uint8_t> script = {0x6a, 0x4c, static_cast<std::uint8_t>(payload.size())};
  script.insert(script.end(), payload.begin(), payload.end());
  tx::TransactionData d;
  d.version = tx::TxVersion::v6();
  d.consensus_branch_id = testing::branch_of(p::current_network_upgrade(n, height));
  d.expiry_height = height;
  // No input is added, which would break the input rule for any ordinary transaction.
  tx::TransparentBundle t;
  t.vout.push_back(tx::TxOut{0, script});
  d.transparent_bundle = t;
  return d;
}

TEST(ChecksTransactionShape, ZaviCarriersSkipThePresenceRulesOnProductionOnly) {
  const p::Network production = p::Network::brelm();
  const auto carrier = testing::make(zavi_carrier(production, 100));
  // Makes sure the payload is recognised first; otherwise a refusal further down could come from a
  // badly built carrier.
  ASSERT_TRUE(is_zavi_transaction(carrier));
  auto on_production = check_transaction_shape(carrier, Height(100), p::current_network_upgrade(production, 100), production);
  EXPECT_TRUE(on_production.ok()) << (on_production.ok() ? "" : on_production.error().debug());
  const p::Network other = testing::early_network();
  // Built again for the other network so that its branch id is right there. What remains is the
  // missing input, and the exemption does not reach this network.
  const auto elsewhere = testing::make(zavi_carrier(other, 100));
  auto r = check_transaction_shape(elsewhere, Height(100), p::current_network_upgrade(other, 100), other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransactionError::Kind::NoInputs);
}

}  // namespace
}  // namespace norla_consensus::checks
