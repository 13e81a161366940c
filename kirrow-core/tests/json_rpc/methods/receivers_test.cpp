// z_listunifiedreceivers: each receiver of a unified address on its own, and the two refusals.
#include <gtest/gtest.h>

#include <string>

#include "../../database/wallet_ops_fixture.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_address/parse.hpp"
#include "dravo_keys/address.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace receivers_test {

using testing::text_of;

using platform::json::JsonValue;

using Receivers = database::testing::WalletOpsFixture;

TEST_F(Receivers, EachReceiverOnItsOwn) {
  create(1);
  const std::string ua_text = rows("SELECT address FROM addresses WHERE account_id = 1").at(0);
  const auto ua = std::get<dravo_keys::UnifiedAddress>(*dravo_keys::decode_address_for_network(c.network(), ua_text));
  ASSERT_TRUE(ua.tesmara && ua.velmont && ua.transparent);
  auto r = z_listunifiedreceivers(c.network(), ua_text);
  ASSERT_TRUE(r.ok()) << text_of(r);
  const auto& obj = r.value();
  ASSERT_EQ(obj.object.size(), 3u) << text_of(r);
  EXPECT_EQ(obj.object[0].first, "p2pkh");
  EXPECT_EQ(obj.object[1].first, "velmont");
  EXPECT_EQ(obj.object[2].first, "tesmara");
  // Every text decodes back to the receiver it came from.
  EXPECT_EQ(dravo_keys::decode_address_for_network(c.network(), obj.object[0].second.string),
            std::optional<dravo_keys::WalletAddress>(*ua.transparent));
  EXPECT_EQ(dravo_keys::decode_address_for_network(c.network(), obj.object[1].second.string),
            std::optional<dravo_keys::WalletAddress>(*ua.velmont));
  const std::string tesmara_only = obj.object[2].second.string;
  EXPECT_EQ(text_of(z_listunifiedreceivers(c.network(), tesmara_only)), "{\"tesmara\":\"" + tesmara_only + "\"}");

  // Not an address at all; an address that is not unified; a unified address of another network.
  auto parsed = dravo_address::parse_encoded_address(ua_text).value();
  parsed.network = dravo_address::NetworkType::Main;
  const std::string main_ua = dravo_address::encode_parsed_address(parsed);
  const std::pair<std::string, const char*> refusals[] = {
      {"nope", "error -5 Invalid address"},
      {obj.object[1].second.string, "error -8 Address is not a unified address"},
      {main_ua, "error -8 Address is not a unified address"},
  };
  for (const auto& [text, expected] : refusals) EXPECT_EQ(text_of(z_listunifiedreceivers(c.network(), text)), expected);
}

}  // namespace receivers_test
}  // namespace kirrow_core::json_rpc
