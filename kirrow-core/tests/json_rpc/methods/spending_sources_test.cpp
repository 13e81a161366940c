// The shielding source of `z_shieldcoinbase` and the input filters of a given or absent `fund_source`.
#include <gtest/gtest.h>

#include "../../database/wallet_ops_fixture.hpp"
#include "components/json_rpc/methods/sending/spending_sources.hpp"
#include "dravo_keys/address.hpp"

namespace kirrow_core::json_rpc::spending {
namespace spending_sources_test {

using Sources = database::testing::WalletOpsFixture;

// Each row goes through parse_shielding_source and its outcome is flattened to one string: "CODE
// MESSAGE" for a refusal, or "account ..." or "transparent ..." for the variant alternative that
// came back. One string comparison thus checks code, wording and kind together.
TEST_F(Sources, ShieldingSourceTable) {
  const auto a = create(1);
  const auto& network = c.network();
  // Only the network of the Main profile is used, to encode an address that is well formed but
  // belongs to another chain than the fixture's.
  const auto main = database::testing::settings_for(database::testing::Profile::Main, dir.path()).network;
  std::array<std::uint8_t, 20> h{};
  // Both transparent addresses share this hash, so only their kind tells them apart in the
  // answers.
  h.fill(7);
  const auto p2sh = TransparentAddress::script_hash(h);
  const auto p2pkh = TransparentAddress::public_key_hash(h);
  // The query relies on the account created above having row id 1.
  auto ua = dravo_keys::decode_address_for_network(network, rows("SELECT address FROM addresses WHERE account_id = 1").at(0));
  ASSERT_TRUE(ua && std::holds_alternative<dravo_keys::UnifiedAddress>(*ua));
  const auto& unified = std::get<dravo_keys::UnifiedAddress>(*ua);
  // The Velmont receiver is optional and is dereferenced next, so the test has to stop here when
  // it is absent.
  ASSERT_TRUE(unified.velmont);
  const std::string velmont = dravo_keys::encode_address_for_network(*unified.velmont, network);
  const std::string ua_text = dravo_keys::encode_address_for_network(*ua, network);
  const std::string uuid = dravo_client_sqlite::uuid_hyphenated(a.account.uuid);

  const std::string wildcard =
      "-8 Invalid `fromaddress`: the `\"*\"` wildcard (sweep all wallet t-addrs) is not supported by Kirrow. Pass "
      "either a wallet-owned transparent address or an account UUID to scope the sweep.";
  // The refused text follows in quotes with inner quotes escaped: a"b is reported as "a\"b".
  const std::string expected = "-8 Invalid `fromaddress`: expected a wallet-owned transparent address or an account UUID, got ";
  // Here the address follows bare, without quotes, and the code is -5 instead of -8.
  const std::string shielded =
      "-5 Invalid `fromaddress`: only transparent addresses are accepted (got a non-transparent Dravo address): ";
  struct Case {
    std::string text;
    std::string answer;
  };
  const std::string main_p2pkh = dravo_keys::encode_address_for_network(p2pkh, main);
  // Only the exact text * gets the wildcard answer; with a leading space it is ordinary unparsable
  // input. The main-network address gets that same answer, not one about networks.
  const std::vector<Case> cases = {
      {"*", wildcard},
      {" *", expected + "\" *\""},
      {"a\"b", expected + "\"a\\\"b\""},
      {main_p2pkh, expected + "\"" + main_p2pkh + "\""},
      {velmont, shielded + velmont},
      {ua_text, shielded + ua_text},
      // A UUID is an account whether or not it exists; transparent addresses of both kinds are taken.
      {"00000000-0000-4000-8000-000000000009", "account 00000000-0000-4000-8000-000000000009"},
      {uuid, "account " + uuid},
      {dravo_keys::encode_address_for_network(p2sh, network), "transparent " + p2sh.debug()},
      {dravo_keys::encode_address_for_network(p2pkh, network), "transparent " + p2pkh.debug()},
  };
  for (const auto& c_ : cases) {
    auto r = parse_shielding_source(c_.text, network);
    std::string got;
    if (!r.ok()) got = std::to_string(r.error().code) + " " + r.error().message;
    else if (const auto* u = std::get_if<AccountUuid>(&r.value())) got = "account " + dravo_client_sqlite::uuid_hyphenated(*u);
    else got = "transparent " + std::get<TransparentAddress>(r.value()).debug();
    EXPECT_EQ(got, c_.answer) << c_.text;
  }
}

TEST(FundSources, Filters) {
  using P = Pool;
  EXPECT_EQ(default_fund_source_filter(), (InputFilter{NoTransparent{}, {P::Velmont, P::Tesmara, P::Harvenel}}));
  // Asking for Tesmara admits Harvenel notes too, while Velmont below stands alone.
  EXPECT_EQ(fund_source_filter(FundWord::Tesmara), (InputFilter{NoTransparent{}, {P::Tesmara, P::Harvenel}}));
  EXPECT_EQ(fund_source_filter(FundWord::Velmont), (InputFilter{NoTransparent{}, {P::Velmont}}));
  EXPECT_EQ(fund_source_filter(FundWord::AnyTransparent), (InputFilter{AnyTransparent{}, {}}));
  std::array<std::uint8_t, 20> h{};
  const auto a = TransparentAddress::public_key_hash(h);
  h[0] = 1;
  const auto b = TransparentAddress::script_hash(h);
  // The list is given as b, a but compared with a set, so the caller's order doesn't matter.
  // Naming addresses leaves no shielded pool.
  EXPECT_EQ(fund_source_filter(std::vector<TransparentAddress>{b, a}),
            (InputFilter{std::set<TransparentAddress>{a, b}, {}}));
}

}  // namespace spending_sources_test
}  // namespace kirrow_core::json_rpc::spending
