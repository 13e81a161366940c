/*
 * Checks the path from a seed through the unified spending key to the full and incoming viewing
 * keys, and the trips of those viewing keys through containers and strings. The item converters
 * work without a network; the string functions add the network and check it when parsing. Tests
 * mostly start from account_ufvk and compare full keys with same. Error tests pin the kind, the
 * message and the debug text, so a change of wording breaks them too.
 */
#include "dravo_keys/unified_keys.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace dravo_keys;
using UDK = UnifiedDecodingError::Kind;
namespace UK = key_derivation_error;
using Bytes = std::vector<std::uint8_t>;

// Thirty-two bytes is the shortest seed the length rule accepts, so every test using it also sits
// on that boundary.
const Bytes kSeed(32, 0x5A);

UnifiedFullViewingKey account_ufvk(const WalletNetwork& net = WalletNetwork::test(), std::uint32_t account = 0) {
  return usk_to_ufvk(usk_from_seed(net, kSeed, account).value());
}

// Containment in both directions means that neither key holds an item the other lacks. The expiry
// and metadata fields are then compared one by one.
bool same(const UnifiedFullViewingKey& a, const UnifiedFullViewingKey& b) {
  return ufvk_contains(a, b) && ufvk_contains(b, a) && a.expiry_height == b.expiry_height &&
         a.expiry_time == b.expiry_time && a.unknown_metadata == b.unknown_metadata;
}

TEST(HardenedDerivation, TesmaraSpendingKeyFromSeed) {
  // The arguments are seed, coin type and account. The two inequalities below each change one of
  // them, the coin type from 1 to 133 and the account from 0 to 1.
  auto a = tesmara_spending_key_from_seed(kSeed, 1, 0).value();
  EXPECT_TRUE(tesmara_spending_key_from_seed(kSeed, 1, 0).value().ct_equal(a));
  EXPECT_FALSE(tesmara_spending_key_from_seed(kSeed, 133, 0).value().ct_equal(a));
  EXPECT_FALSE(tesmara_spending_key_from_seed(kSeed, 1, 1).value().ct_equal(a));
  // The derived key is the one the unified spending key holds.
  EXPECT_TRUE(a.ct_equal(usk_from_seed(WalletNetwork::test(), kSeed, 0).value().tesmara.to_bytes()));
  // A hardened index uses the top bit as its flag, so a coin type has to stay below 2^31.
  // 0x80000000 is the smallest value that breaks this, and the error hands it back as 2147483648.
  auto big = tesmara_spending_key_from_seed(kSeed, 0x80000000u, 0);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, Drp32DerivationError::Kind::ChildIndexTooLarge);
  EXPECT_EQ(big.error().coin_type, 2147483648u);
  EXPECT_EQ(big.error().message(), "Seed produced invalid spending key.");
}

TEST(UnifiedSpendingKey, SeedRulesAndCoinTypes) {
  // A seed is user input: a short one is an error value with the rule's text, never a panic.
  for (const std::size_t len : {0, 1, 16, 31}) {
    SCOPED_TRACE(len);
    const Bytes seed(len, 1);
    auto usk = usk_from_seed(WalletNetwork::test(), seed, 0);
    ASSERT_FALSE(usk.ok());
    ASSERT_TRUE(usk.error().is<UK::SeedTooShort>());
    EXPECT_EQ(usk.error().name(), "SeedTooShort");
    EXPECT_EQ(usk.error().message(), "DRP 32 seeds MUST be at least 32 bytes");
    EXPECT_EQ(usk.error().debug(), "SeedTooShort { length: " + std::to_string(len) + " }");
    // The single-pool derivation applies the length rule on its own, so calling it directly gives
    // the same error as the unified one.
    auto velmont = velmont_spending_key_from_seed(seed, 1, 0);
    ASSERT_FALSE(velmont.ok());
    EXPECT_TRUE(velmont.error().is<UK::SeedTooShort>());
  }
  EXPECT_TRUE(velmont_spending_key_from_seed(kSeed, 1, 0).ok());
  // Forty-eight bytes satisfy the 32-byte minimum, but the BIP 32 derivation does not take that
  // length. The error therefore arrives wrapped as the transparent part's.
  auto odd = usk_from_seed(WalletNetwork::test(), Bytes(48, 1), 0);
  ASSERT_FALSE(odd.ok());
  ASSERT_TRUE(odd.error().is<UK::Transparent>());
  EXPECT_EQ(odd.error().get_if<UK::Transparent>()->error.kind, platform::Bip32Error::Kind::SeedLength);
  EXPECT_EQ(odd.error().debug(), "Transparent");
  EXPECT_EQ(odd.error().message(), "Transparent error: seed length invalid");
  // An account with the top bit already set cannot be hardened, and the failure surfaces through
  // the transparent derivation.
  auto acct = usk_from_seed(WalletNetwork::test(), kSeed, 0x80000000u);
  ASSERT_FALSE(acct.ok());
  EXPECT_EQ(acct.error().message(), "Transparent error: invalid child number");

  const auto main = account_ufvk(WalletNetwork::main()), brelm = account_ufvk(WalletNetwork::brelm());
  EXPECT_FALSE(*main.tesmara == *brelm.tesmara);
  EXPECT_FALSE(*main.velmont == *brelm.velmont);
  EXPECT_FALSE(ufvk_contains(main, brelm));
  // Test and brelm derive equal keys from the same seed and account, while main differs from them
  // in both shielded pools. Changing the account to 1 is enough to break the equality.
  EXPECT_TRUE(same(account_ufvk(WalletNetwork::test()), brelm));
  EXPECT_FALSE(same(account_ufvk(WalletNetwork::test(), 1), brelm));
}

TEST(UnifiedViewingKeys, StringsRoundTripForEveryNetworkAndRevision) {
  for (const auto& net : {WalletNetwork::main(), WalletNetwork::test(), WalletNetwork::regtest({})}) {
    UnifiedFullViewingKey f = account_ufvk(net);
    for (auto rev : {Revision::R0, Revision::R2}) {
      // The expiry is added only for R2 and stays on the key afterwards, so R0 has to come first
      // in the loop: revision 0 has no place for expiry metadata.
      if (rev == Revision::R2) f.expiry_height = 1234;
      const std::string s = encode_ufvk_for_network(f, net, rev).value();
      auto back = parse_ufvk_for_network(net, s);
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_TRUE(same(back.value(), f));
      const UnifiedIncomingViewingKey i = ufvk_to_uivk(f);
      const std::string is = encode_uivk_for_network(i, net, rev).value();
      auto iback = parse_uivk_for_network(net, is);
      ASSERT_TRUE(iback.ok()) << iback.error().message();
      // same takes only full viewing keys, so incoming keys are compared through the containers
      // they produce.
      EXPECT_EQ(uivk_container_items(iback.value(), rev).value(), uivk_container_items(i, rev).value());
    }
  }
  const auto f = account_ufvk(WalletNetwork::regtest({}));
  EXPECT_EQ(encode_ufvk_for_network(f, WalletNetwork::regtest({}), Revision::R0).value().rfind("uviewregtest1", 0), 0u);
  EXPECT_EQ(encode_uivk_for_network(ufvk_to_uivk(f), WalletNetwork::brelm(), Revision::R2).value().rfind("brelmvi1", 0), 0u);
}

TEST(UnifiedViewingKeys, ParseErrors) {
  const auto f = account_ufvk(WalletNetwork::test());
  const std::string test = encode_ufvk_for_network(f, WalletNetwork::test(), Revision::R0).value();
  auto wrong = parse_ufvk_for_network(WalletNetwork::main(), test);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, UDK::NetworkMismatch);
  EXPECT_EQ(wrong.error().message(), "Unified encoding is for network Test but Main was expected");
  EXPECT_EQ(wrong.error().debug(), "NetworkMismatch { expected: Main, actual: Test }");
  // Brelm reads a string written for the test network, so the mismatch above is between main and
  // test and not between any two wallet networks.
  EXPECT_TRUE(parse_ufvk_for_network(WalletNetwork::brelm(), test).ok());

  // The data after the prefix is no valid Bech32m checksum, so the string fails as text, before
  // its network or items are looked at.
  auto parse_err = parse_ufvk_for_network(WalletNetwork::test(), "brelmview1qqqqqq");
  ASSERT_FALSE(parse_err.ok());
  EXPECT_EQ(parse_err.error().kind, UDK::Parse);
  EXPECT_EQ(parse_err.error().message(), "Address is not Bech32m encoded");
  EXPECT_EQ(parse_err.error().debug(), "Parse(NotUnified)");

  // Items of the right length that are no valid keys.
  struct Case {
    dravo_address::FvkItem item;
    std::uint32_t typecode;
  } cases[] = {
      {dravo_address::FvkItem::tesmara(Bytes(96, 0xFF)), 3},
      {dravo_address::FvkItem::velmont(Bytes(128, 0xFF)), 2},
      {dravo_address::FvkItem::p2pkh(Bytes(65, 0x04)), 0},
  };
  for (const auto& c : cases) {
    // The unknown item keeps the p2pkh case from being a container with nothing but a transparent
    // item. It also shows that the error names the bad item and not its neighbour.
    auto cont = dravo_address::container_from_items(
        Revision::R0, std::vector{c.item, dravo_address::FvkItem::unknown(0x07, Bytes(30, 1))});
    const std::string s = dravo_address::encode_ufvk(cont.value(), dravo_protocol::NetworkType::Test).value();
    auto r = parse_ufvk_for_network(WalletNetwork::test(), s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, UDK::InvalidItem);
    EXPECT_EQ(r.error().message(), "Unified encoding contains invalid data for typecode " + std::to_string(c.typecode));
    EXPECT_EQ(r.error().debug(), "InvalidItem(" + c.item.typecode().debug() + ")");
  }
}

TEST(UnifiedViewingKeys, ItemsOfADecodedContainerGiveTheKey) {
  // The item converters take a container as decoded, so a main-network container converts as well.
  const auto f = account_ufvk(WalletNetwork::main());
  // Goes from key to container and back with no string between, so no network enters the
  // conversion.
  auto fc = ufvk_container_items(f, Revision::R0);
  ASSERT_TRUE(fc.ok());
  auto back = ufvk_from_items(fc.value());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(same(back.value(), f));
  auto ic = uivk_container_items(ufvk_to_uivk(f), Revision::R2);
  ASSERT_TRUE(ic.ok());
  auto iback = uivk_from_items(ic.value());
  ASSERT_TRUE(iback.ok()) << iback.error().message();
  EXPECT_EQ(uivk_container_items(iback.value(), Revision::R2).value(), ic.value());

  auto bad = dravo_address::container_from_items(Revision::R0,
                                                 std::vector{dravo_address::FvkItem::velmont(Bytes(128, 0xFF))});
  ASSERT_TRUE(bad.ok());
  // The converter reports bad key bytes with the same text as the string parser does.
  auto r = ufvk_from_items(bad.value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Unified encoding contains invalid data for typecode 2");
}

TEST(UnifiedViewingKeys, ContainmentAndUninterpretedItems) {
  const auto whole = account_ufvk();
  // A key with a single pool is contained in the whole key but not the other way round, so the
  // order of the arguments matters.
  UnifiedFullViewingKey only_tesmara;
  only_tesmara.tesmara = whole.tesmara;
  EXPECT_TRUE(ufvk_contains(whole, only_tesmara));
  EXPECT_FALSE(ufvk_contains(only_tesmara, whole));

  UnifiedFullViewingKey with_unknown = whole;
  with_unknown.unknown_data = {{0x09, Bytes(40, 9)}};
  EXPECT_TRUE(ufvk_contains(with_unknown, whole));
  EXPECT_FALSE(ufvk_contains(whole, with_unknown));
  // The conversion drops the 40 bytes of the unknown item and keeps only its typecode, 0x09, as a
  // record that something was left uninterpreted.
  const auto ivk = ufvk_to_uivk(with_unknown);
  EXPECT_EQ(ivk.uninterpreted_typecodes, std::vector<std::uint32_t>{0x09});
  EXPECT_TRUE(ivk.unknown_data.empty());
  // That record stays in memory: the typecode does not appear among the items of the container.
  const auto c = uivk_container_items(ivk, Revision::R0).value();
  for (const auto& i : c.items()) EXPECT_NE(dravo_address::typecode_value(i.typecode()), 0x09u);
}

TEST(UnifiedViewingKeys, MultisignatureTransparentPart) {
  // Three account keys come from seeds filled with 1, 2 and 3. The combined key replaces just the
  // transparent part below, so the shielded keys of the account remain.
  std::vector<dravo_transparent::TransparentAccountPubKey> cosigners;
  for (std::uint8_t b : {1, 2, 3})
    cosigners.push_back(dravo_transparent::to_account_pubkey(
        dravo_transparent::account_priv_key_from_seed(WalletNetwork::test(), Bytes(32, b), 0).value()));
  UnifiedFullViewingKey f = account_ufvk();
  f.transparent = dravo_transparent::multisig_fvk_new(2, cosigners).value();
  // Revision 0 has no P2SH viewing-key items.
  auto r0 = ufvk_container_items(f, Revision::R0);
  ASSERT_FALSE(r0.ok());
  // The error is a pair whose first member is the container error. It names typecode 0x01, the
  // script-hash one.
  EXPECT_EQ(r0.error().first.message(), "Typecode 0x01 is not defined in unified container revision R0");
  const std::string s = encode_ufvk_for_network(f, WalletNetwork::test(), Revision::R2).value();
  auto back = parse_ufvk_for_network(WalletNetwork::test(), s);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(same(back.value(), f));
  // The incoming key is made from the decoded key, not from f, so this also proves that parsing
  // kept the multisignature part in usable form.
  const auto i = ufvk_to_uivk(back.value());
  // The transparent part is a variant, and the check makes sure that it did not turn into another
  // alternative or end up empty.
  ASSERT_TRUE(std::holds_alternative<dravo_transparent::MultisigIncomingViewingKey>(i.transparent));
  const std::string is = encode_uivk_for_network(i, WalletNetwork::test(), Revision::R2).value();
  EXPECT_TRUE(parse_uivk_for_network(WalletNetwork::test(), is).ok());
}

}  // namespace
