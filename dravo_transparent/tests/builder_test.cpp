/*
 * Tests how transparent inputs are admitted, sized and signed, and how coinbase inputs are built.
 * An input is made from a coin and a spend kind, and creation fails unless the key or redeem
 * script hashes to the address in the coin's script. Admitted inputs are then given a size
 * estimate or are signed with a set of keys. The signing tests parse the unlocking script back
 * into pushes and verify the signatures against the public keys.
 */
#include "dravo_transparent/builder.hpp"

#include <gtest/gtest.h>

#include "platform/bip32.hpp"
#include "test_keys.hpp"

namespace {

using namespace dravo_transparent;
using Bytes = std::vector<std::uint8_t>;
using BK = TransparentBuildError::Kind;

using dravo_transparent_test::pub;
using dravo_transparent_test::secret;

TxOut coin_to(const TransparentAddress& a, std::uint64_t value = 1000) {
  return TxOut{value, transparent_address_script_bytes(a)};
}

// Serializes to 105 bytes: OP_2, three key pushes of 34 bytes each, OP_3 and OP_CHECKMULTISIG.
// Being over 75 bytes, it needs OP_PUSHDATA1 when it is itself pushed.
std::vector<Opcode> multisig_2_of_3() {
  std::vector<Opcode> s{Opcode::push_value(PushValue::small_value(0x52))};
  for (std::uint8_t v : {1, 2, 3}) s.push_back(Opcode::push_value(*push_value_from_bytes(pub(v))));
  s.push_back(Opcode::push_value(PushValue::small_value(0x53)));
  s.push_back(Opcode::operation(op::OP_CHECKMULTISIG));
  return s;
}

TEST(TransparentBuilder, InputsAreAdmittedOnlyForTheirOwnKeyOrScript) {
  const auto key = pub(1);
  const auto addr = pubkey_to_p2pkh_hash(key);
  const auto redeem = multisig_2_of_3();
  const auto sh = TransparentAddress::script_hash(hash160(serialize_items(redeem)));
  // A P2PKH script behind a disabled opcode. The same coin gives UnsupportedScript for a key spend
  // and InvalidAddress for a redeem script spend, so the two cases below are not interchangeable.
  Script with_codesep = transparent_address_script_bytes(addr);
  with_codesep.bytes.insert(with_codesep.bytes.begin(), op::OP_CODESEPARATOR);
  struct Case {
    const char* what;
    TxOut coin;
    SpendKind spend;
    // An empty error means that the input must be accepted.
    std::optional<BK> error;
  } cases[] = {
      {"own key", coin_to(addr), PublicKeySpend{key}, std::nullopt},
      {"other key", coin_to(addr), PublicKeySpend{pub(2)}, BK::InvalidAddress},
      {"p2sh for a key", coin_to(sh), PublicKeySpend{key}, BK::InvalidAddress},
      {"codeseparator, key", TxOut{1, with_codesep}, PublicKeySpend{key}, BK::UnsupportedScript},
      {"codeseparator, script", TxOut{1, with_codesep}, RedeemScriptSpend{redeem}, BK::InvalidAddress},
      {"own script", coin_to(sh), RedeemScriptSpend{redeem}, std::nullopt},
      {"other script", coin_to(sh), RedeemScriptSpend{{Opcode::operation(op::OP_CHECKSIG)}}, BK::InvalidAddress},
      {"p2pkh for a script", coin_to(addr), RedeemScriptSpend{redeem}, BK::InvalidAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = TransparentBuilderInput::make(OutPoint{}, c.coin, c.spend);
    EXPECT_EQ(r.ok(), !c.error);
    if (c.error) {
      EXPECT_EQ(r.error().kind, *c.error);
    }
  }
  EXPECT_EQ(TransparentBuildError{BK::UnsupportedScript}.message(), "Script contains unsupported opcodes");

  TransparentBuilder b;
  EXPECT_FALSE(b.add_input(pub(2), OutPoint{}, coin_to(addr)).ok());
  // A refused input must leave the builder unchanged.
  EXPECT_TRUE(b.inputs.empty());
  ASSERT_TRUE(b.add_input(key, OutPoint{}, coin_to(addr, 5000)).ok());
  b.add_output(sh, 3000);
  EXPECT_EQ(b.outputs[0].script_pubkey.bytes.size(), 23u);
  // The balance is inputs minus outputs, 5000 - 3000.
  EXPECT_EQ(b.value_balance().value(), 2000);
  b.add_output(sh, dravo_protocol::kMaxMoney);
  // The outputs now add up to kMaxMoney + 3000, and the balance has to be an error rather than a
  // number.
  EXPECT_FALSE(b.value_balance().ok());
}

TEST(TransparentBuilder, SizeEstimates) {
  const auto key = pub(1);
  auto p2pkh = TransparentBuilderInput::make(OutPoint{}, coin_to(pubkey_to_p2pkh_hash(key)), PublicKeySpend{key});
  // 36 bytes of outpoint, 1 of script length, 108 of script and 4 of sequence. The script is a
  // 34-byte key push and a 74-byte signature push, which allows for the largest signature plus its
  // hash type byte.
  EXPECT_EQ(input_serialized_size(p2pkh.value()), 149u);
  const auto redeem = multisig_2_of_3();
  ASSERT_EQ(serialize_items(redeem).size(), 105u);
  const auto sh = TransparentAddress::script_hash(hash160(serialize_items(redeem)));
  auto ms = TransparentBuilderInput::make(OutPoint{}, coin_to(sh), RedeemScriptSpend{redeem});
  // The script is OP_0, two signature pushes of 74 and a redeem push of 2 + 105, so 1 + 148 + 107
  // = 256. That needs a 3-byte length, and 36 + 3 + 256 + 4 = 299.
  EXPECT_EQ(input_serialized_size(ms.value()), 299u);
  // A redeem script that is no multisig script has no estimate.
  const std::vector<Opcode> other{Opcode::operation(op::OP_CHECKSIG)};
  auto o = TransparentBuilderInput::make(
      OutPoint{}, coin_to(TransparentAddress::script_hash(hash160(serialize_items(other)))), RedeemScriptSpend{other});
  EXPECT_FALSE(input_serialized_size(o.value()));
}

TEST(TransparentBuilder, SigningProducesVerifiableUnlockingScripts) {
  std::array<std::uint8_t, 32> sighash;
  sighash.fill(0x3c);
  TransparentSigningSet keys;
  ASSERT_TRUE(keys.add_key(secret(1)));
  ASSERT_TRUE(keys.add_key(secret(3)));

  const auto key = pub(1);
  auto in = TransparentBuilderInput::make(OutPoint{}, coin_to(pubkey_to_p2pkh_hash(key)), PublicKeySpend{key}).value();
  const auto sig = sign_transparent_input(in, sighash, keys).value();
  auto pushes = script_pushes(sig.bytes).value();
  ASSERT_EQ(pushes.size(), 2u);
  Bytes der = pushes[0].data;
  // The hash type byte follows the DER signature and has to come off before verification.
  ASSERT_EQ(der.back(), kSighashAll);
  der.pop_back();
  EXPECT_TRUE(platform::secp256k1_verify_der(der, sighash, key));
  EXPECT_EQ(pushes[1].data, Bytes(key.begin(), key.end()));

  // 2-of-3 with keys 1 and 3: OP_0, signature of key 1, signature of key 3, the redeem script.
  const auto redeem = multisig_2_of_3();
  const auto sh = TransparentAddress::script_hash(hash160(serialize_items(redeem)));
  auto ms = TransparentBuilderInput::make(OutPoint{}, coin_to(sh), RedeemScriptSpend{redeem}).value();
  const auto msig = script_pushes(sign_transparent_input(ms, sighash, keys).value().bytes).value();
  ASSERT_EQ(msig.size(), 4u);
  // OP_CHECKMULTISIG takes one stack element more than it uses, and OP_0 fills that place.
  EXPECT_EQ(msig[0], PushValue::small_value(op::OP_0));
  // Each pair is a position in the unlocking script and a key number. Signatures must follow the
  // order of the keys in the redeem script, so key 1 comes before key 3.
  for (auto [i, k] : {std::pair{1, 1}, std::pair{2, 3}}) {
    Bytes d = msig[i].data;
    d.pop_back();
    EXPECT_TRUE(platform::secp256k1_verify_der(d, sighash, pub(static_cast<std::uint8_t>(k))));
  }
  EXPECT_EQ(msig[3].data, serialize_items(redeem));

  // Key 2 belongs to the multisig but supplies just one of the two signatures needed; for the
  // P2PKH input it is the wrong key. Both end in the same error.
  TransparentSigningSet one;
  ASSERT_TRUE(one.add_key(secret(2)));
  EXPECT_EQ(sign_transparent_input(ms, sighash, one).error().message(), "Missing signing key");
  EXPECT_EQ(sign_transparent_input(in, sighash, one).error().kind, BK::MissingSigningKey);
}

TEST(TransparentBuilder, CoinbaseInputs) {
  auto script = [](std::uint32_t h, std::optional<PushValue> data = std::nullopt) {
    return coinbase_input(h, data).value().script_sig.bytes;
  };
  // Heights up to 16 encode as a single opcode, and without extra data an OP_0 is added to bring
  // the script to two bytes. Height 17 already takes two, 01 11, so nothing is added.
  EXPECT_EQ(script(1), (Bytes{0x51, 0x00}));
  EXPECT_EQ(script(16), (Bytes{0x60, 0x00}));
  EXPECT_EQ(script(17), (Bytes{0x01, 0x11}));
  // Caller data takes the place of the OP_0 filler.
  EXPECT_EQ(script(1, PushValue::small_value(0x52)), (Bytes{0x51, 0x52}));
  const auto in = coinbase_input(1000000, std::nullopt).value();
  // A coinbase input spends no earlier output, which is marked by a zero txid and the highest
  // index.
  EXPECT_EQ(in.prevout.txid, (std::array<std::uint8_t, 32>{}));
  EXPECT_EQ(in.prevout.index, 0xFFFFFFFFu);
  EXPECT_EQ(in.sequence, 0xFFFFFFFFu);

  EXPECT_EQ(coinbase_input(0, std::nullopt).error().message(),
            "creating a coinbase input for the genesis block is not supported");
  // 99 bytes need OP_PUSHDATA1, so the push takes 101 bytes; with 2 for the height that makes 103.
  const auto too_long = coinbase_input(17, push_value_from_bytes(Bytes(99, 1)));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(), "encoded coinbase script exceeds the limit of 100 bytes");
  EXPECT_TRUE(coinbase_input(17, push_value_from_bytes(Bytes(96, 1))).ok());  // 2 + 98 = 100
  // The top bit of FF FF FF FF would read as a sign, so a zero byte is appended.
  EXPECT_TRUE(coinbase_input(0xFFFFFFFF, std::nullopt).ok());                 // 5-byte number, 6-byte push
}

}  // namespace
