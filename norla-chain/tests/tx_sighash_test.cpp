/*
 * Pins down which parts of a transaction each signature hash covers, and how the surrounding
 * bridge code reports bad requests. Most tests build a transaction from a seeded generator, wrap
 * it in a signing context, change one part of a copy and compare the two hashes. Three layers are
 * compared: a function that returns errors as results, wrappers that panic on the same conditions,
 * and a script callback that returns no hash when the signature must be treated as invalid. The
 * last tests cover conversions of proofs, error texts and output values.
 */
#include <gtest/gtest.h>

#include "norla_chain/error.hpp"
#include "norla_chain/transaction/bridge_error.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_chain_test_support/amount_support.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;
using tx_fixtures::Rng;
using Code = std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>>;

using chain_test::nn;

// Makes one previous output per input, worth 1000, 2000, 3000 and so on, so the context meets the
// rule that an input being signed has a previous output. Without a transparent bundle the list
// stays empty.
SigningContext context(const TransactionData& d) {
  std::vector<transparent::Output> prev;
  if (d.transparent_bundle)
    for (std::size_t i = 0; i < d.transparent_bundle->vin.size(); ++i)
      prev.push_back(transparent::Output{nn(1000 * static_cast<std::int64_t>(i + 1)), transparent::Script{{0x51}}});
  return SigningContext(std::make_shared<Transaction>(Transaction::from_data(d)), prev);
}

// Dereferences the result at once, so it is only for requests that must succeed; the error cases
// call compute_transparent_sighash directly.
Bytes32 hash(const TransactionData& d, std::uint8_t type, std::size_t i) {
  return *compute_transparent_sighash(context(d), type, Code{{i, {0x76, 0xac}}});
}

// Three inputs and two outputs leave input 2 without an output at its own index, which the Single
// cases rely on.
TransactionData with_inputs(TxVersion v, Rng& r) {
  TransactionData d = v.kind == TxVersion::Kind::V4 ? tx_fixtures::v4(r) : v.kind == TxVersion::Kind::V5 ? tx_fixtures::v5(r) : tx_fixtures::v6(r);
  d.transparent_bundle = tx_fixtures::transparent(r, 3, 2);
  return d;
}

TEST(TxSighash, ShieldedHashEqualsIdWithoutTransparentInputs) {
  Rng r(1);
  for (auto d : {tx_fixtures::v5(r), tx_fixtures::v6(r)}) {
    // Only the inputs go; the outputs stay. With nothing transparent to sign, the hash must equal
    // the transaction id, and adding one input must separate the two again.
    d.transparent_bundle->vin.clear();
    const auto ctx = context(d);
    EXPECT_EQ(*compute_transparent_sighash(ctx, 0x01, std::nullopt), ctx.transaction().hash().bytes);
    d.transparent_bundle = tx_fixtures::transparent(r, 1, 1);
    const auto with = context(d);
    EXPECT_NE(*compute_transparent_sighash(with, 0x01, std::nullopt), with.transaction().hash().bytes);
  }
}

// What each hash type commits to, observed by changing one part of the transaction at a time.
TEST(TxSighash, HashTypesCommitToTheirParts) {
  for (auto v : {TxVersion::v4(), TxVersion::v5(), TxVersion::v6()}) {
    SCOPED_TRACE(v.debug());
    Rng r(2);
    const TransactionData base = with_inputs(v, r);
    auto other_prevout = base;  // another input's outpoint
    // Input 0 is the one signed below, so changes to inputs 1 and 2 show whether the hash covers
    // inputs other than its own.
    other_prevout.transparent_bundle->vin[1].prevout.index ^= 7;
    auto other_output = base;   // output 1
    other_output.transparent_bundle->vout[1].value += 1;
    auto own_output = base;     // output 0
    own_output.transparent_bundle->vout[0].value += 1;
    auto other_sequence = base;
    other_sequence.transparent_bundle->vin[2].sequence ^= 1;

    // A true field means that changing this part must change the hash, and false means the hash
    // must stay the same, so both directions are checked.
    struct Row {
      std::uint8_t type;
      bool prevout, output1, output0, sequence;
    };
    const bool v4 = v.kind == TxVersion::Kind::V4;
    // The low bits choose the outputs: 1 covers all, 2 none, 3 only the one at the signed input's
    // index. Bit 0x80 drops the other inputs, so prevout and sequence turn false. For example,
    // 0x83 on input 0 reacts to output 0 alone. Version 4 covers other inputs' sequences only
    // under 0x01, hence !v4 for 0x02 and 0x03.
    const Row rows[] = {
        {0x01, true, true, true, true},   {0x02, true, false, false, !v4}, {0x03, true, false, true, !v4},
        {0x81, false, true, true, false}, {0x82, false, false, false, false}, {0x83, false, false, true, false},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(static_cast<int>(row.type));
      const auto h = hash(base, row.type, 0);
      EXPECT_EQ(h != hash(other_prevout, row.type, 0), row.prevout);
      EXPECT_EQ(h != hash(other_output, row.type, 0), row.output1);
      EXPECT_EQ(h != hash(own_output, row.type, 0), row.output0);
      EXPECT_EQ(h != hash(other_sequence, row.type, 0), row.sequence);
    }
    // 0x04 is not one of the six types above, yet it gets a hash in all three versions; rejecting
    // such bytes is left to the callers.
    EXPECT_NE(hash(base, 0x01, 0), hash(base, 0x04, 0));  // the byte itself is hashed
    EXPECT_NE(hash(base, 0x01, 0), hash(base, 0x01, 1));  // the input slot
    // Single with no output at the input's index is not an error.
    EXPECT_NE(hash(base, 0x03, 2), hash(base, 0x02, 2));
  }
}

TEST(TxSighash, SignaturesAndProofs) {
  Rng r(3);
  auto v4 = tx_fixtures::v4(r);
  auto v4_sig = v4;
  // Signatures cannot cover themselves, so flipping bits in both kinds must leave the hash
  // unchanged.
  v4_sig.velmont_bundle->shielded_spends[0].spend_auth_sig[0] ^= 1;
  v4_sig.velmont_bundle->binding_sig[0] ^= 1;
  auto v4_proof = v4;
  v4_proof.velmont_bundle->shielded_spends[0].zkproof[0] ^= 1;
  const auto s = *compute_transparent_sighash(context(v4), 0x01, std::nullopt);
  EXPECT_EQ(s, *compute_transparent_sighash(context(v4_sig), 0x01, std::nullopt));
  EXPECT_NE(s, *compute_transparent_sighash(context(v4_proof), 0x01, std::nullopt));  // version 4 hashes proofs
  auto v5 = tx_fixtures::v5(r);
  auto v5_proof = v5;
  // Version 5 leaves out proofs and input scripts, so changing both at once must not show.
  v5_proof.velmont_bundle->shielded_spends[0].zkproof[0] ^= 1;
  v5_proof.transparent_bundle->vin[0].script_sig.push_back(9);
  EXPECT_EQ(*compute_transparent_sighash(context(v5), 0x01, std::nullopt),
            *compute_transparent_sighash(context(v5_proof), 0x01, std::nullopt));
}

TEST(TxSighash, BridgePreconditions) {
  Rng r(4);
  const auto v2 = context(tx_fixtures::v2(r));
  // The same unsupported version is a returned error here but a panic when the context is asked
  // directly, so callers that want an error must go through compute_transparent_sighash.
  auto pre = compute_transparent_sighash(v2, 0x01, std::nullopt);
  ASSERT_FALSE(pre.ok());
  EXPECT_EQ(pre.error().message(), "Signature hashing for pre-Cravensole transactions is not supported.");
  EXPECT_THROW((void)v2.signature_hash(std::nullopt), platform::Panic);

  auto d = tx_fixtures::v4(r);
  const auto ctx = context(d);
  // Index 1 lies past both the single input and the single previous output; the missing previous
  // output is the error reported.
  EXPECT_EQ(compute_transparent_sighash(ctx, 0x01, Code{{1, {}}}).error().kind, SighashError::Kind::NoPreviousOutput);
  // Three previous outputs for one input let index 2 pass the previous-output check and reach the
  // input range check.
  SigningContext extra(std::make_shared<Transaction>(Transaction::from_data(d)),
                       std::vector<transparent::Output>(3, transparent::Output{nn(1), transparent::Script{}}));
  EXPECT_EQ(compute_transparent_sighash(extra, 0x01, Code{{2, {}}}).error().message(),
            "transparent input 2 is out of range for 1 inputs");
  // The raw-type wrapper turns the error just seen into a panic, so its callers must have checked
  // the index.
  EXPECT_THROW(sighash_with_raw_type(extra, 0x01, Code{{2, {}}}), platform::Panic);

  // This wrapper takes canonical types only: 0x04 has no such base type, and 0x80 is the modifier
  // bit without one. For 0x83 it agrees with the general function.
  EXPECT_THROW(sighash_with_canonical_type(ctx, 0x04, Code{{0, {}}}), platform::Panic);
  EXPECT_THROW(sighash_with_canonical_type(ctx, 0x80, Code{{0, {}}}), platform::Panic);
  EXPECT_EQ(sighash_with_canonical_type(ctx, 0x83, Code{{0, {}}}), *compute_transparent_sighash(ctx, 0x83, Code{{0, {}}}));
}

TEST(TxSighash, ScriptCallback) {
  Rng r(5);
  auto v5 = tx_fixtures::v5(r);
  v5.transparent_bundle = tx_fixtures::transparent(r, 3, 2);
  auto v4 = tx_fixtures::v4(r);
  // Both versions share the same transparent part, so differences below come from the version
  // rules alone.
  v4.transparent_bundle = v5.transparent_bundle;
  const auto c5 = context(v5), c4 = context(v4);
  const std::vector<std::uint8_t> code = {0xac};
  const ParsedHashType single{0x03, ParsedHashType::Signed::Single, false};
  // Input 2 has no matching output. The hash function itself accepts that, as tested above, but
  // the callback refuses it for version 5 and allows it for version 4.
  EXPECT_FALSE(script_sighash_callback(c5, 2, code, single).has_value());
  EXPECT_TRUE(script_sighash_callback(c4, 2, code, single).has_value());
  // The raw byte 0x41 parses as All but is not canonical. Version 5 refuses it; version 4 must
  // hash the byte as given, not a normalised 0x01, or the comparison with type 0x41 fails.
  const ParsedHashType odd{0x41, ParsedHashType::Signed::All, false};
  EXPECT_FALSE(script_sighash_callback(c5, 0, code, odd).has_value());
  ASSERT_TRUE(script_sighash_callback(c4, 0, code, odd).has_value());
  EXPECT_EQ(*script_sighash_callback(c4, 0, code, odd), *compute_transparent_sighash(c4, 0x41, Code{{0, code}}));
  const ParsedHashType acp_none{0x82, ParsedHashType::Signed::None, true};
  EXPECT_EQ(*script_sighash_callback(c5, 1, code, acp_none), *compute_transparent_sighash(c5, 0x82, Code{{1, code}}));
  EXPECT_FALSE(script_sighash_callback(c5, 9, code, acp_none).has_value());  // no such input: invalid signature
}

TEST(TxSighash, CoinbaseAndEmptyInputsSignLikeTheShieldedCase) {
  Rng r(6);
  auto d = tx_fixtures::v5(r);
  // A zero hash with index 0xFFFFFFFF marks a coinbase input, which spends nothing. The hash is
  // then the transaction id, whatever the type and even when an input index is passed.
  d.transparent_bundle->vin = {TxIn{RawOutPoint{Bytes32{}, 0xFFFFFFFF}, {0x51, 0x00}, 0}};
  const auto ctx = context(d);
  EXPECT_EQ(*compute_transparent_sighash(ctx, 0x01, std::nullopt), ctx.transaction().hash().bytes);
  EXPECT_EQ(*compute_transparent_sighash(ctx, 0x02, Code{{0, {}}}), ctx.transaction().hash().bytes);
}

TEST(TxBridge, JoinSplitRawParts) {
  Rng r(7);
  for (bool groth : {true, false}) {
    const auto js = tx_fixtures::joinsplit(r, groth);
    const auto p = joinsplit_raw_parts(js);
    // The proof system decides the length: 192 bytes for Groth16, 296 for the older kind.
    EXPECT_EQ(p.proof.size(), groth ? 192u : 296u);
    EXPECT_EQ(p.proof, js.proof);
    EXPECT_EQ(p.ephemeral_key, js.ephemeral_key);
    for (int i = 0; i < 2; ++i) {
      // The length must be asserted first, because the three-iterator std::equal below checks only
      // as many bytes as the first range holds.
      ASSERT_EQ(p.ciphertexts[i].size(), 601u);
      EXPECT_TRUE(std::equal(p.ciphertexts[i].begin(), p.ciphertexts[i].end(), js.ciphertexts[i].begin()));
    }
  }
}

TEST(TxBridge, LibraryBridgeErrorTextsAndDebugForms) {
  using E = LibraryBridgeError;
  // The message carries the inner text unchanged, while the debug form names the variant and
  // quotes and escapes the text, so a newline becomes a backslash and an n.
  struct Case {
    E error;
    std::string message, debug;
  } cases[] = {
      {E::invalid_consensus_branch_id(), "invalid consensus branch id", "InvalidConsensusBranchId"},
      {E::from_io(IoError(IoErrorKind::InvalidData, "value out of range")), "value out of range",
       "Io(Custom { kind: InvalidData, error: \"value out of range\" })"},
      {E::missing_network_upgrade(), "the transaction is missing a network upgrade", "MissingNetworkUpgrade"},
      {E::from_amount(AmountError::constraint(-1, 0, MAX_MONEY)), AmountError::constraint(-1, 0, MAX_MONEY).message(),
       "Amount(" + AmountError::constraint(-1, 0, MAX_MONEY).debug() + ")"},
      {E::conversion("no \"branch\"\n"), "Norla's type could not be converted to its Tarnwick equivalent: no \"branch\"\n",
       "Conversion(\"no \\\"branch\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // The chain model's own error keeps its own library name.
  EXPECT_NE(ChainError::conversion("x").message(), E::conversion("x").message());
}

TEST(TxBridge, PreviousOutputValuesKeepInputOrder) {
  const std::vector<transparent::Output> prev = {{nn(0), transparent::Script{}},
                                                 {nn(MAX_MONEY), transparent::Script{{0x51}}},
                                                 {nn(1234), transparent::Script{{0x52}}}};
  // Values are matched to inputs by position, so order must survive; the middle one is the whole
  // money supply and must pass unchanged.
  EXPECT_EQ(transparent::output_values_from_library_txouts(prev), (std::vector<std::uint64_t>{0, 2'100'000'000'000'000, 1234}));
  EXPECT_TRUE(transparent::output_values_from_library_txouts({}).empty());
}

}  // namespace
