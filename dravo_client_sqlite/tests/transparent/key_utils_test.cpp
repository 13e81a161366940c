/*
 * Tests the transparent key helpers on plain values, with no database. They cover sorting address
 * text by its prefix, turning the public key pushed by a pay-to-public-key script into an address,
 * and putting a unified spending key together from its parts. The first two run tables that pair
 * accepted input with near misses, each wrong in one respect, and compare accepted results with
 * the network's own address encoder or decoder.
 */
#include "dravo_client_sqlite/wallet/transparent/key_utils.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base58.hpp"

namespace dravo_client_sqlite::wallet::transparent {
namespace key_utils_test {

using dravo_protocol::WalletNetwork;
using K = PrefixMatch::Kind;

// The test network's P2SH prefix starts with 0x1C, as both main-network prefixes do, so the first
// byte alone cannot tell the networks apart; both bytes have to be compared.
const TransparentPrefix kMainP2pkh{0x1C, 0xB8}, kMainP2sh{0x1C, 0xBD};
const TransparentPrefix kTestP2pkh{0x1D, 0x25}, kTestP2sh{0x1C, 0xBA};

// Reads two digits at a time, so an odd last digit is dropped without an error. Pass an even
// number of hex digits.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The hash length is a parameter so that a payload of the wrong size still carries a valid
// checksum. Such a case then fails on its length and not earlier, in the Base58Check decoding.
std::string encode(const TransparentPrefix& prefix, std::size_t hash_len, std::uint8_t fill = 0x42) {
  std::vector<std::uint8_t> payload(prefix.begin(), prefix.end());
  payload.insert(payload.end(), hash_len, fill);
  return platform::base58check_encode(payload);
}

// Separates two failures: Foreign for text that decodes but has the wrong prefix or length, and
// Base58Error for text that does not decode at all.
TEST(TransparentKeyUtils, PrefixMatchingTable) {
  std::array<std::uint8_t, 20> h{};
  h.fill(0x42);
  std::string bad_checksum = encode(kMainP2pkh, 20);
  // Swaps the last character for a different one that is still in the Base58 alphabet, so the
  // checksum is what fails and not the character set.
  bad_checksum.back() = bad_checksum.back() == '2' ? '3' : '2';
  struct Case {
    const char* name;
    std::string text;
    PrefixMatch want;
  };
  // A match needs 22 bytes, the 2-byte prefix and a 20-byte hash; 19 and 21 hash bytes test both
  // sides of that. The text 0OIl consists of the four characters that Base58 leaves out.
  const std::vector<Case> cases = {
      {"P2PKH", encode(kMainP2pkh, 20), {K::PublicKeyHash, h}},
      {"P2SH", encode(kMainP2sh, 20), {K::ScriptHash, h}},
      {"P2PKH prefix with 19 bytes", encode(kMainP2pkh, 19), {K::Foreign, {}}},
      {"P2PKH prefix with 21 bytes", encode(kMainP2pkh, 21), {K::Foreign, {}}},
      {"P2SH prefix with 21 bytes", encode(kMainP2sh, 21), {K::Foreign, {}}},
      {"test-network P2PKH on the main network", encode(kTestP2pkh, 20), {K::Foreign, {}}},
      {"test-network P2SH on the main network", encode(kTestP2sh, 20), {K::Foreign, {}}},
      {"prefix only", encode(kMainP2pkh, 0), {K::Foreign, {}}},
      {"one payload byte", platform::base58check_encode(std::vector<std::uint8_t>{0x1C}), {K::Foreign, {}}},
      {"bad checksum", bad_checksum, {K::Base58Error, {}}},
      {"not Base58", "0OIl", {K::Base58Error, {}}},
      {"empty", "", {K::Base58Error, {}}},
      {"overlong", std::string(5000, '1'), {K::Base58Error, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrefixMatch got = match_transparent_prefixes(kMainP2pkh, kMainP2sh, c.text);
    EXPECT_EQ(got, c.want);
    // An address exists for exactly the two matched kinds; Foreign and Base58Error must give none.
    EXPECT_EQ(got.address().has_value(), c.want.kind == K::PublicKeyHash || c.want.kind == K::ScriptHash);
  }
  // Under the test prefixes the same payloads swap roles, and the result agrees with the network decoder.
  const PrefixMatch t = match_transparent_prefixes(kTestP2pkh, kTestP2sh, encode(kTestP2pkh, 20));
  EXPECT_EQ(t, (PrefixMatch{K::PublicKeyHash, h}));
  auto decoded = dravo_transparent::decode_transparent_address(WalletNetwork::test(), encode(kTestP2pkh, 20));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*t.address(), decoded.value());
}

TEST(TransparentKeyUtils, PayToPublicKeyScriptAddresses) {
  // The secp256k1 generator in both forms; its compressed key hashes to 751e76e8...3bd6.
  const auto compressed = from_hex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  // The y coordinate ends in b8 and is therefore even, which is why the compressed form of this
  // point starts with 02.
  const auto uncompressed = from_hex(
      "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
      "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
  std::array<std::uint8_t, 20> g_hash{};
  const auto hv = from_hex("751e76e8199196d454941c45d1b3a323f1433bd6");
  std::copy(hv.begin(), hv.end(), g_hash.begin());

  for (const WalletNetwork& net : {WalletNetwork::main(), WalletNetwork::test()}) {
    SCOPED_TRACE(net.kind() == WalletNetwork::Kind::Main ? "main" : "test");
    const auto want =
        dravo_transparent::encode_transparent_address(dravo_transparent::TransparentAddress::public_key_hash(g_hash), net);
    EXPECT_EQ(p2pk_script_key_address(compressed, 33, net), want);
    // The uncompressed key gives the address of its compressed form, not the hash of the 65 bytes.
    EXPECT_EQ(p2pk_script_key_address(uncompressed, 65, net), want);
  }

  // Takes the vector by value, so the good keys stay intact for the later cases.
  auto flip = [](std::vector<std::uint8_t> v, std::size_t i, std::uint8_t b) {
    v[i] = b;
    return v;
  };
  struct Bad {
    const char* name;
    std::vector<std::uint8_t> key;
    std::size_t push;
  };
  // The length must equal the push, and only 33 (lead byte and x) and 65 (lead byte, x and y) are
  // accepted. Length is not enough: changing the last byte from b8 to b9 moves y by one, off the
  // curve, and an x of 32 ff bytes is larger than the field prime.
  const std::vector<Bad> bad = {
      {"32-byte push", std::vector<std::uint8_t>(compressed.begin() + 1, compressed.end()), 32},
      {"64-byte push", std::vector<std::uint8_t>(uncompressed.begin() + 1, uncompressed.end()), 64},
      {"length other than the push", compressed, 65},
      {"compressed lead byte 05", flip(compressed, 0, 0x05), 33},
      {"uncompressed key off the curve", flip(uncompressed, 64, 0xb9), 65},
      {"hybrid form", flip(uncompressed, 0, 0x06), 65},
      {"x beyond the field", flip(std::vector<std::uint8_t>(33, 0xff), 0, 0x02), 33},
      {"empty", {}, 0},
  };
  for (const Bad& b : bad) EXPECT_EQ(p2pk_script_key_address(b.key, b.push, WalletNetwork::main()), std::nullopt) << b.name;
}

// Takes a derived key apart and reassembles it. The transparent part is compared through its
// viewing key, the Tesmara part by its bytes, and the Velmont part by its chain code and dk.
TEST(TransparentKeyUtils, AssemblesTheSpendingKeyOfASeed) {
  const WalletNetwork net = WalletNetwork::test();
  const std::vector<std::uint8_t> seed(32, 0x07);
  auto usk = dravo_keys::usk_from_seed(net, seed, 3);
  ASSERT_TRUE(usk.ok());
  auto assembled = assemble_unified_spending_key(usk.value().transparent, usk.value().velmont, usk.value().tesmara);
  ASSERT_TRUE(assembled.ok());
  // The three keys come through unchanged.
  const auto a = dravo_keys::usk_to_ufvk(assembled.value()), b = dravo_keys::usk_to_ufvk(usk.value());
  EXPECT_EQ(std::get<dravo_transparent::TransparentAccountPubKey>(a.transparent),
            std::get<dravo_transparent::TransparentAccountPubKey>(b.transparent));
  EXPECT_EQ(assembled.value().tesmara.to_bytes(), usk.value().tesmara.to_bytes());
  EXPECT_EQ(assembled.value().velmont.chain_code().bytes, usk.value().velmont.chain_code().bytes);
  EXPECT_EQ(assembled.value().velmont.dk().bytes, usk.value().velmont.dk().bytes);
}

}  // namespace key_utils_test
}  // namespace dravo_client_sqlite::wallet::transparent
