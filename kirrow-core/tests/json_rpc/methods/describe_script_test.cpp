// decodescript and the wallet's script describer: assembly forms, the six kinds and their addresses.
#include <gtest/gtest.h>

#include <string>

#include "../../database/wallet_ops_fixture.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_transparent/address.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace describe_script_test {

using testing::text_of;

using platform::json::JsonValue;

using Scripts = database::testing::WalletOpsFixture;

// The secp256k1 generator in compressed form: lead byte 02 and a 32-byte x. That is 33 bytes, so
// the scripts below push it with opcode 21 (hex for 33).
const std::string kG = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// The same point uncompressed: lead byte 04, then x, then y. It takes 65 bytes, hence the push
// opcode 41 in the table.
const std::string kGFull =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// G's y is even, so its hybrid form leads with 06.
const std::string kGHybrid = "06" + kGFull.substr(2);
// Twice the generator, a second valid point, so that the two-key multisig case has two different
// keys to name.
const std::string k2G = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";

TEST_F(Scripts, DescriptionTable) {
  const auto& net = c.network();
  // These 40 digits are the hex of the twenty 0xaa bytes in h. Scripts are built from the text and
  // the expected addresses from the bytes, so the two must change together.
  const std::string hash(40, 'a');
  std::array<std::uint8_t, 20> h{};
  h.fill(0xaa);
  using dravo_transparent::TransparentAddress;
  // Both expected addresses come from the encoder with the fixture's network instead of literals,
  // so they follow whatever network the fixture uses.
  const std::string p2pkh = dravo_transparent::encode_transparent_address(TransparentAddress::public_key_hash(h), net);
  const std::string p2sh = dravo_transparent::encode_transparent_address(TransparentAddress::script_hash(h), net);
  // Pushes of up to four bytes print as little-endian sign-magnitude numbers: 01020304 is
  // 0x04030201 = 67305985, and ffffffff is the sign bit over 0x7fffffff, so -2147483647. The
  // five-byte push stays hex. A push cut short (6a4c has no length byte) or the opcode 50 ends the
  // text with [error], and the type is then nonstandard. An empty req_sigs means that no count is
  // reported, which goes with zero addresses in these rows.
  struct Case {
    std::string hex, asm_text, type;
    std::optional<int> req_sigs;
    std::size_t addresses;
  } cases[] = {
      {"", "", "nonstandard", std::nullopt, 0},
      {"76a914" + hash + "88ac", "OP_DUP OP_HASH160 " + hash + " OP_EQUALVERIFY OP_CHECKSIG", "pubkeyhash", 1, 1},
      {"a914" + hash + "87", "OP_HASH160 " + hash + " OP_EQUAL", "scripthash", 1, 1},
      {"6a", "OP_RETURN", "nulldata", std::nullopt, 0},
      {"6a4c", "OP_RETURN [error]", "nonstandard", std::nullopt, 0},
      {"6a0401020304", "OP_RETURN 67305985", "nulldata", std::nullopt, 0},
      {"04ffffffff0181050102030405", "-2147483647 -1 0102030405", "nonstandard", std::nullopt, 0},
      {"0050", "0 [error]", "nonstandard", std::nullopt, 0},
      {"b1b2b0b9", "OP_NOP2 OP_NOP3 OP_NOP1 OP_NOP10", "nonstandard", std::nullopt, 0},
      {"21" + kG + "ac", kG + " OP_CHECKSIG", "pubkey", 1, 1},
      {"41" + kGFull + "ac", kGFull + " OP_CHECKSIG", "pubkey", 1, 1},
      {"21" + std::string("02") + std::string(64, '0') + "ac", "02" + std::string(64, '0') + " OP_CHECKSIG", "pubkey",
       std::nullopt, 0},  // not a point: no address
      // The hybrid form (lead byte 06/07) of a 65-byte key names no address, alone or in a multisig.
      {"41" + kGHybrid + "ac", kGHybrid + " OP_CHECKSIG", "pubkey", std::nullopt, 0},
      {"5141" + kGHybrid + "51ae", "1 " + kGHybrid + " 1 OP_CHECKMULTISIG", "multisig", std::nullopt, 0},
      {"5121" + kG + "21" + k2G + "52ae", "1 " + kG + " " + k2G + " 2 OP_CHECKMULTISIG", "multisig", 1, 2},
      {"5221" + kG + "51ae", "2 " + kG + " 1 OP_CHECKMULTISIG", "nonstandard", std::nullopt, 0},  // m > n
      // A 20-byte hash pushed by OP_PUSHDATA1 is not the template.
      {"76a94c14" + hash + "88ac", "OP_DUP OP_HASH160 " + hash + " OP_EQUALVERIFY OP_CHECKSIG", "nonstandard",
       std::nullopt, 0},
  };
  // Only the number of addresses is compared here; the checks after the loop pin down which
  // address is named.
  for (const auto& k : cases) {
    std::vector<std::uint8_t> bytes;
    // Each step takes two digits, so a case's hex must have an even length. The empty case leaves
    // bytes empty and describes a script of no bytes.
    for (std::size_t i = 0; i < k.hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(k.hex.substr(i, 2), nullptr, 16)));
    const auto d = describe_script(net, bytes);
    EXPECT_EQ(d.asm_text, k.asm_text) << k.hex;
    EXPECT_EQ(d.type, k.type) << k.hex;
    // The count is converted to an optional int first, so both sides have one type and a missing
    // count differs from a count of zero.
    EXPECT_EQ(d.req_sigs ? std::optional<int>(*d.req_sigs) : std::nullopt, k.req_sigs) << k.hex;
    EXPECT_EQ(d.addresses.size(), k.addresses) << k.hex;
  }
  // The bytes are 76 a9 14, twenty times aa, then 88 ac: the table's pubkeyhash script again, now
  // compared with the address encoded from h.
  EXPECT_EQ(describe_script(net, std::vector<std::uint8_t>{0x76, 0xa9, 0x14, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
                                                            0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
                                                            0xaa, 0xaa, 0xaa, 0x88, 0xac})
                .addresses,
            std::vector<std::string>{p2pkh});
  // Compressed and uncompressed pushes of one key give one address.
  auto compressed = text_of(decodescript(net, "21" + kG + "ac"));
  auto full = text_of(decodescript(net, "41" + kGFull + "ac"));
  // Cuts the text from the addresses member up to the p2sh member. The rest must stay out of the
  // comparison, since the two scripts differ in their bytes and so in their asm text and P2SH
  // address.
  const auto addr_of = [](const std::string& t) { return t.substr(t.find("\"addresses\""), t.find(",\"p2sh\"") - t.find("\"addresses\"")); };
  EXPECT_EQ(addr_of(compressed), addr_of(full));

  // The method: the P2SH address of the script itself, and the hex check.
  const std::string nulldata = text_of(decodescript(net, "6a"));
  // The 36 characters run from the opening brace to the end of the type, so this also shows that
  // type directly follows asm when there is no signature count.
  EXPECT_EQ(nulldata.substr(0, 36), "{\"asm\":\"OP_RETURN\",\"type\":\"nulldata\"") << nulldata;
  EXPECT_EQ(nulldata.find("reqSigs"), std::string::npos);
  // The a914…87 script again as raw bytes, because p2sh_address takes bytes where decodescript
  // takes hex. The expected record holds two different addresses: the one that the script pays to,
  // and the one made from the script itself.
  std::vector<std::uint8_t> p2sh_script{0xa9, 0x14};
  p2sh_script.insert(p2sh_script.end(), h.begin(), h.end());
  p2sh_script.push_back(0x87);
  EXPECT_EQ(text_of(decodescript(net, "a914" + hash + "87")),
            "{\"asm\":\"OP_HASH160 " + hash + " OP_EQUAL\",\"reqSigs\":1,\"type\":\"scripthash\",\"addresses\":[\"" +
                p2sh + "\"],\"p2sh\":\"" + config::p2sh_address(net, p2sh_script) + "\"}");
  // One input has an odd length, the other an even length but no hex digits; both must give the
  // same error.
  for (const char* bad : {"6", "zz"}) EXPECT_EQ(text_of(decodescript(net, bad)), "error -22 Hex decoding failed");
}

}  // namespace describe_script_test
}  // namespace kirrow_core::json_rpc
