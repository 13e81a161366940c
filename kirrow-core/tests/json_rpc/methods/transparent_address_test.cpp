// validateaddress and z_converttex on the regtest network.
#include <gtest/gtest.h>

#include <string>

#include "../../database/wallet_ops_fixture.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_address/parse.hpp"
#include "dravo_transparent/address.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace transparent_address_test {

using testing::text_of;

using platform::json::JsonValue;

using TransparentAddresses = database::testing::WalletOpsFixture;

TEST_F(TransparentAddresses, ValidateAndConvert) {
  create(1);
  const auto& net = c.network();
  std::array<std::uint8_t, 20> h{};
  // Fills the hash with the bytes 1 to 20, matching the hex text below, whose last byte 14 is
  // decimal 20.
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i + 1);
  const std::string hash = "0102030405060708090a0b0c0d0e0f1011121314";
  const std::string p2pkh =
      dravo_transparent::encode_transparent_address(dravo_transparent::TransparentAddress::public_key_hash(h), net);
  const std::string p2sh =
      dravo_transparent::encode_transparent_address(dravo_transparent::TransparentAddress::script_hash(h), net);
  // Re-encodes the same hash for another network, so a refusal of this address can come from its
  // network alone.
  auto parsed = dravo_address::parse_encoded_address(p2pkh).value();
  parsed.network = dravo_address::NetworkType::Main;
  const std::string main_p2pkh = dravo_address::encode_parsed_address(parsed);
  std::string corrupted = p2pkh;
  // Picks a replacement that differs from the current last character; a fixed letter could leave
  // the address unchanged and still valid.
  corrupted.back() = corrupted.back() == 'z' ? 'y' : 'z';
  // A real address of the wallet, but not a transparent one. The lookup relies on the account made
  // by create(1); at(0) throws if there is no row.
  const std::string ua = rows("SELECT address FROM addresses WHERE account_id = 1").at(0);

  // The script is the standard public-key-hash form: 14 pushes the 20 hash bytes between the
  // opcodes 76 a9 and 88 ac.
  EXPECT_EQ(text_of(validateaddress(net, p2pkh)), "{\"isvalid\":true,\"address\":\"" + p2pkh +
                                                      "\",\"scriptPubKey\":\"76a914" + hash +
                                                      "88ac\",\"isscript\":false}");
  EXPECT_EQ(text_of(validateaddress(net, p2sh)),
            "{\"isvalid\":true,\"address\":\"" + p2sh + "\",\"scriptPubKey\":\"a914" + hash + "87\",\"isscript\":true}");
  // Refusal is an ordinary result here, not an error, and the address is not echoed back.
  for (const std::string& bad : {std::string(), main_p2pkh, corrupted, ua})
    EXPECT_EQ(text_of(validateaddress(net, bad)), "{\"isvalid\":false}") << bad;

  auto tex = z_converttex(net, p2pkh);
  ASSERT_TRUE(tex.ok()) << text_of(tex);
  const std::string tex_text = tex.value().string;
  const auto tex_parsed = dravo_address::parse_encoded_address(tex_text).value();
  EXPECT_EQ(tex_parsed.kind, dravo_address::ParsedAddressKind::Tex);
  // Conversion keeps the 20-byte key hash and changes only the encoding around it.
  EXPECT_EQ(tex_parsed.payload, std::vector<std::uint8_t>(h.begin(), h.end()));
  EXPECT_EQ(tex_text.rfind("texregtest1", 0), 0u) << tex_text;
  // A script hash parses for this network but has no such form, so it gets -8. The inputs below,
  // including an already converted address, get -5 instead.
  EXPECT_EQ(text_of(z_converttex(net, p2sh)), "error -8 Address is not a transparent p2pkh address");
  for (const std::string& bad : {tex_text, main_p2pkh, ua})
    EXPECT_EQ(text_of(z_converttex(net, bad)), "error -5 Invalid address") << bad;
}

}  // namespace transparent_address_test
}  // namespace kirrow_core::json_rpc
