/*
 * Builds multisig viewing keys from fixed cosigner seeds and tests their byte form, the limits on
 * threshold and key count, and what is derived from them. One helper assembles the byte form by
 * hand, so the library's writer is compared with an independent encoding and its reader can be fed
 * malformed templates. The last test follows a full key to its incoming key, then to an address
 * and the redeem script behind that address.
 */
#include "dravo_transparent/multisig.hpp"

#include <gtest/gtest.h>

#include "dravo_encoding/compact_size.hpp"

namespace {

using namespace dravo_transparent;
using dravo_protocol::WalletNetwork;
using Bytes = std::vector<std::uint8_t>;

// The seed is one byte repeated 32 times, so equal seed bytes give equal account keys; value()
// relies on account 0 being derivable from it.
TransparentAccountPubKey cosigner(std::uint8_t seed_byte) {
  const Bytes seed(32, seed_byte);
  return to_account_pubkey(account_priv_key_from_seed(WalletNetwork::test(), seed, 0).value());
}

std::vector<TransparentAccountPubKey> cosigners(std::size_t n) {
  std::vector<TransparentAccountPubKey> v;
  // Seed bytes start at 1, so a shorter list is a prefix of a longer one. The cast wraps, so keys
  // would repeat once n passes 256.
  for (std::size_t i = 0; i < n; ++i) v.push_back(cosigner(static_cast<std::uint8_t>(i + 1)));
  return v;
}

// A byte form with a given template over the keys.
Bytes with_template(const std::string& tmpl, const std::vector<TransparentAccountPubKey>& keys) {
  Bytes out;
  (void)dravo_encoding::write_compact_size(out, tmpl.size());
  out.insert(out.end(), tmpl.begin(), tmpl.end());
  (void)dravo_encoding::write_compact_size(out, keys.size());
  // The count written above comes from keys and not from the template, so a caller can make the
  // two disagree.
  for (const auto& k : keys) {
    const auto b = k.to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(Multisig, ByteFormRoundTripsWithTheCanonicalTemplate) {
  const auto fvk = multisig_fvk_new(2, cosigners(3)).value();
  const auto bytes = multisig_fvk_to_bytes(fvk);
  const std::string tmpl = "sh(sortedmulti(2,@0/**,@1/**,@2/**))";
  EXPECT_EQ(bytes, with_template(tmpl, cosigners(3)));  // keys in the order given
  auto back = multisig_fvk_from_bytes(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), fvk);
  EXPECT_FALSE(multisig_ivk_from_bytes(bytes).ok());  // "/**" is not the incoming form

  const auto ivk = multisig_derive_external_ivk(fvk).value();
  const auto ivk_bytes = multisig_ivk_to_bytes(ivk);
  EXPECT_EQ(multisig_ivk_from_bytes(ivk_bytes).value(), ivk);
  // Refusal has to work in both directions, or bytes of one key kind could be loaded as the other.
  EXPECT_FALSE(multisig_fvk_from_bytes(ivk_bytes).ok());
}

TEST(Multisig, ReadingRefusesEveryNonCanonicalForm) {
  const auto keys2 = cosigners(2);
  const auto keys3 = cosigners(3);
  Bytes trailing = with_template("sh(sortedmulti(1,@0/**,@1/**))", keys2);
  trailing.push_back(0);
  Bytes bad_key = with_template("sh(sortedmulti(1,@0/**,@1/**))", keys2);
  // Counting 33 back from the end lands on the first byte of the last compressed public key.
  // Compressed encodings start with 2 or 3, so 0x04 spoils that key while all lengths stay right.
  bad_key[bad_key.size() - 33] = 0x04;
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"threshold above count", with_template("sh(sortedmulti(3,@0/**,@1/**))", keys2)},
      {"threshold zero", with_template("sh(sortedmulti(0,@0/**,@1/**))", keys2)},
      {"leading zero", with_template("sh(sortedmulti(02,@0/**,@1/**))", keys2)},
      {"plus sign", with_template("sh(sortedmulti(+2,@0/**,@1/**))", keys2)},
      {"space", with_template("sh(sortedmulti(2, @0/**,@1/**))", keys2)},
      {"placeholder order", with_template("sh(sortedmulti(2,@1/**,@0/**))", keys2)},
      {"single path", with_template("sh(sortedmulti(2,@0/*,@1/*))", keys2)},
      {"other descriptor", with_template("wsh(sortedmulti(2,@0/**,@1/**))", keys2)},
      {"short template", with_template("sh(", keys2)},
      {"sixteen keys", with_template(multisig_wallet_policy_template(2, 16, "/**"), cosigners(16))},
      {"no keys", with_template("sh(sortedmulti(1))", {})},
      {"trailing byte", trailing},
      {"invalid key", bad_key},
      {"not utf-8", with_template("sh(sortedmulti(2,@0/**,@1/**))\xFF", keys2)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    // EXPECT_FALSE lets the loop go on to later rows, so the trace is needed to tell which row
    // failed.
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(multisig_fvk_from_bytes(c.bytes).ok());
  }
  // Accepted forms right at the limits: 15 keys pass where 16 are refused above, and a threshold
  // equal to the key count passes where one more is refused.
  EXPECT_TRUE(multisig_fvk_from_bytes(with_template(multisig_wallet_policy_template(15, 15, "/**"), cosigners(15))).ok());
  EXPECT_TRUE(multisig_fvk_from_bytes(with_template("sh(sortedmulti(3,@0/**,@1/**,@2/**))", keys3)).ok());
  EXPECT_EQ(multisig_fvk_new(3, keys2).error().kind, MultisigKeyError::Kind::InvalidThreshold);
  EXPECT_EQ(multisig_fvk_new(0, keys2).error().kind, MultisigKeyError::Kind::InvalidThreshold);
  // A threshold of 1 also exceeds a count of 0, yet NoKeys is expected: an empty list is reported
  // ahead of a bad threshold.
  EXPECT_EQ(multisig_fvk_new(1, {}).error().kind, MultisigKeyError::Kind::NoKeys);
  EXPECT_EQ(multisig_fvk_new(1, cosigners(16)).error().kind, MultisigKeyError::Kind::TooManyKeys);
}

TEST(Multisig, IncomingKeyAndAddressesIgnoreCosignerOrder) {
  auto ab = cosigners(2);
  auto ba = std::vector{ab[1], ab[0]};
  const auto ivk_ab = multisig_derive_external_ivk(multisig_fvk_new(2, ab).value()).value();
  const auto ivk_ba = multisig_derive_external_ivk(multisig_fvk_new(2, ba).value()).value();
  EXPECT_EQ(ivk_ab, ivk_ba);
  // The full key keeps the order it was given, while the incoming key is sorted by the bytes of
  // its derived children. That sorting makes both cosigner orders compare equal.
  EXPECT_LT(ivk_ab.keys[0].to_bytes(), ivk_ab.keys[1].to_bytes());
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& child = ivk_ab.keys[i];
    // Sorting applies to the children, so slot i need not belong to ab[i]. Each slot may match
    // either cosigner's external key.
    const bool is_first = child == derive_transparent_external_ivk(ab[0]).value();
    EXPECT_TRUE(is_first || child == derive_transparent_external_ivk(ab[1]).value());
  }
  const auto i0 = drp32::NonHardenedChildIndex::zero(), i1 = drp32::NonHardenedChildIndex::from_u32(1);
  const auto a0 = multisig_address_at(ivk_ab, i0);
  EXPECT_EQ(a0.kind, TransparentAddress::Kind::ScriptHash);
  EXPECT_EQ(a0, multisig_address_at(ivk_ba, i0));
  EXPECT_NE(a0, multisig_address_at(ivk_ab, i1));
  // Index 0 is asked for again after index 1, so a derivation that depended on earlier calls would
  // show up here.
  EXPECT_EQ(a0, multisig_address_at(ivk_ab, i0));

  // The redeem script is a standard 2-of-2 with keys in ascending order.
  const auto redeem = multisig_redeem_script_at(ivk_ab, i0);
  auto cls = classify_script(redeem);
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->kind, ScriptClass::Kind::Multisig);
  EXPECT_EQ(cls->required, 2);
  EXPECT_LT(cls->keys[0], cls->keys[1]);
  // A script hash address commits to the serialized redeem script. If the two derivations ordered
  // the keys differently, coins sent to the address could not be spent with this script.
  EXPECT_EQ(a0.hash, hash160(serialize_items(redeem)));
}

}  // namespace
