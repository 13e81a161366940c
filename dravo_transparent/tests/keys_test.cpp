/*
 * Tests transparent key derivation from a fixed seed: the account key, the viewing key of each
 * scope below it, and the addresses and secret keys below those. Most checks compare two routes to
 * the same key, for instance a public derivation with a private one. The last test covers the byte
 * form of the account public key, which loses some attributes, and the outgoing viewing keys taken
 * from it.
 */
#include "dravo_transparent/keys.hpp"

#include <gtest/gtest.h>

namespace {

using namespace dravo_transparent;
using dravo_protocol::WalletNetwork;
using Bytes = std::vector<std::uint8_t>;

const Bytes kSeed(32, 0x11);

// Only public parts are returned; tests that need the private key derive it again from the same
// seed, network and index.
TransparentAccountPubKey account(const WalletNetwork& net = WalletNetwork::test(), std::uint32_t index = 0) {
  return to_account_pubkey(account_priv_key_from_seed(net, kSeed, index).value());
}

TEST(TransparentKeys, AccountPathAndCoinTypes) {
  const auto priv = account_priv_key_from_seed(WalletNetwork::main(), kSeed, 5).value();
  EXPECT_EQ(priv.key.depth(), 3);
  // The account level is hardened, so index 5 is stored with the top bit set.
  EXPECT_EQ(priv.key.child_number(), 0x80000005u);
  // The same path by hand.
  auto k = platform::bip32_master_key(kSeed).value();
  // Every level here is hardened, giving m/44'/133'/5' and a depth of 3.
  for (std::uint32_t i : {44u, 133u, 5u}) k = platform::bip32_derive_private_child(k, platform::kBip32Hardened | i).value();
  EXPECT_EQ(platform::bip32_serialize_xprv(k), platform::bip32_serialize_xprv(priv.key));

  EXPECT_NE(account(WalletNetwork::main()), account(WalletNetwork::brelm()));
  // The test, brelm and regtest networks yield one and the same account key, so keys alone do not
  // separate them.
  EXPECT_EQ(account(WalletNetwork::test()), account(WalletNetwork::brelm()));
  EXPECT_EQ(account(WalletNetwork::test()), account(WalletNetwork::regtest({})));

  // This index already has the hardened bit set and so is no valid account number.
  auto too_big = account_priv_key_from_seed(WalletNetwork::test(), kSeed, 0x80000000);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().message(), "invalid child number");
  EXPECT_EQ(account_priv_key_from_seed(WalletNetwork::test(), Bytes(48, 1), 0).error().message(), "seed length invalid");
}

TEST(TransparentKeys, ScopesAndAddresses) {
  const auto acct = account();
  const auto ext = derive_transparent_external_ivk(acct).value();
  const auto idx5 = drp32::NonHardenedChildIndex::from_u32(5);
  const auto pk = derive_address_pubkey(acct, TransparentKeyScope::EXTERNAL, idx5).value();
  // Going from the account by scope and index must reach the same key as going through the
  // external viewing key.
  EXPECT_EQ(pubkey_to_p2pkh_hash(pk), transparent_address_from_pubkey(ext, idx5).value());
  EXPECT_NE(derive_transparent_internal_ivk(acct).value(), ext);
  EXPECT_NE(derive_transparent_ephemeral_ivk(acct).value(), derive_transparent_internal_ivk(acct).value());
  // The ephemeral scope is number 2, so the custom constructor has to lead to the same key.
  EXPECT_EQ(derive_transparent_scope_ivk(acct, *TransparentKeyScope::custom(2)).value(),
            derive_transparent_ephemeral_ivk(acct).value());

  auto [addr, index] = transparent_default_address(ext);
  EXPECT_EQ(index, drp32::NonHardenedChildIndex::zero());
  EXPECT_EQ(addr, transparent_address_from_pubkey(ext, index).value());

  // The secret key of an address matches its public key.
  const auto priv = account_priv_key_from_seed(WalletNetwork::test(), kSeed, 0).value();
  const auto sk = derive_address_secret_key(priv, TransparentKeyScope::EXTERNAL, idx5).value();
  EXPECT_EQ(platform::bip32_public_key(sk).public_key, pk);

  EXPECT_EQ(TransparentKeyScope::EPHEMERAL.debug(), "TransparentKeyScope::EPHEMERAL");
  EXPECT_EQ(TransparentKeyScope::custom(7)->debug(), "TransparentKeyScope(7)");
  // A scope is a non-hardened child index, which ends at 0x7FFFFFFF.
  EXPECT_FALSE(TransparentKeyScope::custom(0x80000000));

  // A parent at the maximum depth fails as a value.
  auto deep = ext;
  // Depth is a single byte in BIP 32, so a child of depth 255 cannot be represented.
  deep.key.depth = 255;
  EXPECT_EQ(transparent_address_from_pubkey(deep, idx5).error().message(), "maximum derivation depth exceeded");
}

TEST(TransparentKeys, ByteFormsAndOutgoingViewingKeys) {
  const auto acct = account();
  const auto bytes = acct.to_bytes();
  auto back = account_pubkey_from_bytes(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().to_bytes(), bytes);
  // The byte form does not carry depth or parent fingerprint. Parsing fills in the account depth
  // of 3 and an all-FF fingerprint, so compare to_bytes() rather than whole keys after a round
  // trip.
  EXPECT_EQ(back.value().key.depth, 3);
  EXPECT_EQ(back.value().key.parent_fingerprint, (platform::Fingerprint{0xFF, 0xFF, 0xFF, 0xFF}));
  // Derived keys do not depend on the attributes.
  EXPECT_EQ(derive_transparent_external_ivk(back.value()).value().key.public_key,
            derive_transparent_external_ivk(acct).value().key.public_key);
  auto bad = bytes;
  // A compressed public key starts with 0x02 or 0x03, so this prefix cannot be parsed.
  bad[32] = 0x04;
  EXPECT_EQ(account_pubkey_from_bytes(bad).error().message(), "cryptographic error");

  // The pair is returned internal first, while in the 64-byte PRF output the external key is the
  // first half and the internal key the second.
  const auto [internal, external] = transparent_ovks(acct);
  const auto i = drp32::prf_expand(acct.key.chain_code, 0xD0, {acct.key.public_key});
  EXPECT_TRUE(std::equal(external.begin(), external.end(), i.begin()));
  EXPECT_TRUE(std::equal(internal.begin(), internal.end(), i.begin() + 32));
  EXPECT_EQ(transparent_external_ovk(acct), external);
  auto other = acct;
  // The chain code keys the PRF, so flipping one bit of it must change both halves even though the
  // public key is the same.
  other.key.chain_code[0] ^= 1;
  EXPECT_NE(transparent_external_ovk(other), external);
  EXPECT_NE(transparent_internal_ovk(other), internal);
}

}  // namespace
