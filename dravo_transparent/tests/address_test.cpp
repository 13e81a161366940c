/*
 * Tests the path from a transparent address to its locking script and to its network string, and
 * back again. Scripts are recognised by two routes, from raw bytes and from parsed items, and both
 * have to agree. The remaining cases pin down the debug text of scripts, the key hash, and which
 * error kind a bad address string gives.
 */
#include "dravo_transparent/address.hpp"

#include <gtest/gtest.h>

#include "platform/base58.hpp"
#include "platform/hex.hpp"

namespace {

using namespace dravo_transparent;
using dravo_protocol::WalletNetwork;
using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 20> h20(std::uint8_t v) {
  std::array<std::uint8_t, 20> a;
  a.fill(v);
  return a;
}

TEST(TransparentAddress, LockingScriptsAndRecognition) {
  const auto pkh = TransparentAddress::public_key_hash(h20(0xAA));
  const auto sh = TransparentAddress::script_hash(h20(0xBB));
  const Script a = transparent_address_script_bytes(pkh), b = transparent_address_script_bytes(sh);
  // P2PKH is 3 opcode and length bytes, 20 hash bytes and 2 closing opcodes; P2SH is 2 + 20 + 1 =
  // 23.
  ASSERT_EQ(a.bytes.size(), 25u);
  EXPECT_EQ(platform::hex_encode(a.bytes), "76a914" + std::string(40, 'a') + "88ac");
  ASSERT_EQ(b.bytes.size(), 23u);
  EXPECT_EQ(platform::hex_encode(b.bytes), "a914" + std::string(40, 'b') + "87");
  for (const auto& [script, addr] : {std::pair{a, pkh}, std::pair{b, sh}}) {
    EXPECT_EQ(address_from_script(script.bytes), addr);
    EXPECT_EQ(script_pubkey_address(script_items(script.bytes).value()), addr);
  }
  EXPECT_EQ(pkh.debug(), "PublicKeyHash(\"" + std::string(40, 'a') + "\")");
  EXPECT_EQ(a.debug(), "Script(\"76a914" + std::string(40, 'a') + "88ac\")");
  // OP_DUP is good, 0x65 is reserved, and 0x01 announces one data byte that is not there, hence
  // the read error.
  const Script mixed{{0x76, 0x65, 0x01}};
  EXPECT_EQ(mixed.pretty_debug(),
            "Script([Ok(Good(Operation(OP_DUP))), Ok(Bad(OP_VERIF)), Err(Read)])");
  // A disabled opcode is listed as its error and the items after it still follow.
  const Script disabled{{0xab, 0x76, 0xba}};
  EXPECT_EQ(disabled.pretty_debug(),
            "Script([Err(Disabled(OP_CODESEPARATOR)), Ok(Good(Operation(OP_DUP))), Ok(Bad(Unknown(0xba)))])");

  // Only the exact templates are addresses.
  Bytes longer = a.bytes;
  longer.push_back(0x87);
  // This is the P2SH script with its 20-byte push written through OP_PUSHDATA1, making 24 bytes;
  // the hash is well formed but the push form is not the template's.
  Bytes pushdata1{0xa9, 0x4c, 0x14};
  pushdata1.resize(23, 0xBB);
  pushdata1.push_back(0x87);
  // A 1-of-1 multisig: OP_1, a 33-byte key push, OP_1, OP_CHECKMULTISIG. It is a standard script
  // yet has no address.
  Bytes bare_multisig{0x51, 0x21};
  bare_multisig.resize(35, 2);
  bare_multisig.insert(bare_multisig.end(), {0x51, 0xae});
  // The last two are a null data script and an empty one.
  for (const Bytes& s : {longer, pushdata1, bare_multisig, Bytes{0x6a, 0x01, 0x00}, Bytes{}}) {
    EXPECT_FALSE(address_from_script(s));
    auto items = script_items(s);
    if (items.ok()) {
      EXPECT_FALSE(script_pubkey_address(items.value()));
    }
  }
}

TEST(TransparentAddress, KeyHash) {
  // hash160 of the secp256k1 generator's compressed form.
  const auto g = platform::hex_decode("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798").value();
  std::array<std::uint8_t, 33> key;
  std::copy(g.begin(), g.end(), key.begin());
  EXPECT_EQ(platform::hex_encode(pubkey_to_p2pkh_hash(key).hash), "751e76e8199196d454941c45d1b3a323f1433bd6");
  // The array and vector inputs must hash alike.
  EXPECT_EQ(pubkey_to_p2pkh_hash(key).hash, hash160(g));
}

TEST(TransparentAddress, NetworkStrings) {
  const auto pkh = TransparentAddress::public_key_hash(h20(1));
  const auto sh = TransparentAddress::script_hash(h20(2));
  for (const auto& net : {WalletNetwork::main(), WalletNetwork::test(), WalletNetwork::brelm(), WalletNetwork::regtest({})}) {
    for (const auto& a : {pkh, sh}) {
      const auto s = encode_transparent_address(a, net);
      EXPECT_EQ(decode_transparent_address(net, s).value(), a);
    }
  }
  // Regtest shares the test network's prefixes, so a string alone cannot tell these two apart.
  EXPECT_EQ(encode_transparent_address(pkh, WalletNetwork::regtest({})), encode_transparent_address(pkh, WalletNetwork::test()));
  using K = TransparentDecodeError::Kind;
  const auto main_s = encode_transparent_address(pkh, WalletNetwork::main());
  auto wrong_net = decode_transparent_address(WalletNetwork::test(), main_s);
  ASSERT_FALSE(wrong_net.ok());
  EXPECT_EQ(wrong_net.error().kind, K::NotTransparent);
  // The error carries the rejected string, so a caller can report it.
  EXPECT_EQ(wrong_net.error().text, main_s);
  // None of these four characters is in the Base58 alphabet, whereas the long string below uses a
  // valid one and still has to fail with the same kind.
  EXPECT_EQ(decode_transparent_address(WalletNetwork::main(), "0OIl").error().kind, K::Base58);
  EXPECT_EQ(decode_transparent_address(WalletNetwork::main(), std::string(100000, 'z')).error().kind, K::Base58);
  // The P2PKH prefix with 21 more bytes is not transparent, and P2SH is not tried.
  Bytes b{0x1C, 0xB8};
  b.resize(2 + 21, 0);
  // The encoder adds a correct checksum, so the refusal comes from the length of the contents and
  // not from Base58.
  EXPECT_EQ(decode_transparent_address(WalletNetwork::main(), platform::base58check_encode(b)).error().kind,
            K::NotTransparent);
}

}  // namespace
