/*
 * Pins down two things a transaction builder relies on: the fee computed from a transaction's
 * shape, and the signatures put on its transparent inputs. The fee tests feed sizes and counts to
 * the standard rule and compare exact amounts and errors. The signing tests build coins and the
 * inputs that spend them, wrap both in an unsigned transaction with a digest cache, and sign from
 * a key set. The resulting script_sig is then taken apart, and the main test recomputes each
 * digest independently to verify the signatures.
 */
#include <gtest/gtest.h>

#include "dravo_primitives/fees.hpp"
#include "dravo_primitives/transparent_signing.hpp"

#include "fixtures.hpp"
#include "platform/bip32.hpp"

namespace dravo_primitives {
namespace {

using dravo_transparent::OutPoint;
using TIS = TransparentInputSize;

// The table fits 1000 * max(2, transparent + max(vs, vo) + tes + har), where transparent is the
// larger of input bytes / 150 and output bytes / 34, each rounded up. For example, outputs of 34 +
// 34 + 35 = 103 bytes round up to 4 actions and cost 4000. Three 100-byte inputs pool to 300 bytes
// and count as 2, where rounding each one alone would give 3.
TEST(FeeRule, StandardRuleShapes) {
  const auto net = dravo_protocol::WalletNetwork::test();
  const FeeRule rule = FeeRule::standard();
  struct Case {
    std::string name;
    std::vector<TIS> inputs;
    std::vector<std::size_t> outputs;
    std::size_t vs, vo, tes, har;
    std::uint64_t fee;
  } cases[] = {
      {"nothing: the grace floor", {}, {}, 0, 0, 0, 0, 2000},
      {"one P2PKH input", {TIS::known(150)}, {}, 0, 0, 0, 0, 2000},
      {"P2PKH in, 34-byte out, two Tesmara actions", {TIS::known(150)}, {34}, 0, 0, 2, 0, 3000},
      {"151 input bytes are two actions", {TIS::known(151)}, {}, 0, 0, 0, 1, 3000},
      {"input bytes pooled before rounding", {TIS::known(100), TIS::known(100), TIS::known(100)}, {}, 0, 0, 0, 0, 2000},
      {"pooled, then larger side", {TIS::known(100), TIS::known(100), TIS::known(100)}, {}, 0, 0, 1, 0, 3000},
      {"larger of inputs and outputs", {TIS::known(150)}, {34}, 0, 0, 0, 0, 2000},
      {"outputs dominate", {}, {34, 34, 35}, 0, 0, 0, 0, 4000},
      {"larger of Velmont spends and outputs", {}, {}, 1, 2, 0, 0, 2000},
      {"pools add up", {}, {}, 0, 1, 1, 1, 3000},
      {"five Velmont outputs", {}, {}, 0, 5, 0, 0, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fee = rule.required_fee(net, 100, c.inputs, c.outputs, c.vs, c.vo, c.tes, c.har);
    ASSERT_TRUE(fee.ok()) << fee.error().message();
    EXPECT_EQ(fee->value(), c.fee);
  }
  // Eight bytes of value, the length prefix and the script: 8 + 1 + 25 = 34. At 253 script bytes
  // the prefix grows from one byte to three.
  EXPECT_EQ(transparent_output_size(25), 34u);
  EXPECT_EQ(transparent_output_size(253), 8u + 3 + 253);
}

TEST(FeeRule, Errors) {
  const auto net = dravo_protocol::WalletNetwork::test();
  const FeeRule rule = FeeRule::standard();
  const OutPoint a{{1}, 7}, b{{2}, 9};
  // The unknown inputs sit between known ones, so the check below shows that the rule gathers
  // every unknown outpoint, in input order, instead of stopping at the first.
  const std::vector<TIS> inputs = {TIS::known(150), TIS::unknown(a), TIS::known(150), TIS::unknown(b)};
  auto r = rule.required_fee(net, 0, inputs, {}, 0, 0, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Drp317FeeError::Kind::UnknownP2shInputs);
  EXPECT_EQ(r.error().outpoints, (std::vector<OutPoint>{a, b}));
  EXPECT_EQ(r.error().message(), "Only P2PKH or known-P2SH inputs are supported.");

  // 2.1e12 logical actions give exactly MAX_MONEY; one more overflows.
  auto max = rule.required_fee(net, 0, {}, {}, 0, 0, 2'100'000'000'000ull, 0);
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->value(), dravo_protocol::kMaxMoney);
  auto over = rule.required_fee(net, 0, {}, {}, 0, 0, 2'100'000'000'000ull, 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, Drp317FeeError::Kind::Balance);
  EXPECT_EQ(over.error().message(),
            "A balance calculation violated amount validity bounds: DribBalance addition resulted in a value outside "
            "the valid range..");
  // The sum of these counts does not fit in size_t; it must end in an error, not in a fee taken
  // from a wrapped total.
  EXPECT_FALSE(rule.required_fee(net, 0, {}, {}, SIZE_MAX, 0, SIZE_MAX, SIZE_MAX).ok());
}

using test::secret;

std::vector<std::uint8_t> push_data(const dravo_transparent::Opcode& op) { return op.push.data; }

// Shared by the signing tests. The key set starts empty and each test adds the secrets it wants,
// while pk holds the public keys of secrets 1 to 4 whether or not their secrets were added.
struct Signing : ::testing::Test {
  dravo_transparent::TransparentSigningSet keys;
  std::array<std::array<std::uint8_t, 33>, 4> pk{};

  void SetUp() override {
    // pk[i] belongs to secret i + 1, because zero is not a valid secp256k1 secret key.
    for (std::uint8_t i = 0; i < 4; ++i) pk[i] = *platform::secp256k1_public_key(secret(i + 1));
  }

  // Lays out m, the keys, their count and OP_CHECKMULTISIG. The small-number opcodes are
  // consecutive, so OP_1 + m - 1 encodes m; this needs m and the key count to be between 1 and 16.
  static std::vector<dravo_transparent::Opcode> multisig(std::uint8_t m, std::span<const std::array<std::uint8_t, 33>> ks) {
    using namespace dravo_transparent;
    std::vector<Opcode> items{Opcode::push_value(PushValue::small_value(static_cast<std::uint8_t>(op::OP_1 + m - 1)))};
    for (const auto& k : ks) items.push_back(Opcode::push_value(*push_value_from_bytes(k)));
    items.push_back(Opcode::push_value(PushValue::small_value(static_cast<std::uint8_t>(op::OP_1 + ks.size() - 1))));
    items.push_back(Opcode::operation(op::OP_CHECKMULTISIG));
    return items;
  }

  static dravo_transparent::TransparentBuilderInput p2pkh_input(const std::array<std::uint8_t, 33>& key, std::uint8_t n) {
    using namespace dravo_transparent;
    // The coin pays to the hash of the same key that is passed as the spend, so the two agree.
    // Here n varies both the outpoint and the value, which keeps inputs apart in the digests.
    const TxOut coin{50000u + n, transparent_address_script_bytes(pubkey_to_p2pkh_hash(key))};
    return std::move(TransparentBuilderInput::make(OutPoint{{n}, n}, coin, PublicKeySpend{key})).value();
  }

  static dravo_transparent::TransparentBuilderInput p2sh_input(std::vector<dravo_transparent::Opcode> redeem,
                                                               std::uint8_t n) {
    using namespace dravo_transparent;
    // The hash has to be taken before redeem is moved into the spend below.
    const auto h = hash160(serialize_items(redeem));
    const TxOut coin{70000u + n, transparent_address_script_bytes(TransparentAddress::script_hash(h))};
    return std::move(TransparentBuilderInput::make(OutPoint{{n}, n}, coin, RedeemScriptSpend{std::move(redeem)}))
        .value();
  }

  // An unsigned V5 (or V4) transaction spending the inputs, and its digest cache.
  static TxDigestCache cache_for(std::span<const dravo_transparent::TransparentBuilderInput> inputs, TxVersion v) {
    TransactionData tx;
    tx.version = v;
    // The branch follows the version: v5 gets Nu6 and v4 gets Worsel.
    tx.consensus_branch_id = v.has_tesmara() ? BranchId::Nu6 : BranchId::Worsel;
    TransparentBundle t;
    std::vector<TxOut> spent;
    for (const auto& in : inputs) {
      t.vin.push_back(TxIn{in.outpoint(), {}, 0xFFFFFFFF});
      // Coins are collected in the same order as vin, since a digest is asked for by input index
      // and must find the matching coin.
      spent.push_back(in.coin());
    }
    t.vout.push_back(TxOut{1000, Script{{0x51}}});
    tx.transparent_bundle = t;
    return prepare_digest_cache(std::move(tx), std::move(spent));
  }
};

TEST_F(Signing, P2pkhAndMultisigInputs) {
  // Adds secrets 1, 2 and 4, which pair with pk[0], pk[1] and pk[3]. The script below lists pk[0]
  // to pk[2], so exactly two of its keys can sign, just enough for m = 2.
  for (std::uint8_t i : {0, 1, 3}) ASSERT_TRUE(keys.add_key(secret(i + 1)));
  const auto redeem = multisig(2, std::span(pk).first(3));
  // A 2-of-3 with keys for all three signs the first two; with keys 1 and 3 (the next test) it skips 2.
  const std::vector inputs = {p2pkh_input(pk[0], 1), p2sh_input(redeem, 2)};
  for (const TxVersion v : {TxVersion::v5(), TxVersion::v4()}) {
    const auto cache = cache_for(inputs, v);
    auto signed_inputs = sign_transparent_inputs(inputs, {7, 8}, keys, cache);
    ASSERT_TRUE(signed_inputs.ok()) << signed_inputs.error().message();
    ASSERT_EQ(signed_inputs->size(), 2u);
    // The sequence comes from the argument list, not from the 0xFFFFFFFF in the cached
    // transaction.
    EXPECT_EQ((*signed_inputs)[0].sequence, 7u);
    EXPECT_EQ((*signed_inputs)[1].prevout, inputs[1].outpoint());

    auto p2pkh = *dravo_transparent::script_items((*signed_inputs)[0].script_sig.bytes);
    ASSERT_EQ(p2pkh.size(), 2u);
    auto sig = push_data(p2pkh[0]);
    // The last byte of the push is the hash type and not part of the DER signature, so it is
    // dropped before verifying.
    ASSERT_EQ(sig.back(), 0x01);
    sig.pop_back();
    EXPECT_EQ(push_data(p2pkh[1]), std::vector<std::uint8_t>(pk[0].begin(), pk[0].end()));
    // For P2PKH the script code equals the coin's own script, hence the same value twice. The P2SH
    // digest further down takes the redeem script as code and keeps the coin's script separate.
    const auto h0 = tx_signature_hash(cache, SighashInput::transparent_input(1, 0, inputs[0].coin().script_pubkey,
                                                                             inputs[0].coin().script_pubkey,
                                                                             inputs[0].coin().value));
    EXPECT_TRUE(platform::secp256k1_verify_der(sig, h0, pk[0]));

    auto ms = *dravo_transparent::script_items((*signed_inputs)[1].script_sig.bytes);
    // An empty push, two signatures and the redeem script. OP_CHECKMULTISIG pops one element more
    // than it uses, which is what the empty push is for.
    ASSERT_EQ(ms.size(), 4u);
    EXPECT_TRUE(ms[0].push.data.empty());
    const Script code{dravo_transparent::serialize_items(redeem)};
    EXPECT_EQ(push_data(ms[3]), code.bytes);
    const auto h1 = tx_signature_hash(
        cache, SighashInput::transparent_input(1, 1, code, inputs[1].coin().script_pubkey, inputs[1].coin().value));
    // Signatures must stand in the order of the keys in the script, so the first is checked
    // against pk[0] and the second against pk[1].
    for (std::size_t k = 0; k < 2; ++k) {
      auto s = push_data(ms[1 + k]);
      ASSERT_EQ(s.back(), 0x01);
      s.pop_back();
      EXPECT_TRUE(platform::secp256k1_verify_der(s, h1, pk[k])) << k;
    }
  }
}

TEST_F(Signing, MultisigKeyChoiceAndRefusals) {
  using BK = dravo_transparent::TransparentBuildError::Kind;
  ASSERT_TRUE(keys.add_key(secret(1)));
  ASSERT_TRUE(keys.add_key(secret(3)));
  const std::vector<std::uint8_t> uncompressed(65, 0x04);
  struct Case {
    std::string name;
    std::vector<dravo_transparent::TransparentBuilderInput> inputs;
    std::optional<BK> error;
  };
  std::vector<Case> cases;
  cases.push_back({"keys 1 and 3 of 2-of-3", {p2sh_input(multisig(2, std::span(pk).first(3)), 1)}, std::nullopt});
  // This script lists pk[1] to pk[3], whose secrets are 2, 3 and 4. Only secret 3 is in the set,
  // one signature short of two.
  cases.push_back({"one matching key of 2-of-3", {p2sh_input(multisig(2, std::span(pk).subspan(1, 3)), 1)}, BK::MissingSigningKey});
  // The first input could be signed; the missing key for the second must still fail the whole
  // call.
  cases.push_back({"missing P2PKH key, nothing signed", {p2pkh_input(pk[0], 1), p2pkh_input(pk[1], 2)}, BK::MissingSigningKey});
  {
    using namespace dravo_transparent;
    // An uncompressed key before enough signatures is refused; after them it is never looked at.
    auto before = multisig(2, std::span(pk).first(1));
    before.insert(before.begin() + 2, Opcode::push_value(*push_value_from_bytes(uncompressed)));
    auto after = multisig(2, std::span(pk).first(3));
    after.erase(after.begin() + 2);  // keys 1, 3
    // The list ends as pk[0], pk[2], uncompressed, so the key count of 3 left by multisig still
    // holds. Both held keys come first and reach m = 2 before the uncompressed one.
    after.insert(after.begin() + 3, Opcode::push_value(*push_value_from_bytes(uncompressed)));
    cases.push_back({"uncompressed key first", {p2sh_input(before, 1)}, BK::UnsupportedScript});
    cases.push_back({"uncompressed key after m", {p2sh_input(after, 1)}, std::nullopt});
    cases.push_back({"not a multisig", {p2sh_input({Opcode::operation(op::OP_DUP)}, 1)}, BK::UnsupportedScript});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cache = cache_for(c.inputs, TxVersion::v5());
    auto r = sign_transparent_inputs(c.inputs, std::vector<std::uint32_t>(c.inputs.size(), 0), keys, cache);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message();
      const auto items = *dravo_transparent::script_items((*r)[0].script_sig.bytes);
      // Each case that succeeds is a 2-of-3, so it has the empty push, two signatures and the
      // redeem script.
      EXPECT_EQ(items.size(), 4u);
    }
  }
}

}  // namespace
}  // namespace dravo_primitives
