// The signer role: a transparent P2PKH input signed over its own signature hash (checked by an
// independent verification), the modifiable flags each signature fixes, and the refusals that leave the
// PCDT as it was.
#include <gtest/gtest.h>

#include "dravo_transparent/address.hpp"
#include "pcdt/signer.hpp"
#include "pcdt_test_support/fixture.hpp"
#include "pcdt_test_support/prove_sign.hpp"
#include "platform/bip32.hpp"

namespace pcdt {
namespace {

// Repeats one byte 32 times, which gives reproducible keys that are easy to tell apart; b = 0
// gives the invalid key used among the refusals.
std::array<std::uint8_t, 32> secret(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  return s;
}

// The fixture with one transparent input paying the P2PKH address of `key` (and a second of a P2SH script).
Pcdt with_transparent_input(const std::array<std::uint8_t, 32>& key, std::uint8_t sighash_type = 0x01) {
  Pcdt p = test::v5_pcdt(7);
  const auto pk = platform::secp256k1_public_key(key).value();
  PcdtTransparentInput in;
  in.prevout_txid.fill(0x11);
  in.prevout_index = 3;
  in.value = 70'000;
  // The script holds the hash of this key's public key, so input 0 can be signed by this key only.
  in.script_pubkey = dravo_transparent::transparent_address_script_bytes(dravo_transparent::pubkey_to_p2pkh_hash(pk)).bytes;
  in.sighash_type = sighash_type;
  p.transparent.inputs.push_back(in);
  // The second input differs in its index, 4 instead of 3, and in its script. Value, transaction
  // id and hash type are the same.
  PcdtTransparentInput p2sh = in;
  p2sh.prevout_index = 4;
  p2sh.script_pubkey =
      dravo_transparent::transparent_address_script_bytes(dravo_transparent::TransparentAddress::script_hash({})).bytes;
  p.transparent.inputs.push_back(p2sh);
  // All three flags start set, so that the tests can see which ones a signature clears.
  p.global.tx_modifiable = kTransparentInputsModifiable | kTransparentOutputsModifiable | kShieldedModifiable;
  return p;
}

// Computes the hash straight from the transaction primitives, without the signer, so that a
// signature is checked against an independent value. The spent outputs of all inputs are collected
// in input order, because the digest takes in more than input i's own; i must be a valid index.
Bytes32 input_sighash(const Pcdt& p, std::size_t i) {
  std::vector<dravo_primitives::TxOut> spent;
  for (const auto& in : p.transparent.inputs) spent.push_back({in.value, {in.script_pubkey}});
  const auto& in = p.transparent.inputs[i];
  auto cache = dravo_primitives::prepare_digest_cache(into_effects(p).value(), spent);
  return dravo_primitives::tx_signature_hash(
      cache, dravo_primitives::SighashInput::transparent_input(in.sighash_type, i, {in.script_pubkey},
                                                               {in.script_pubkey}, in.value));
}

TEST(PcdtSigner, SignsAP2pkhInputOverItsOwnSignatureHash) {
  const auto key = secret(0x21);
  const Pcdt before = with_transparent_input(key);
  auto signer = PcdtSigner::create(before);
  ASSERT_TRUE(signer.ok()) << signer.error().message();
  ASSERT_TRUE(signer.value().sign_transparent(0, key).ok());
  const Pcdt after = std::move(signer).value().finish();

  const auto pk = platform::secp256k1_public_key(key).value();
  const auto& sigs = after.transparent.inputs[0].partial_signatures;
  ASSERT_EQ(sigs.size(), 1u);
  ASSERT_TRUE(sigs.contains(pk));
  const Bytes& sig = sigs.at(pk);
  ASSERT_FALSE(sig.empty());
  EXPECT_EQ(sig.back(), 0x01) << "the hash type follows the DER signature";
  // The last byte is the hash type and not part of the DER encoding, so it has to come off before
  // verification. The check for an empty signature above makes end() - 1 valid.
  const Bytes der(sig.begin(), sig.end() - 1);
  EXPECT_TRUE(platform::secp256k1_verify_der(der, input_sighash(before, 0), pk));
  // Not over another input's hash.
  EXPECT_FALSE(platform::secp256k1_verify_der(der, input_sighash(before, 1), pk));
  // SIGHASH_ALL fixes inputs, outputs and the shielded parts; nothing else changed.
  EXPECT_EQ(after.global.tx_modifiable, 0);
  // Undoes the two expected changes, the signature and the flags; equality then proves that no
  // other field moved.
  Pcdt stripped = after;
  stripped.transparent.inputs[0].partial_signatures.clear();
  stripped.global.tx_modifiable = before.global.tx_modifiable;
  EXPECT_EQ(stripped, before);
}

TEST(PcdtSigner, HashTypesFixWhatTheyCommitTo) {
  struct Case {
    std::uint8_t type;
    std::uint8_t flags_after;
  };
  // The low part chooses the outputs: 1 all, 2 none, 3 the matching one. 0x80 commits to a single
  // input. So 0x81 leaves the inputs flag set, 0x02 leaves the outputs flag set, and 0x82 leaves
  // both. 0x03 clears the outputs flag too but records kHasSighashSingle. The shielded flag is
  // cleared in all six cases.
  const Case cases[] = {
      {0x01, 0},
      {0x81, kTransparentInputsModifiable},
      {0x02, kTransparentOutputsModifiable},
      {0x82, kTransparentInputsModifiable | kTransparentOutputsModifiable},
      {0x03, kHasSighashSingle},
      {0x83, kTransparentInputsModifiable | kHasSighashSingle},
  };
  const auto key = secret(0x22);
  for (const auto& c : cases) {
    // Without the cast the byte would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.type));
    auto signer = PcdtSigner::create(with_transparent_input(key, c.type));
    ASSERT_TRUE(signer.ok());
    ASSERT_TRUE(signer.value().sign_transparent(0, key).ok());
    EXPECT_EQ(signer.value().pcdt().global.tx_modifiable, c.flags_after);
  }
}

TEST(PcdtSigner, RefusalsLeaveThePcdtUnchanged) {
  const auto key = secret(0x23);
  const Pcdt before = with_transparent_input(key);
  using K = SignerError::Kind;
  struct Case {
    const char* name;
    std::size_t index;
    std::array<std::uint8_t, 32> key;
    K kind;
  };
  // There are two inputs, so index 2 is one past the end. Zero is outside the range of secp256k1
  // secret keys, so it is refused as a key before it can count as the wrong one.
  const Case cases[] = {
      {"another key", 0, secret(0x24), K::WrongKey},
      {"a P2SH input", 1, key, K::UnsupportedScript},
      {"no such input", 2, key, K::InvalidIndex},
      {"the zero key", 0, secret(0), K::InvalidSecretKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own signer, because finish() consumes it and the result must show the
    // effect of one refusal alone.
    auto signer = PcdtSigner::create(before);
    ASSERT_TRUE(signer.ok());
    auto s = signer.value().sign_transparent(c.index, c.key);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, c.kind);
    EXPECT_EQ(std::move(signer).value().finish(), before);
  }
  // A hash type the consensus rules do not know: no signer is made.
  EXPECT_FALSE(PcdtSigner::create(with_transparent_input(key, 0x04)).ok());
}

TEST(PcdtSigner, ShieldedSpendsAndActionsWithTheirKeys) {
  test::FixtureKeys keys;
  Pcdt p = test::v5_pcdt(9, &keys);
  p.global.tx_modifiable = kTransparentInputsModifiable | kShieldedModifiable;
  builder_test::SeededRng rng(9);
  auto signer = PcdtSigner::create(p);
  ASSERT_TRUE(signer.ok()) << signer.error().message();
  auto& s = signer.value();
  ASSERT_TRUE(s.sign_velmont(0, *keys.velmont, rng).ok());
  // The Tesmara action whose spend is the real note is the one the key signs; the dummy's is refused.
  std::size_t signed_actions = 0;
  for (std::size_t i = 0; i < p.tesmara.actions.size(); ++i) {
    // An action that already carries a signature needs none from this key.
    if (p.tesmara.actions[i].spend.spend_auth_sig) continue;
    if (s.sign_tesmara(i, *keys.action, rng).ok()) ++signed_actions;
  }
  EXPECT_GE(signed_actions, 1u);
  // The fixture has two Velmont spends, so 5 is out of range, and no Harvenel actions, so even 0
  // is. These refusals come after successful signatures and must not undo them.
  EXPECT_EQ(s.sign_velmont(5, *keys.velmont, rng).error().kind, SignerError::Kind::InvalidIndex);
  EXPECT_EQ(s.sign_harvenel(0, *keys.action, rng).error().kind, SignerError::Kind::InvalidIndex);
  const Pcdt out = std::move(s).finish();
  EXPECT_TRUE(out.velmont.spends[0].spend_auth_sig.has_value());
  // A shielded signature clears the transparent inputs flag as well as the shielded one, leaving 0
  // of the two set above.
  EXPECT_EQ(out.global.tx_modifiable, 0);
}

}  // namespace
}  // namespace pcdt
