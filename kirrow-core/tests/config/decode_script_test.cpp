// decodescript's hex check, P2SH address and JSON form.
#include <gtest/gtest.h>

#include "kirrow_core/config/decode_script.hpp"
#include "platform/base58.hpp"
#include "platform/bip32.hpp"

namespace kirrow_core::config {
namespace decode_script_test {

using dravo_protocol::WalletNetwork;

// Stands in for the transaction methods' describer: records what it was given.
struct RecordingDescriber {
  // Points at a vector owned by the test, which has to outlive the describer. Because the call
  // operator is const, it writes through this pointer, and a copy of the describer still records
  // into the same vector.
  std::vector<std::uint8_t>* seen;
  ScriptDescription answer;
  // Replaces whatever an earlier call recorded, so after a successful decode the vector holds that
  // script alone. The answer is canned and does not depend on the bytes.
  ScriptDescription operator()(const WalletNetwork&, std::span<const std::uint8_t> script) const {
    seen->assign(script.begin(), script.end());
    return answer;
  }
};

std::string json_text(const platform::json::JsonValue& v) {
  platform::json::JsonWriter w;
  w.value(v);
  return std::move(w).take();
}

TEST(DecodeScript, HexIsCheckedStrictly) {
  std::vector<std::uint8_t> seen;
  const RecordingDescriber d{&seen, {"", std::nullopt, "nonstandard", {}}};
  // The cases cover odd lengths ("0", "abc"), a bad digit in either half of a pair ("0g", "g0"),
  // spaces at both ends, and the forms a lenient number parser might take. "0x00" and "+1" have an
  // even length, so only the characters x and + can get them refused.
  for (std::string bad : {"0", "abc", "zz", "0g", "g0", " 00", "00 ", "0x00", "+1"}) {
    auto r = decode_script_hex(WalletNetwork::main(), bad, d);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "Hex decoding failed");
    EXPECT_EQ(DecodeScriptError::kCode, -22);
  }
  // Empty text is valid and decodes to an empty script. Digits of both cases are accepted, even
  // mixed: "00fF10" gives 0x00, 0xff, 0x10.
  for (const auto& [text, bytes] : std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{
           {"", {}}, {"AB", {0xab}}, {"ab", {0xab}}, {"00fF10", {0x00, 0xff, 0x10}}}) {
    auto r = decode_script_hex(WalletNetwork::main(), text, d);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(seen, bytes) << text;
  }
}

TEST(DecodeScript, P2shAddressByNetwork) {
  const std::vector<std::uint8_t> script = {0x51};  // OP_1
  const auto hash = platform::hash160(script);
  struct Case {
    WalletNetwork network;
    std::array<std::uint8_t, 2> prefix;
    std::string start;
  };
  // The heights stay at their initial values, since the address prefix depends on the network kind
  // and not on upgrade heights.
  WalletNetwork::RegtestHeights h{};
  for (const auto& c : std::vector<Case>{{WalletNetwork::main(), {0x1C, 0xBD}, "t3"},
                                         {WalletNetwork::test(), {0x1C, 0xBA}, "t2"},
                                         {WalletNetwork::brelm(), {0x1C, 0xBA}, "t2"},
                                         {WalletNetwork::regtest(h), {0x1C, 0xBA}, "t2"}}) {
    // Builds the expected address independently: two prefix bytes followed by the 20-byte hash160
    // give a 22-byte payload, to which base58check adds its checksum.
    std::vector<std::uint8_t> payload(c.prefix.begin(), c.prefix.end());
    payload.insert(payload.end(), hash.begin(), hash.end());
    const std::string addr = p2sh_address(c.network, script);
    EXPECT_EQ(addr, platform::base58check_encode(payload));
    // The leading characters follow from the prefix bytes: 0x1C 0xBD reads as t3, while the 0x1C
    // 0xBA shared by the other three networks reads as t2.
    EXPECT_EQ(addr.substr(0, 2), c.start);
  }
  EXPECT_EQ(transparent_prefixes(WalletNetwork::main()).p2pkh, (std::array<std::uint8_t, 2>{0x1C, 0xB8}));
  EXPECT_EQ(transparent_prefixes(WalletNetwork::test()).p2pkh, (std::array<std::uint8_t, 2>{0x1D, 0x25}));
}

TEST(DecodeScript, JsonMembersAndOrder) {
  std::vector<std::uint8_t> seen;
  {
    // An absent signature count and an empty address list are left out of the JSON altogether,
    // rather than written as null or []. The P2SH address is still present, because even an empty
    // script has a hash.
    auto r = decode_script_hex(WalletNetwork::main(), "", RecordingDescriber{&seen, {"", std::nullopt, "nonstandard", {}}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().p2sh, p2sh_address(WalletNetwork::main(), {}));
    EXPECT_EQ(json_text(r.value().to_json()),
              "{\"asm\":\"\",\"type\":\"nonstandard\",\"p2sh\":\"" + r.value().p2sh + "\"}");
  }
  {
    // With both optional members filled in, reqSigs comes before type and addresses comes before
    // p2sh. The text is compared as a whole, so a change of member order fails here.
    auto r = decode_script_hex(WalletNetwork::main(), "51",
                               RecordingDescriber{&seen, {"1 OP_CHECKMULTISIG", 1, "multisig", {"t1a", "t1b"}}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(json_text(r.value().to_json()),
              "{\"asm\":\"1 OP_CHECKMULTISIG\",\"reqSigs\":1,\"type\":\"multisig\",\"addresses\":[\"t1a\",\"t1b\"],"
              "\"p2sh\":\"" + r.value().p2sh + "\"}");
  }
}

}  // namespace decode_script_test
}  // namespace kirrow_core::config
