/*
 * Drives TransactionBuilder from setup to finished transaction on regtest networks, for
 * transparent coins, Velmont notes and coinbases. A test picks a network and height, which fix the
 * consensus branch, then a mode whose anchors decide which shielded pools are open. Inputs and
 * outputs are added next, and the builder is moved into build with the keys, a seeded random
 * source and a prover. Successful builds have their signatures or outputs checked against the
 * transaction itself and are written and read back. Failed ones are matched by error kind or exact
 * text, some when data is added or a version proposed, others not until build.
 */
#include <gtest/gtest.h>

#include <random>

#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "fixtures.hpp"
#include "groth16/generator.hpp"
#include "platform/bip32.hpp"
#include "velmont_crypto/note_encryption.hpp"
#include "velmont_crypto/verifier.hpp"
// The Velmont fixtures: keys, a small note tree with paths, parameters generated once per process.
#include "velmont_crypto_test_support/builder_support.hpp"

namespace dravo_primitives {
namespace {

using namespace velmont_crypto;
using dravo_transparent::OutPoint;

using builder_test::SeededRng;

// Every upgrade through Nu6 active from height 1: V5 transactions.
dravo_protocol::WalletNetwork nu6_network() {
  // Entries past Nu6 keep their default, which leaves those upgrades inactive. The loop bound is
  // inclusive, so Nu6 itself is active too.
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6); ++i) h[i] = 1;
  return dravo_protocol::WalletNetwork::regtest(h);
}

// Output parameters from a one-party setup; a transparent-only build needs none.
const VelmontProver& output_only_prover() {
  // The spend parameters are left empty, so a test that spends a Velmont note has to pass
  // builder_test::prover() instead. The static makes one prover per process, and the returned
  // reference stays valid for every caller.
  static const VelmontProver p{{}, builder_test::output_params()};
  return p;
}

using builder_test::wallet_key;

using test::secret;

// Writes the transaction, reads it back and writes it again. Equal txids show that the reader
// rebuilt the same transaction, and equal bytes also cover anything the txid does not commit to.
// The ASSERT macros return from this helper alone, so a calling test carries on after a failure
// here.
void expect_round_trip(const Transaction& tx) {
  auto bytes = transaction_to_bytes(tx.data());
  ASSERT_TRUE(bytes.ok());
  auto back = read_transaction(*bytes, tx->consensus_branch_id);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->txid(), tx.txid());
  auto again = transaction_to_bytes(back->data());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *bytes);
}

// Before Cravensole a version 1/2 transaction has no signature hash; a transparent coinbase needs none.
TEST(TransactionBuilder, CoinbaseBeforeCravensoleBuilds) {
  // An empty height table activates no upgrade, which is why height 5 falls in the Mulvec branch.
  const auto net = dravo_protocol::WalletNetwork::regtest({});
  TransactionBuilder b(net, 5, BuildMode::coinbase());
  EXPECT_EQ(b.branch(), BranchId::Mulvec);
  b.add_transparent_output(dravo_transparent::pubkey_to_p2pkh_hash(*platform::secp256k1_public_key(secret(2))), 5000);
  dravo_transparent::TransparentSigningSet no_keys;
  SeededRng rng(3);
  auto built = std::move(b).build(no_keys, {}, rng, output_only_prover());
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_FALSE(built->transaction->version.has_cravensole());
  expect_round_trip(built->transaction);
}

// Builds a coinbase paying 125,000,000 to a transparent address and 62,500,000 to a Velmont one,
// then decrypts the shielded output from the finished transaction. There is no input to cover
// these sums, and the build must accept that in coinbase mode.
TEST(TransactionBuilder, CoinbaseWithTransparentAndVelmontOutputs) {
  const auto net = nu6_network();
  const std::uint32_t height = 10;
  TransactionBuilder b(net, height, BuildMode::coinbase());
  EXPECT_EQ(b.version(), TxVersion::v5());
  // A coinbase expires at the very height it is built for, with no added margin.
  EXPECT_EQ(b.expiry_height(), height);

  const auto miner = dravo_transparent::pubkey_to_p2pkh_hash(*platform::secp256k1_public_key(secret(1)));
  b.add_transparent_output(miner, 125'000'000);
  const auto key = wallet_key(3);
  const auto addr = velmont_extsk_default_address(key).second;
  Memo memo{};
  // A non-zero first byte lets the memo comparison further down tell this memo from a blank one.
  memo[0] = 0xF6;
  // The outgoing key given here must be the one handed to the recovery below, since that key is
  // what opens the output again for the sender.
  ASSERT_TRUE(b.add_velmont_output(std::array<std::uint8_t, 32>{}, addr, 62'500'000, memo).ok());

  dravo_transparent::TransparentSigningSet no_keys;
  SeededRng rng(1);
  auto built = std::move(b).build(no_keys, {}, rng, output_only_prover());
  ASSERT_TRUE(built.ok()) << built.error().message();
  const Transaction& tx = built->transaction;

  ASSERT_TRUE(tx->transparent_bundle);
  EXPECT_TRUE(tx->transparent_bundle->is_coinbase());
  ASSERT_EQ(tx->transparent_bundle->vout.size(), 1u);
  EXPECT_EQ(tx->transparent_bundle->vout[0].value, 125'000'000u);
  EXPECT_EQ(tx->expiry_height, height);

  ASSERT_TRUE(tx->velmont_bundle);
  ASSERT_EQ(tx->velmont_bundle->outputs.size(), 1u);  // coinbase bundles are not padded
  EXPECT_TRUE(tx->velmont_bundle->spends.empty());
  // The balance is spends minus outputs, so with no spends it is 0 - 62,500,000. A negative value
  // means money entering the Velmont pool.
  EXPECT_EQ(tx->velmont_bundle->value_balance, -62'500'000);
  const auto& o = tx->velmont_bundle->outputs[0];
  const auto cv = velmont_value_commitment_to_bytes(o.cv);
  const auto cmu = ternak::ternak_base_to_bytes(o.cmu);
  const OutputView view{cv, cmu, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext};
  const std::array<std::uint8_t, 32> zero_ovk{};
  // The enforcement setting depends on the network and height, so it is taken for the same height
  // the transaction was built at. Recovery yields the note, recipient and memo, which are compared
  // with what was put in.
  auto recovered = velmont_try_output_recovery(drp212_enforcement(net, height), zero_ovk, view);
  ASSERT_TRUE(recovered.has_value());
  EXPECT_EQ(recovered->note.value().inner(), 62'500'000u);
  EXPECT_TRUE(recovered->recipient == addr);
  EXPECT_EQ(recovered->memo, memo);
  // Another outgoing key recovers nothing.
  const std::array<std::uint8_t, 32> other{1};
  EXPECT_FALSE(velmont_try_output_recovery(drp212_enforcement(net, height), other, view).has_value());

  // The metadata lists one position for each output the caller requested, so it has a single entry
  // here.
  ASSERT_EQ(built->velmont_metadata.output_positions.size(), 1u);
  expect_round_trip(tx);
}

// A shielded spend and output, proven and signed, checked by the verifier over the built transaction's
// own signature hash; under V4 the hash commits to the proofs, so they must precede the signatures.
TEST(TransactionBuilder, VelmontSpendBuildsVerifyUnderV5AndV4) {
  const auto net = nu6_network();
  const builder_test::Wallet w;
  // Nu6 defaults to V5 but also takes a V4 proposal, so one network serves both versions. Each
  // pass makes a fresh builder, because build consumes the one it is called on.
  for (const TxVersion v : {TxVersion::v5(), TxVersion::v4()}) {
    SCOPED_TRACE(v.debug());
    BuildMode::Standard mode;
    mode.velmont_anchor = w.tree.anchor;
    TransactionBuilder b(net, 100, BuildMode::standard(mode));
    ASSERT_TRUE(b.propose_version(v).ok());
    // Note 2 holds 3000; one spend and one (padded to two) output pay the 2000 grace fee.
    ASSERT_TRUE(b.add_velmont_spend(w.fvk(), w.tree.notes[2], w.tree.paths[2]).ok());
    ASSERT_TRUE(b.add_velmont_output(w.fvk().ovk, w.payee, 1000, Memo{}).ok());
    dravo_transparent::TransparentSigningSet no_keys;
    SeededRng rng(7);
    // The wallet's extended spending key goes in as a span of one. It is needed for the spend's
    // signature, in contrast to the builds that pass an empty list because they spend no note.
    auto built = std::move(b).build(no_keys, std::span<const ExtendedSpendingKey>(&w.key, 1), rng,
                                    builder_test::prover());
    ASSERT_TRUE(built.ok()) << built.error().message();
    const Transaction& tx = built->transaction;
    EXPECT_EQ(tx->version, v);
    ASSERT_TRUE(tx->velmont_bundle);
    EXPECT_EQ(tx->velmont_bundle->spends.size(), 1u);
    EXPECT_EQ(tx->velmont_bundle->outputs.size(), 2u);
    // The note's 3000 less the 1000 output leaves 2000 flowing out of the pool, which is the fee.
    // The padding output adds to the output count but not to the balance.
    EXPECT_EQ(tx->velmont_bundle->value_balance, 2000);
    // The hash is recomputed from the finished transaction, so the check fails if the builder
    // signed anything other than what it returned.
    const auto sighash = tx_signature_hash(prepare_digest_cache(tx.data()), SighashInput::shielded());
    EXPECT_TRUE(builder_test::bundle_verifies(*tx->velmont_bundle, sighash));
    auto wrong = sighash;
    // Flipping one bit shows that the verifier really depends on the hash and does not accept the
    // bundle whatever it is given.
    wrong[5] ^= 1;
    EXPECT_FALSE(builder_test::bundle_verifies(*tx->velmont_bundle, wrong));
    expect_round_trip(tx);
  }
  {
    SCOPED_TRACE("a spend without its key leaves the bundle unsigned");
    BuildMode::Standard mode;
    mode.velmont_anchor = w.tree.anchor;
    TransactionBuilder b(net, 100, BuildMode::standard(mode));
    ASSERT_TRUE(b.add_velmont_spend(w.fvk(), w.tree.notes[2], w.tree.paths[2]).ok());
    ASSERT_TRUE(b.add_velmont_output(w.fvk().ovk, w.payee, 1000, Memo{}).ok());
    dravo_transparent::TransparentSigningSet no_keys;
    SeededRng rng(8);
    // A well-formed key that belongs to a different wallet. The key list is therefore not empty,
    // and the failure comes from no key matching the spend.
    const auto other = wallet_key(99);
    auto built = std::move(b).build(no_keys, std::span<const ExtendedSpendingKey>(&other, 1), rng,
                                    builder_test::prover());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().kind, BuilderError::Kind::VelmontBundle);
  }
}

// Upgrade n (Cravensole = 0) activates at height 10 * (n + 1).
dravo_protocol::WalletNetwork staircase_network() {
  // Spreads the upgrades ten blocks apart so that a height selects a branch. Index 0 starts at 10
  // and index 5 at 60, so height 59 is the last block before Nu5 and height 5 precedes every
  // upgrade.
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i < dravo_protocol::kNetworkUpgradeCount; ++i) h[i] = static_cast<std::uint32_t>(10 * (i + 1));
  return dravo_protocol::WalletNetwork::regtest(h);
}

// Checks the defaults the constructor derives from the height alone, before anything is added. The
// expiry margin is 20 blocks up to height 25, 40 from height 30 and 120 at Nu7: 25 gives 45, 30
// gives 70 and 110 gives 230. In the last row, adding 120 to 0xFFFFFFF0 would pass the 32-bit
// limit, so the expiry stops at 0xFFFFFFFF rather than wrapping round to a low height.
TEST(TransactionBuilder, BranchChoosesVersionExpiryAndTesmaraVersion) {
  using P = tesmara::ProtocolVersion;
  const auto net = staircase_network();
  struct Case {
    std::uint32_t height;
    BranchId branch;
    TxVersion version;
    std::uint32_t expiry;
    std::optional<P> tesmara;  // with a Tesmara anchor in the mode
  } cases[] = {
      {5, BranchId::Mulvec, TxVersion::mulvec(2), 25, std::nullopt},
      {10, BranchId::Cravensole, TxVersion::v3(), 30, std::nullopt},
      {25, BranchId::Velmont, TxVersion::v4(), 45, std::nullopt},
      {30, BranchId::Farrund, TxVersion::v4(), 70, std::nullopt},
      {59, BranchId::Worsel, TxVersion::v4(), 99, std::nullopt},
      {60, BranchId::Nu5, TxVersion::v5(), 100, P::InsecureV1},
      {80, BranchId::Nu6_1, TxVersion::v5(), 120, P::InsecureV1},
      {90, BranchId::Nu6_2, TxVersion::v5(), 130, P::V2},
      {100, BranchId::Nu6_3, TxVersion::v6(), 140, P::V3},
      {110, BranchId::Nu7, TxVersion::v6(), 230, P::V3},
      {0xFFFFFFF0u, BranchId::Nu7, TxVersion::v6(), 0xFFFFFFFFu, P::V3},  // the expiry saturates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    BuildMode::Standard mode;
    // The anchor is supplied at every height, yet rows below 60 expect no Tesmara version. An
    // anchor is necessary in standard mode but not sufficient: the branch must support the pool as
    // well.
    mode.tesmara_anchor = Bytes32{};
    TransactionBuilder b(net, c.height, BuildMode::standard(mode));
    EXPECT_EQ(b.branch(), c.branch);
    EXPECT_EQ(b.version(), c.version);
    EXPECT_EQ(b.expiry_height(), c.expiry);
    // This has to be an ASSERT, because the next check dereferences the optional and must not run
    // if it is unexpectedly empty.
    ASSERT_EQ(b.tesmara_bundle_version().has_value(), c.tesmara.has_value());
    if (c.tesmara) {
      EXPECT_EQ(b.tesmara_bundle_version()->protocol_version, *c.tesmara);
    }
    // Without an anchor there is no Tesmara builder in standard mode.
    EXPECT_FALSE(TransactionBuilder(net, c.height, BuildMode::standard({})).tesmara_bundle_version().has_value());
    // A coinbase expires at its own height and has no (Tesmara, V3) builder.
    TransactionBuilder cb(net, c.height, BuildMode::coinbase());
    EXPECT_EQ(cb.expiry_height(), c.height);
    // The coinbase mode is given no anchor and still has a Tesmara builder where the pool's
    // version is below V3. Height 90 (V2) has one, while height 100 (V3) does not.
    EXPECT_EQ(cb.tesmara_bundle_version().has_value(), c.tesmara.has_value() && *c.tesmara != P::V3);
    EXPECT_TRUE(cb.has_velmont_builder());
  }
}

// Proposes versions other than the default and checks both outcomes. An accepted proposal replaces
// the version; a refused one must leave it as it was, so at height 25 a refused V5 leaves V4 in
// place. Older versions stay acceptable for a while after a newer default arrives: V4 passes at
// height 100, where V6 is the default, and is refused at 110.
TEST(TransactionBuilder, VersionRules) {
  const auto net = staircase_network();
  struct Case {
    std::uint32_t height;
    TxVersion proposed;
    const char* error;  // null: accepted
  } cases[] = {
      {5, TxVersion::mulvec(4), nullptr},
      {5, TxVersion::v3(), "Proposed transaction version V3 is not valid for consensus branch Mulvec"},
      {10, TxVersion::mulvec(2), "Proposed transaction version Mulvec(2) is not valid for consensus branch Cravensole"},
      {25, TxVersion::v4(), nullptr},
      {25, TxVersion::v5(), "Proposed transaction version V5 is not valid for consensus branch Velmont"},
      {100, TxVersion::v4(), nullptr},
      {110, TxVersion::v4(), "Proposed transaction version V4 is not valid for consensus branch Nu7"},
      {110, TxVersion::v5(), nullptr},
      {90, TxVersion::v6(), "Proposed transaction version V6 is not valid for consensus branch Nu6_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed.debug() + " at " + std::to_string(c.height));
    // No anchors and no data, so the outcome depends on nothing but the version and the branch.
    TransactionBuilder b(net, c.height, BuildMode::standard({}));
    const TxVersion before = b.version();
    auto r = b.propose_version(c.proposed);
    if (!c.error) {
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(b.version(), c.proposed);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(b.version(), before);
    }
  }
  // Velmont data cannot travel in a pre-Velmont version: refused again at build time.
  const builder_test::Wallet w;
  BuildMode::Standard mode;
  mode.velmont_anchor = w.tree.anchor;
  TransactionBuilder b(net, 5, BuildMode::standard(mode));
  // The output is accepted at height 5 even though the branch predates Velmont. The conflict
  // surfaces later, first when a version is proposed and again in build.
  ASSERT_TRUE(b.add_velmont_output(std::nullopt, w.payee, 1000, Memo{}).ok());
  auto r = b.propose_version(TxVersion::mulvec(3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Velmont is not supported for proposed transaction version Mulvec(3) or consensus branch Mulvec");
  dravo_transparent::TransparentSigningSet no_keys;
  SeededRng rng(9);
  // The refused Mulvec(3) was not kept, so the build's message names the default Mulvec(2).
  auto built = std::move(b).build(no_keys, {}, rng, output_only_prover());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(),
            "Velmont is not supported for proposed transaction version Mulvec(2) or consensus branch Mulvec");
}

// One coin of 50,000, the key that can spend it and a payee with a different key. Tests choose
// their output values against that 50,000, so changing the coin's value breaks their fee sums.
struct TransparentFixture {
  dravo_protocol::WalletNetwork net = nu6_network();
  dravo_transparent::TransparentSigningSet keys;
  std::array<std::uint8_t, 33> pk{};
  dravo_transparent::TxOut coin;
  OutPoint outpoint{{0xAB}, 1};
  dravo_transparent::TransparentAddress payee =
      dravo_transparent::pubkey_to_p2pkh_hash(*platform::secp256k1_public_key(secret(9)));

  // The key must be added first: its public key feeds the coin's script, and an address made from
  // any other key would leave the coin unspendable with this signing set.
  TransparentFixture() {
    pk = *keys.add_key(secret(5));
    coin = {50'000, dravo_transparent::transparent_address_script_bytes(dravo_transparent::pubkey_to_p2pkh_hash(pk))};
  }
  // Returns a new builder each time with the coin already added, and with no anchors, so the
  // shielded pools stay closed. EXPECT is used because ASSERT cannot appear in a function that
  // returns a value.
  TransactionBuilder builder() {
    TransactionBuilder b(net, 100, BuildMode::standard({}));
    EXPECT_TRUE(b.add_transparent_input(pk, outpoint, coin).ok());
    return b;
  }
};

TEST(TransactionBuilder, TransparentToTransparentIsSignedAndPaysTheGraceFee) {
  TransparentFixture f;
  TransactionBuilder b = f.builder();
  // The target height 100 plus the 40-block margin of the Nu6 branch.
  EXPECT_EQ(b.expiry_height(), 140u);
  b.add_transparent_output(f.payee, 48'000);  // 2000 dribs: two grace actions
  SeededRng rng(2);
  auto built = std::move(b).build(f.keys, {}, rng, output_only_prover());
  ASSERT_TRUE(built.ok()) << built.error().message();
  const Transaction& tx = built->transaction;
  EXPECT_FALSE(tx->velmont_bundle);
  ASSERT_TRUE(tx->transparent_bundle);
  ASSERT_EQ(tx->transparent_bundle->vin.size(), 1u);
  const auto& in = tx->transparent_bundle->vin[0];
  EXPECT_EQ(in.prevout, f.outpoint);
  EXPECT_EQ(in.sequence, 0xFFFFFFFFu);

  // The input script holds two pushes: the signature followed by its hash type byte, then the
  // public key.
  auto items = *dravo_transparent::script_items(in.script_sig.bytes);
  ASSERT_EQ(items.size(), 2u);
  auto der = items[0].push.data;
  ASSERT_EQ(der.back(), dravo_transparent::kSighashAll);
  // The type byte is not part of the DER encoding, so it is removed before the signature goes to
  // the verifier.
  der.pop_back();
  EXPECT_EQ(items[1].push.data, std::vector<std::uint8_t>(f.pk.begin(), f.pk.end()));

  // The signature verifies over the signature hash of the built transaction itself.
  const auto cache = prepare_digest_cache(tx.data(), {f.coin});
  // The spent coin's script and value come from the fixture, because a transaction names the coins
  // it spends by outpoint and does not carry their contents.
  const auto h = tx_signature_hash(
      cache, SighashInput::transparent_input(1, 0, f.coin.script_pubkey, f.coin.script_pubkey, f.coin.value));
  EXPECT_TRUE(platform::secp256k1_verify_der(der, h, f.pk));
  auto wrong = h;
  wrong[0] ^= 1;
  EXPECT_FALSE(platform::secp256k1_verify_der(der, wrong, f.pk));

  expect_round_trip(tx);
}

// Before Cravensole there is no signature hash, so a spent transparent input could never be signed: the
// build refuses the version instead of stopping when it signs.
TEST(TransactionBuilder, TransparentSpendBeforeCravensoleIsRefused) {
  TransparentFixture f;
  TransactionBuilder b(dravo_protocol::WalletNetwork::regtest({}), 5, BuildMode::standard({}));
  ASSERT_EQ(b.branch(), BranchId::Mulvec);
  // Adding the input succeeds, and the signing set does hold its key. The refusal therefore
  // belongs to build and is about the version, not about a missing key.
  ASSERT_TRUE(b.add_transparent_input(f.pk, f.outpoint, f.coin).ok());
  b.add_transparent_output(f.payee, 47'000);
  SeededRng rng(7);
  auto built = std::move(b).build(f.keys, {}, rng, output_only_prover());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().kind, BuilderError::Kind::VersionNotValid);
  EXPECT_EQ(built.error().message(),
            "Transparent is not supported for proposed transaction version Mulvec(2) or consensus branch Mulvec");
}

// A required Tesmara bundle holds no data, so a V4 proposal passes the version rules; the build then
// refuses the padding bundle a V4 transaction cannot carry (instead of failing to serialize).
TEST(TransactionBuilder, RequiredActionBundleNeedsAVersionWithItsSlot) {
  TransparentFixture f;
  BuildMode::Standard mode;
  mode.tesmara_anchor = Bytes32{};
  // Forces a Tesmara bundle even though no Tesmara spend or output is added, so the builder has to
  // fill it with padding actions.
  mode.tesmara_type.bundle_required = true;
  TransactionBuilder b(f.net, 100, BuildMode::standard(mode));
  ASSERT_TRUE(b.add_transparent_input(f.pk, f.outpoint, f.coin).ok());
  b.add_transparent_output(f.payee, 47'000);  // one transparent and two padding actions
  ASSERT_TRUE(b.propose_version(TxVersion::v4()).ok());
  SeededRng rng(7);
  // The values balance, 50,000 - 47,000 = 3000 for three actions, so no funds error can hide the
  // one under test. No action proving keys are passed either, and the expected text still names
  // the version, so the refusal must come before proving.
  auto built = std::move(b).build(f.keys, {}, rng, output_only_prover());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "Tesmara is not supported for proposed transaction version V4 or consensus branch Nu6");
}

// Shielding: the transparent signature and the Velmont signatures cover the same transaction.
TEST(TransactionBuilder, TransparentInputToVelmontOutput) {
  TransparentFixture f;
  const builder_test::Wallet w;
  BuildMode::Standard mode;
  mode.velmont_anchor = w.tree.anchor;
  TransactionBuilder b(f.net, 100, BuildMode::standard(mode));
  ASSERT_TRUE(b.add_transparent_input(f.pk, f.outpoint, f.coin).ok());
  // One transparent action and two (padded) Velmont outputs: 3000 dribs.
  ASSERT_TRUE(b.add_velmont_output(w.fvk().ovk, w.payee, 47'000, Memo{}).ok());
  SeededRng rng(11);
  // The Velmont key list is empty because no note is spent. The transparent input is signed with
  // the fixture's key.
  auto built = std::move(b).build(f.keys, {}, rng, builder_test::prover());
  ASSERT_TRUE(built.ok()) << built.error().message();
  const Transaction& tx = built->transaction;
  ASSERT_TRUE(tx->velmont_bundle);
  // The whole 47,000 enters the pool, hence the minus sign. The 3000 fee stays outside it, as the
  // part of the coin that goes nowhere.
  EXPECT_EQ(tx->velmont_bundle->value_balance, -47'000);
  EXPECT_TRUE(tx->transparent_bundle->vout.empty());

  // One cache serves both hashes. It is given the spent coin because the hashes of a transaction
  // with transparent inputs may draw on the coins behind them.
  const auto cache = prepare_digest_cache(tx.data(), {f.coin});
  const auto shielded = tx_signature_hash(cache, SighashInput::shielded());
  EXPECT_TRUE(builder_test::bundle_verifies(*tx->velmont_bundle, shielded));
  auto items = *dravo_transparent::script_items(tx->transparent_bundle->vin[0].script_sig.bytes);
  auto der = items[0].push.data;
  der.pop_back();
  const auto h = tx_signature_hash(
      cache, SighashInput::transparent_input(1, 0, f.coin.script_pubkey, f.coin.script_pubkey, f.coin.value));
  EXPECT_TRUE(platform::secp256k1_verify_der(der, h, f.pk));
  expect_round_trip(tx);
}

// Groups refusals by cause and compares their full texts, so a change of wording in the builder
// shows up here. The cases share the fixture and one random source but use separate builders.
TEST(TransactionBuilder, RefusalsCarryTheirTexts) {
  TransparentFixture f;
  SeededRng rng(3);
  // Takes the builder by value because build consumes it. If a build unexpectedly succeeds, the
  // EXPECT records it and a default error is returned, so error() is not called on a success.
  auto build_error = [&](TransactionBuilder b) {
    auto r = std::move(b).build(f.keys, {}, rng, output_only_prover());
    EXPECT_FALSE(r.ok());
    return r.ok() ? BuilderError{} : r.error();
  };
  {
    SCOPED_TRACE("fee too low: the outputs leave 5 dribs less than the fee");
    auto b = f.builder();
    // 50,000 - 48,005 leaves 1995 against a fee of 2000, which is 5 short.
    b.add_transparent_output(f.payee, 48'005);
    const auto e = build_error(std::move(b));
    EXPECT_EQ(e.kind, BuilderError::Kind::FundsShortfall);
    EXPECT_EQ(e.message(),
              "Insufficient funds for transaction construction; need an additional DribBalance(5) dribs");
  }
  {
    SCOPED_TRACE("insufficient funds: outputs beyond the inputs");
    auto b = f.builder();
    // The shortfall includes the fee: 60,000 + 2000 - 50,000 = 12,000.
    b.add_transparent_output(f.payee, 60'000);
    const auto e = build_error(std::move(b));
    EXPECT_EQ(e.message(),
              "Insufficient funds for transaction construction; need an additional DribBalance(12000) dribs");
  }
  {
    SCOPED_TRACE("change left over");
    auto b = f.builder();
    // Leaves 2005 for a fee of 2000. The builder neither adds the extra 5 to the fee nor makes a
    // change output itself; it refuses and reports the surplus.
    b.add_transparent_output(f.payee, 47'995);
    EXPECT_EQ(build_error(std::move(b)).message(),
              "The transaction requires an additional change output of DribBalance(5) dribs");
  }
  {
    SCOPED_TRACE("null data over 80 bytes; 80 bytes are accepted and count toward the fee");
    auto b = f.builder();
    // One byte over the limit. The first 80 bytes are reused below on the same builder, which
    // shows that a refused output leaves nothing behind.
    const std::vector<std::uint8_t> data(81, 0x42);
    auto r = b.add_null_data_output(data);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Provided null data is longer than the maximum supported length (actual: 81, limit: 80)");
    ASSERT_TRUE(b.add_null_data_output(std::span(data).first(80)).ok());
    b.add_transparent_output(f.payee, 46'000);  // 91 + 34 output bytes are four actions
    SeededRng r2(4);
    auto built = std::move(b).build(f.keys, {}, r2, output_only_prover());
    ASSERT_TRUE(built.ok()) << built.error().message();
    // Outputs keep the order in which they were added, so the null data comes first and the
    // payment second.
    const auto& out = built->transaction->transparent_bundle->vout[0];
    EXPECT_EQ(out.value, 0u);
    // OP_RETURN, OP_PUSHDATA1 and a length byte, then the 80 data bytes: 3 + 80 = 83. A direct
    // push can state a length of at most 75, so 80 bytes need the longer form.
    ASSERT_EQ(out.script_pubkey.bytes.size(), 83u);
    EXPECT_EQ(out.script_pubkey.bytes[0], dravo_transparent::op::OP_RETURN);
    EXPECT_EQ(out.script_pubkey.bytes[1], dravo_transparent::op::OP_PUSHDATA1);
    expect_round_trip(built->transaction);
  }
  {
    SCOPED_TRACE("action pools: unavailable without an anchor");
    auto b = f.builder();
    // A properly derived address, so the refusals that follow come from the closed pools and not
    // from a bad recipient.
    const tesmara::TesmaraAddress to = tesmara::FullViewingKey::from_spending_key(
        *tesmara::SpendingKey::from_bytes(secret(9))).address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
    auto r = b.add_tesmara_output(std::nullopt, to, 1000, tesmara::Memo{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Cannot create Tesmara transactions without an Tesmara anchor, or before NU5 activation");
    EXPECT_EQ(b.add_harvenel_output(std::nullopt, to, 1000, tesmara::Memo{}).error().message(),
              "Cannot create Harvenel transactions without an Harvenel anchor, or before NU6.3 activation");
    EXPECT_EQ(b.add_velmont_output(std::nullopt, velmont_extsk_default_address(wallet_key(1)).second, 1, Memo{})
                  .error()
                  .message(),
              "Cannot create Velmont transactions without a Velmont anchor");

    // The anchors are separate settings: giving one for Tesmara opens that pool and leaves
    // Harvenel closed.
    BuildMode::Standard anchored;
    anchored.tesmara_anchor = Bytes32{};
    TransactionBuilder with_anchor(f.net, 100, BuildMode::standard(anchored));
    ASSERT_TRUE(with_anchor.tesmara_bundle_version().has_value());
    EXPECT_TRUE(with_anchor.has_tesmara_builder());
    EXPECT_FALSE(with_anchor.has_harvenel_builder());
  }
  {
    SCOPED_TRACE("version and coinbase checks");
    auto b = f.builder();
    auto r = b.propose_version(TxVersion::v6());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Proposed transaction version V6 is not valid for consensus branch Nu6");
    EXPECT_EQ(b.version(), TxVersion::v5());
    // The refused V6 does no lasting harm: the same builder still takes a valid proposal
    // afterwards.
    EXPECT_TRUE(b.propose_version(TxVersion::v4()).ok());

    TransactionBuilder cb(f.net, 100, BuildMode::coinbase());
    // The setter accepts the mismatched height without complaint; build is where it is compared
    // with the target height.
    cb.set_expiry_height(101);
    EXPECT_EQ(build_error(std::move(cb)).message(),
              "Coinbase transaction expiry height 101 does not match target block height 100");
    const builder_test::Wallet w;
    TransactionBuilder cb_spend(f.net, 100, BuildMode::coinbase());
    // A spend is refused as soon as it is added, unlike the transparent input further down, which
    // is caught in build. The builder's error wraps the Velmont one and reuses its text.
    auto spend = cb_spend.add_velmont_spend(w.fvk(), w.tree.notes[0], w.tree.paths[0]);
    ASSERT_FALSE(spend.ok());
    EXPECT_EQ(spend.error().kind, BuilderError::Kind::VelmontBundle);
    EXPECT_EQ(spend.error().message(),
              to_message(velmont_crypto::VelmontBuilderError::BundleTypeNotSatisfiable));

    // Extra data for the coinbase input's script, added as a push after the part the builder
    // writes itself.
    dravo_transparent::PushValue extra;
    extra.form = dravo_transparent::PushValue::Form::PushdataBytelength;
    extra.data = {0xDE, 0xAD, 0xBE, 0xEF};
    TransactionBuilder cb_extra(f.net, 100, BuildMode::coinbase(extra));
    cb_extra.add_transparent_output(f.payee, 5000);
    auto with_extra = std::move(cb_extra).build(f.keys, {}, rng, output_only_prover());
    ASSERT_TRUE(with_extra.ok()) << with_extra.error().message();
    const auto& sig = with_extra->transaction->transparent_bundle->vin[0].script_sig.bytes;
    // Guards the end() - 5 below, which would point before the start of a shorter script.
    ASSERT_GE(sig.size(), 5u);
    // The push is one length byte, 4, followed by the four data bytes, and it must close the
    // script.
    EXPECT_EQ(std::vector<std::uint8_t>(sig.end() - 5, sig.end()),
              (std::vector<std::uint8_t>{0x04, 0xDE, 0xAD, 0xBE, 0xEF}));
    // With no Velmont output requested, the coinbase carries no Velmont bundle, although its
    // builder for that pool exists.
    EXPECT_FALSE(with_extra->transaction->velmont_bundle);
    expect_round_trip(with_extra->transaction);

    // Adding a real coin to a coinbase succeeds at first; build rejects it, because a coinbase may
    // hold nothing but its dummy input.
    TransactionBuilder cb_in(f.net, 100, BuildMode::coinbase());
    ASSERT_TRUE(cb_in.add_transparent_input(f.pk, f.outpoint, f.coin).ok());
    EXPECT_EQ(build_error(std::move(cb_in)).message(),
              "An error occurred in constructing a coinbase transaction: coinbase transactions must contain only a "
              "dummy input");
  }
}

}  // namespace
}  // namespace dravo_primitives
