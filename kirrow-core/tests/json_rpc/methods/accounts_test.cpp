// z_listaccounts and z_getaccount over a real regtest wallet file.
#include <gtest/gtest.h>

#include <string>

#include "../../database/wallet_ops_fixture.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace accounts_test {

using testing::text_of;

using platform::json::JsonValue;

using Accounts = database::testing::WalletOpsFixture;

TEST_F(Accounts, ListingAndLookup) {
  EXPECT_EQ(text_of(z_listaccounts(c, std::nullopt)), "[]");
  const auto a = create(1);
  const auto uuid = account_uuid_text(a.account.uuid);
  const std::string seedfp = a.account.derivation()->seed_fingerprint.to_string();
  const std::string head = "{\"account_uuid\":\"" + uuid + "\",\"name\":\"acct\",\"seedfp\":\"" + seedfp +
                           "\",\"drp32_account_index\":0";
  // The account's default unified address, exposed when the account was made at index 0, which the
  // entry leaves out.
  const std::string ua = rows("SELECT address FROM addresses WHERE account_id = 1").at(0);
  const std::string addresses = ",\"addresses\":[{\"ua\":\"" + ua + "\"}]}";
  EXPECT_EQ(text_of(z_listaccounts(c, std::nullopt)), "[" + head + ",\"account\":0" + addresses + "]");
  EXPECT_EQ(text_of(z_listaccounts(c, true)), "[" + head + ",\"account\":0" + addresses + "]");
  EXPECT_EQ(text_of(z_listaccounts(c, false)), "[" + head + ",\"account\":0}]");
  // The lookup has no legacy number and always lists the addresses.
  const std::string got = text_of(z_getaccount(c, uuid));
  EXPECT_EQ(got, head + addresses);
  // The lookup reformats the UUID it parsed.
  std::string upper = uuid;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string braced = "{";
  braced.append(upper).append("}");
  EXPECT_EQ(text_of(z_getaccount(c, braced)), got);
  // A well-formed UUID of no account, the nil UUID among them, is the caller's mistake.
  for (const std::string& unknown : {std::string(32, '7'), std::string("00000000-0000-0000-0000-000000000000"),
                                    std::string("{00000000-0000-0000-0000-000000000000}")})
    EXPECT_EQ(text_of(z_getaccount(c, unknown)), "error -8 Account does not exist") << unknown;
  EXPECT_EQ(text_of(z_getaccount(c, "0123")), "error -8 not a valid UUID: 0123");

  // Any other index is written.
  ASSERT_TRUE(database::write_wallet_chain_tip(c, 10).ok());
  const auto at5 =
      z_getaddressforaccount(c, false, platform::json::json_string(uuid), std::nullopt, static_cast<unsigned __int128>(5));
  ASSERT_TRUE(at5.ok());
  const std::string ua5 = at5.value().find("address")->string;
  EXPECT_EQ(text_of(z_getaccount(c, uuid)),
            head + ",\"addresses\":[{\"ua\":\"" + ua + "\"},{\"diversifier_index\":5,\"ua\":\"" + ua5 + "\"}]}");
}

TEST_F(Accounts, RegisteredInTheBaseGroup) {
  MethodSet set;
  ASSERT_TRUE(add_account_methods(set, std::make_shared<BaseRpcState>(BaseRpcState{db, {}})).ok());
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(set)));
  EXPECT_EQ(*handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), "z_listaccounts", "[false]"}, 1 << 20),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[]}");
  EXPECT_EQ(*handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), "z_getaccount", "[\"x\"]"}, 1 << 20),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-8,\"message\":\"not a valid UUID: x\"}}");
}

}  // namespace accounts_test
}  // namespace kirrow_core::json_rpc
