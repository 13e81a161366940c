// The wallet helpers beside the age code, and the wallet RPC descriptors.
#include <gtest/gtest.h>

#include "age/rpc_descriptors.hpp"
#include "age/wallet_helpers.hpp"
#include "drp32/drp32.hpp"
#include "platform/hex.hpp"
#include "platform/jsonrpc/schema.hpp"

namespace age {
namespace {

// The UUID after the prefix may be hyphenated, bare, braced or a URN, with hex digits in either
// case, but the lowercase "opid-" prefix must match exactly. The refused rows include one digit
// too few, a non-hex digit, a wrong separator and a trailing space.
TEST(OperationId, AcceptedAndRefusedTexts) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"opid-6d2a8b9c-0f41-4a3e-9b7d-2c1e5f8a9b0c", true},
      {"opid-6D2A8B9C-0F41-4A3E-9B7D-2C1E5F8A9B0C", true},
      {"opid-6d2a8b9c0f414a3e9b7d2c1e5f8a9b0c", true},
      {"opid-{6d2a8b9c-0f41-4a3e-9b7d-2c1e5f8a9b0c}", true},
      {"opid-urn:uuid:6d2a8b9c-0f41-4a3e-9b7d-2c1e5f8a9b0c", true},
      {"", false},
      {"opid", false},
      {"opid-", false},
      {"opid6d2a8b9c-0f41-4a3e-9b7d-2c1e5f8a9b0c", false},
      {"opid-6d2a8b9c-0f41-4a3e-9b7d-2c1e5f8a9b0", false},
      {"opid-6d2a8b9c-0f41-4a3e-9b7d-2c1e5f8a9b0g", false},
      {"opid-6d2a8b9c+0f41-4a3e-9b7d-2c1e5f8a9b0c", false},
      {"OPID-6d2a8b9c-0f41-4a3e-9b7d-2c1e5f8a9b0c", false},
      {"opid-6d2a8b9c-0f41-4a3e-9b7d-2c1e5f8a9b0c ", false},
  };
  for (const auto& c : cases) {
    auto r = parse_operation_id(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (r.ok()) {
      // The accepted text comes back unchanged: upper case, braces and the URN prefix are not
      // normalized.
      EXPECT_EQ(*r, c.text);
    }
  }
  EXPECT_EQ(InvalidOperationId::kCode, -8);
  EXPECT_EQ(InvalidOperationId::kMessage, "Invalid operation ID");
}

TEST(RpcPassword, HmacOfTheSaltOverThePassword) {
  // HMAC-SHA-256(key "key", "The quick brown fox jumps over the lazy dog").
  const auto hash = platform::hex_decode("f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  // The size is asserted first because building a fixed-extent span over a different count is
  // undefined behavior.
  ASSERT_TRUE(hash.ok() && hash->size() == 32);
  const std::span<const std::uint8_t, 32> h(hash->data(), 32);
  EXPECT_TRUE(verify_rpc_password("The quick brown fox jumps over the lazy dog", "key", h));
  // One changed character in the salt, then one changed word in the password, shows that both
  // inputs reach the hash.
  EXPECT_FALSE(verify_rpc_password("The quick brown fox jumps over the lazy dog", "kex", h));
  EXPECT_FALSE(verify_rpc_password("The quick brown fox jumps over the lazy cat", "key", h));
}

TEST(SeedFingerprintCheck, LengthsAndMismatches) {
  const std::vector<std::uint8_t> seed(32, 7);
  const auto fp = drp32::seed_fingerprint_from_seed(seed)->bytes;
  EXPECT_TRUE(seed_matches_fingerprint(seed, fp));
  auto other = fp;
  // Flipping one bit in the last byte would slip past a comparison that stopped early.
  other[31] ^= 1;
  EXPECT_FALSE(seed_matches_fingerprint(seed, other));
  // Lengths below 32 or above 252 bytes must give false; the longest accepted length is checked
  // after the loop.
  for (std::size_t n : {0u, 31u, 253u}) {
    const std::vector<std::uint8_t> s(n, 7);
    EXPECT_FALSE(seed_matches_fingerprint(s, fp)) << n;
  }
  const std::vector<std::uint8_t> longest(252, 7);
  EXPECT_TRUE(seed_matches_fingerprint(longest, drp32::seed_fingerprint_from_seed(longest)->bytes));
}

TEST(TransparentPartWriter, Layout) {
  // The byte already in out must survive, as the writer appends. An absent transparent part is
  // written as two zero counts, inputs then outputs.
  std::vector<std::uint8_t> out = {0xaa};
  ASSERT_TRUE(write_transparent_bundle(std::nullopt, out).ok());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xaa, 0, 0}));

  TransparentPart part;
  TransparentInputPart in;
  in.prev_txid.fill(0x11);
  // Distinct bytes expose the byte order: 0x01020304 must come out as 04030201.
  in.prev_index = 0x01020304;
  in.script_sig = {0x51};
  in.sequence = 0xfffffffe;
  part.inputs.push_back(in);
  // 253 is the smallest length that needs the three-byte CompactSize form, fd followed by fd00 in
  // little-endian order.
  part.outputs.push_back({0x0102030405060708, std::vector<std::uint8_t>(253, 0x6a)});
  out.clear();
  ASSERT_TRUE(write_transparent_bundle(part, out).ok());
  const std::string hex = platform::hex_encode(out);
  // The compared prefix is 110 hex digits, or 55 bytes: everything up to the output script. With
  // the 253 script bytes the total is 308.
  EXPECT_EQ(hex.substr(0, 2 + 64 + 8 + 4 + 8 + 2 + 16 + 6),
            "01" + std::string(64, '1') + "04030201" + "0151" + "feffffff" + "01" + "0807060504030201" + "fdfd00");
  EXPECT_EQ(out.size(), 1 + 32 + 4 + 2 + 4 + 1 + 8 + 3 + 253u);

  // A script past the CompactSize bound: an invalid-input error and nothing written.
  part.outputs[0].script_pubkey.assign(0x2000001, 0);
  out = {0xaa};
  auto r = write_transparent_bundle(part, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), age_core::IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().to_string(), "CompactSize too large");
  EXPECT_EQ(out, std::vector<std::uint8_t>{0xaa});
  // The bound itself, 0x2000000 bytes, is still accepted.
  part.outputs[0].script_pubkey.assign(0x2000000, 0);
  EXPECT_TRUE(write_transparent_bundle(part, out).ok());
}

// Comparing rendered text makes the order of object members part of the expectation. take() is
// called on an rvalue, so the writer is finished after it.
std::string render(const platform::json::JsonValue& v) {
  platform::json::JsonWriter w;
  w.value(v);
  return std::move(w).take();
}

TEST(WalletRpcDescriptors, ParametersAndResults) {
  const auto pass = wallet_rpc_params("walletpassphrase");
  ASSERT_EQ(pass.size(), 2u);
  EXPECT_EQ(render(descriptor_json(pass[0], descriptor_schema(pass[0].type))),
            R"({"name":"passphrase","summary":"The passphrase for decrypting the wallet's age identity.",)"
            R"("description":"The passphrase for decrypting the wallet's age identity.","required":true,)"
            R"("schema":{"type":"string"}})");
  EXPECT_EQ(pass[1].name, "timeout");
  EXPECT_TRUE(pass[1].required);
  EXPECT_EQ(render(descriptor_schema(pass[1].type)), R"({"type":"integer","format":"uint64","minimum":0})");

  std::vector<std::string_view> names;
  for (const auto& d : wallet_rpc_params("z_listtransactions")) {
    names.push_back(d.name);
    EXPECT_FALSE(d.required);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"account_uuid", "start_height", "end_height", "offset", "limit"}));

  // Optional parameters leave "required" out; the type's own schema and any JSON value pass through.
  const auto op = wallet_rpc_params("z_getoperationresult");
  ASSERT_EQ(op.size(), 1u);
  const auto own = platform::json::json_object({{"type", platform::json::json_string("array")}});
  EXPECT_EQ(render(descriptor_json(op[0], descriptor_schema(op[0].type, own))),
            R"({"name":"operationid","summary":"A list of operation ids we are interested in.",)"
            R"("description":"A list of operation ids we are interested in.","schema":{"type":"array"}})");
  // In JSON Schema, true accepts every value, so this parameter's type puts no limit on what is
  // passed.
  EXPECT_EQ(render(descriptor_schema(wallet_rpc_params("z_getbalanceforaccount")[0].type)), "true");
  // The signed type has no minimum in its schema, unlike the uint64 one above.
  EXPECT_EQ(render(descriptor_schema(wallet_rpc_params("z_getnotescount")[1].type)),
            R"({"type":"integer","format":"int64"})");
  EXPECT_TRUE(wallet_rpc_params("walletlock").empty());

  // The same schemas as the wallet's schema builder gives its own types.
  namespace sb = platform::jsonrpc::schema;
  EXPECT_EQ(render(descriptor_schema(DescriptorType::String)), render(sb::string()));
  EXPECT_EQ(render(descriptor_schema(DescriptorType::UInt32)), render(sb::uint32()));
  EXPECT_EQ(render(descriptor_schema(DescriptorType::UInt64)), render(sb::uint64()));
  EXPECT_EQ(render(descriptor_schema(DescriptorType::Boolean)), render(sb::boolean()));

  const auto lock = wallet_rpc_result("walletlock");
  ASSERT_TRUE(lock);
  // The result's name is the method name plus "_result", and "deprecated" comes last, present here
  // because the flag is passed.
  EXPECT_EQ(render(descriptor_json(*lock, platform::json::json_object({{"type", platform::json::json_string("null")}}),
                                   /*deprecated=*/true)),
            R"({"name":"walletlock_result","summary":"Empty result indicating success.",)"
            R"("description":"Empty result indicating success.","schema":{"type":"null"},"deprecated":true})");
  // A method without a result descriptor gives an empty value, so callers must test it before
  // dereferencing.
  EXPECT_FALSE(wallet_rpc_result("z_importkey"));
}

}  // namespace
}  // namespace age
