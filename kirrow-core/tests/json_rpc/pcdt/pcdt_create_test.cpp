// pcdt_create's checks in their order over a real wallet file: recipient count before any recipient is
// read, TEX recipients before the source, the source's forms, the fund source's forms, the sync guard.
#include "pcdt_support.hpp"

namespace kirrow_core::json_rpc::pcdt_testing {
namespace json_rpc_pcdt_pcdt_create_test {

// The amount is inserted without quotes, so it reaches the method as a JSON number. The address is
// encoded for the network it carries, which lets a case pay an address of another network.
std::string recipient(const ParsedAddress& a, std::string_view amount = "0.0001") {
  return "{\"address\":" + jstr(dravo_address::encode_parsed_address(a)) + ",\"amount\":" + std::string(amount) + "}";
}

std::string uuid_text(const da::AccountUuid& u) { return account_uuid_text(u); }

// Many cases carry a second fault that a later check would refuse, so the error returned shows
// which check ran first.
TEST(PcdtCreateMethod, RefusalsInTheirOrder) {
  PcdtWallet t;
  const std::string to = recipient(foreign_tesmara_receiver());
  const std::string tex = recipient(ParsedAddress::tex(NetworkType::Regtest, std::array<std::uint8_t, 20>{7}));
  const std::string account = jstr(uuid_text(t.w.uuid()));
  const std::string address = jstr(dravo_address::encode_parsed_address(foreign_p2pkh(0x33)));
  // Each of the 1,001 entries has an invalid address. The answer about their number proves that
  // they are counted before any of them is read.
  std::string many = "[";
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "{\"address\":\"bad\",\"amount\":1}";
  many += "]";
  // A well-formed UUID that belongs to no account here, so it passes the form check and fails only
  // at the lookup.
  da::AccountUuid nobody{};
  nobody.fill(0xEE);
  struct Case {
    const char* name;
    std::string params;
    int code;
    std::string message;
  };
  // Parameters are positional: the source, the recipients, a third left null, the policy and the
  // fund source, so nulls hold the places before a fund source. "abc" is an invalid source: the
  // regtest TEX refusal comes before it, while the mainnet TEX address passes that check and lets
  // the source error answer.
  const Case cases[] = {
      {"1001 malformed recipients", "[" + account + "," + many + "]", -8,
       "Too many recipients: 1001 exceeds maximum of 1000"},
      {"a TEX recipient, with an invalid from", "[\"abc\",[" + to + "," + tex + "]]", -8,
       "Cannot pay the TEX address " +
           dravo_address::encode_parsed_address(ParsedAddress::tex(NetworkType::Regtest, std::array<std::uint8_t, 20>{7})) +
           ": paying a TEX address takes two\ntransactions, and a PCDT holds only one. Use z_sendmany instead."},
      {"a TEX recipient of another network is left to the proposal",
       "[\"abc\",[" + recipient(ParsedAddress::tex(NetworkType::Main, std::array<std::uint8_t, 20>{7})) + "]]", -5,
       "Invalid from parameter: expected an address or an account UUID."},
      {"from neither address nor UUID", "[\"abc\",[" + to + "]]", -5,
       "Invalid from parameter: expected an address or an account UUID."},
      {"an address with a fund source", "[" + address + ",[" + to + "],null,null,\"tesmara\"]", -8,
       "fund_source may only be given when `from` is an account UUID."},
      {"no such account", "[" + jstr(uuid_text(nobody)) + ",[" + to + "]]", -8, "Account does not exist"},
      {"unknown fund source", "[" + account + ",[" + to + "],null,null,\"mulvec\"]", -8,
       "Invalid fund_source: expected \"tesmara\", \"velmont\", \"any_transparent\", or\nan array of transparent addresses, "
       "got \"mulvec\"."},
      {"empty fund source", "[" + account + ",[" + to + "],null,null,[]]", -8,
       "Invalid fund_source: the array of transparent addresses is empty."},
      {"non-string entry", "[" + account + ",[" + to + "],null,null,[5]]", -8,
       "Invalid fund_source: array entries must be transparent address strings."},
      {"shielded entry", "[" + account + ",[" + to + "],null,null,[" + jstr(dravo_address::encode_parsed_address(foreign_tesmara_receiver())) + "]]", -8,
       "Invalid fund_source: \"" + dravo_address::encode_parsed_address(foreign_tesmara_receiver()) +
           "\" is not a transparent address."},
      {"number as fund source", "[" + account + ",[" + to + "],null,null,5]", -8,
       "Invalid fund_source: expected a string or an array of transparent addresses."},
      {"unknown policy", "[" + account + ",[" + to + "],null,\"LegacyCompat\"]", -8,
       "LegacyCompat privacy policy is unsupported in Kirrow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = t.call("pcdt_create", c.params);
    EXPECT_EQ(code_of(e), c.code);
    EXPECT_EQ(message_of(e), c.message);
  }
  // Behind the chain: the sync guard answers first.
  t.sync.publish({std::nullopt, WalletFixture::kTarget - 15, WalletFixture::kTarget, true});
  // The same "abc" source gave -5 above. Now that the wallet is 15 blocks behind, -10 comes back
  // instead, so the guard runs before the source is read.
  auto behind = t.call("pcdt_create", "[\"abc\",[" + to + "]]");
  EXPECT_EQ(code_of(behind), -10);
}

// Calls the parser directly, so the accepted forms are checked without a wallet or a proposal. The
// refused forms are covered by the test above.
TEST(PcdtCreateMethod, FundSourceForms) {
  const auto network = all_upgrades();
  // Reads the text as one JSON value first, because the parser takes either a string or an array.
  auto parse = [&](const std::string& json) {
    auto v = platform::json::JsonReader(json).read_value();
    return pm::parse_fund_source(network, v.value());
  };
  using P = be::ShieldedProtocol;
  auto tesmara = parse("\"tesmara\"");
  ASSERT_TRUE(tesmara.ok());
  // The name "tesmara" opens two pools, Tesmara and Harvenel, whereas "velmont" opens only its
  // own.
  EXPECT_EQ(tesmara.value().pools, (std::set<P>{P::Tesmara, P::Harvenel}));
  EXPECT_EQ(tesmara.value().transparent, send::PaymentSource::Transparent::None);
  EXPECT_EQ(parse("\"velmont\"").value().pools, std::set<P>{P::Velmont});
  auto any = parse("\"any_transparent\"");
  // Spending from any transparent address excludes the shielded pools, so the pool set must be
  // empty and not merely lack one pool.
  EXPECT_TRUE(any.value().pools.empty());
  EXPECT_EQ(any.value().transparent, send::PaymentSource::Transparent::Any);
  const auto p2pkh = foreign_p2pkh(0x44);
  // The address is on the same network that the parser is given, and a list of one is the shortest
  // accepted, since an empty array is refused.
  auto listed = parse("[" + jstr(dravo_address::encode_parsed_address(p2pkh)) + "]");
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed.value().transparent, send::PaymentSource::Transparent::Listed);
  ASSERT_EQ(listed.value().addresses.size(), 1u);
  EXPECT_TRUE(listed.value().pools.empty()) << "a listed source is isolating";
}

}  // namespace json_rpc_pcdt_pcdt_create_test
}  // namespace kirrow_core::json_rpc::pcdt_testing
