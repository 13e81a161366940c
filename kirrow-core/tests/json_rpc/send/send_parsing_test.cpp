// The send request's parsers and the privacy rules, without a wallet: amounts read exactly from their
// text, the recipients' refusals in their order, the policy names, the step rule and the action limit.
#include <gtest/gtest.h>

#include "components/json_rpc/methods/sending/privacy_policies.hpp"
#include "components/json_rpc/methods/sending/send_request.hpp"
#include "components/json_rpc/methods/sending/z_send_many.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_keys/address.hpp"
#include "platform/json.hpp"

namespace kirrow_core::json_rpc::send {
namespace send_parsing_test {

namespace be = dravo_client_backend;
using platform::json::json_string;

JsonValue number(std::string_view text) {
  auto v = platform::json::parse_json(text);
  if (!v.ok()) throw std::runtime_error("json");
  return std::move(v).value();
}

std::string outcome(const platform::Result<std::uint64_t, ErrorObject>& r) {
  return r.ok() ? std::to_string(r.value()) : std::to_string(r.error().code) + " " + r.error().message;
}

TEST(SendParsing, AmountsAreReadExactlyFromTheirText) {
  const std::pair<JsonValue, std::string> cases[] = {
      {number("1"), "100000000"},
      {json_string("0.00000001"), "1"},
      {number("1e-8"), "1"},
      {number("0.5"), "50000000"},
      {number("12.50000000"), "1250000000"},
      {number("1.5E2"), "15000000000"},
      {json_string("0"), "0"},
      {json_string("21000000"), "2100000000000000"},
      {json_string("0.000000001"), "-3 Invalid amount"},
      {json_string("01"), "-3 Invalid amount"},
      {json_string(".5"), "-3 Invalid amount"},
      {json_string("5."), "-3 Invalid amount"},
      {json_string(" 5"), "-3 Invalid amount"},
      {json_string("+5"), "-3 Invalid amount"},
      {json_string("100000000000"), "-3 Invalid amount"},
      {json_string("-0.1"), "-8 Invalid parameter, amount must be positive"},
      {json_string("21000000.00000001"), "-3 Amount out of range"},
      {number("true"), "-3 Amount is not a number or string"},
      {number("null"), "-3 Amount is not a number or string"},
  };
  for (const auto& [value, expected] : cases) {
    platform::json::JsonWriter w;
    w.exact_value(value);
    EXPECT_EQ(outcome(parse_amount_value(value)), expected) << w.str();
  }
}

TEST(SendParsing, RecipientRefusals) {
  const std::string taddr = [] {
    std::array<std::uint8_t, 20> h{};
    h.fill(7);
    return dravo_address::encode_parsed_address(dravo_address::ParsedAddress::p2pkh(dravo_protocol::NetworkType::Regtest, h));
  }();
  auto entry = [](std::string address, std::string amount, std::optional<std::string> memo = std::nullopt) {
    std::string s = "{\"address\":\"" + address + "\",\"amount\":" + amount;
    if (memo) s += ",\"memo\":\"" + *memo + "\"";
    return number(s + "}");
  };
  struct Case {
    const char* name;
    std::vector<JsonValue> amounts;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", {}, "-8 Invalid parameter, amounts array is empty."},
      {"unknown address", {entry("nonsense", "1")}, "-8 Invalid parameter, unknown address format: nonsense"},
      {"duplicate", {entry(taddr, "1"), entry(taddr, "2")}, "-8 Invalid parameter, duplicated recipient address: " + taddr},
      {"memo to transparent", {entry(taddr, "1", "00")}, "-8 Cannot send memo to transparent recipient"},
      {"zero to transparent", {entry(taddr, "0")}, "-8 Cannot send zero-valued output to transparent recipient"},
      {"odd memo", {entry(taddr, "1", "abc")}, "-8 Invalid parameter, expected memo data in hexadecimal format."},
      {"long memo", {entry(taddr, "1", std::string(1026, '0'))},
       "-8 Invalid parameter, memo is longer than the maximum allowed 512 bytes."},
      {"bad amount", {entry(taddr, "\"x\"")}, "-3 Invalid amount"},
      // White space around an address makes none, as validateaddress reads it.
      {"leading space", {entry(" " + taddr, "1")}, "-8 Invalid parameter, unknown address format:  " + taddr},
      {"line end", {entry(taddr + "\\n", "1")}, "-8 Invalid parameter, unknown address format: " + taddr + "\n"},
      {"leading tab", {entry("\\t" + taddr, "1")}, "-8 Invalid parameter, unknown address format: \t" + taddr},
  };
  for (const auto& c : cases) {
    auto r = parse_payment_amounts(c.amounts);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(std::to_string(r.error().code) + " " + r.error().message, c.expected) << c.name;
  }
  auto ok = parse_payment_amounts({entry(taddr, "1.5")});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().at(0).amount->value(), 150'000'000u);
}

// One reading of an address: a text validateaddress calls invalid is no recipient and no address of any
// method's list either, and one it calls valid is both.
TEST(SendParsing, AnAddressTextIsValidForEveryReaderOrForNone) {
  const auto network = dravo_protocol::WalletNetwork::test();
  std::array<std::uint8_t, 20> h{};
  h.fill(9);
  const std::string taddr =
      dravo_address::encode_parsed_address(dravo_address::ParsedAddress::p2pkh(dravo_protocol::NetworkType::Test, h));
  for (const std::string& text : {taddr, " " + taddr, taddr + "\n", "\t" + taddr, taddr + " ", "\r\n" + taddr}) {
    const bool valid = validateaddress(network, text).find("isvalid")->boolean;
    EXPECT_EQ(valid, text == taddr) << text;
    EXPECT_EQ(dravo_keys::decode_address_for_network(network, text).has_value(), valid) << text;
    EXPECT_EQ(dravo_keys::parse_address_list({text}, network).ok(), valid) << text;
    EXPECT_EQ(parse_payment_amounts({platform::json::json_object({{"address", json_string(text)}, {"amount", number("1")}})}).ok(),
              valid)
        << text;
  }
}

TEST(SendParsing, PrivacyPolicyNamesAndConfirmations) {
  EXPECT_EQ(parse_privacy_policy(std::nullopt).value(), PrivacyPolicy::FullPrivacy);
  EXPECT_EQ(parse_privacy_policy("NoPrivacy").value(), PrivacyPolicy::NoPrivacy);
  EXPECT_EQ(parse_privacy_policy("fullprivacy").error().message, "Unknown privacy policy fullprivacy");
  EXPECT_EQ(parse_privacy_policy("LegacyCompat").error().message, "LegacyCompat privacy policy is unsupported in Kirrow");
  EXPECT_EQ(parse_privacy_policy("LegacyCompat").error().code, -8);

  config::BuilderSection builder;
  EXPECT_EQ(confirmations_policy_from_config(std::nullopt, builder).value(), (be::ConfirmationsPolicy{3, 10, false}));
  EXPECT_EQ(confirmations_policy_from_config(0, builder).value(), (be::ConfirmationsPolicy{1, 1, true}));
  EXPECT_EQ(confirmations_policy_from_config(5, builder).value(), (be::ConfirmationsPolicy{5, 5, false}));
  builder.trusted_confirmations = 20;
  EXPECT_EQ(confirmations_policy_from_config(std::nullopt, builder).error().code, -4);
  builder.untrusted_confirmations = 0;
  builder.trusted_confirmations = 0;
  EXPECT_EQ(confirmations_policy_from_config(std::nullopt, builder).value(), (be::ConfirmationsPolicy{1, 1, true}));
}

TEST(SendParsing, MissingAccountsAndPaymentSourcesBecomeTheMethodsErrors) {
  const AccountUuid uuid{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x40, 0x71, 0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};
  struct Case {
    const char* helper;
    platform::Result<int, ErrorObject> missing;
    platform::Result<int, ErrorObject> given;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"map_account_error", map_account_error<int>(std::nullopt), map_account_error(std::optional(7)), -8,
       "Account does not exist"},
      {"from_address_source_or_error", from_address_source_or_error<int>(std::nullopt),
       from_address_source_or_error(std::optional(7)), -5, "Invalid from address, no payment source found for address."},
      {"account_source_or_error", account_source_or_error<int>(std::nullopt), account_source_or_error(std::optional(7)),
       -5, "Account has no payment source."},
      {"account_source_or_named_error", account_source_or_named_error<int>(std::nullopt, uuid),
       account_source_or_named_error(std::optional(7), uuid), -5,
       "No payment source found for account 0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.helper);
    ASSERT_FALSE(c.missing.ok());
    EXPECT_EQ(c.missing.error().code, c.code);
    EXPECT_EQ(c.missing.error().message, c.message);
    ASSERT_TRUE(c.given.ok());
    EXPECT_EQ(c.given.value(), 7);
  }
}

// ---- the step rule ----

be::Dribs D(std::uint64_t v) { return dravo_protocol::dribs_const_from_u64(v); }

be::SpendableTransparentOutput utxo(std::uint8_t address) {
  std::array<std::uint8_t, 20> h{};
  h.fill(address);
  return {dravo_transparent::OutPoint{{}, address}, D(1000),
          dravo_transparent::transparent_address_script_bytes(dravo_transparent::TransparentAddress::public_key_hash(h)),
          std::nullopt};
}

be::SpendableNote note(be::ShieldedProtocol pool) { return be::SpendableNote{pool, D(1000), {}, 0, 0}; }

struct StepShape {
  std::vector<be::ValuePool> payments;
  std::vector<be::ChangeEntry> change;
  std::vector<std::uint8_t> transparent_from;  // one address byte per input
  std::vector<be::ShieldedProtocol> notes;
  bool shielding = false;
};

be::ProposalStep step_of(const StepShape& s) {
  std::map<std::uint32_t, be::ValuePool> pools;
  for (std::uint32_t i = 0; i < s.payments.size(); ++i) pools.emplace(i, s.payments[i]);
  std::vector<be::SpendableTransparentOutput> inputs;
  for (auto a : s.transparent_from) inputs.push_back(utxo(a));
  std::optional<std::vector<be::SpendableNote>> notes;
  if (!s.notes.empty()) {
    notes.emplace();
    for (auto p : s.notes) notes->push_back(note(p));
  }
  return be::ProposalStep{{}, pools, inputs, notes, std::nullopt, {}, be::TransferBalance::create(s.change, D(0)).value(),
                          s.shielding};
}

TEST(PrivacyPolicies, StepRule) {
  using P = be::ShieldedProtocol;
  using F = PrivacyViolation;
  const auto t = be::ValuePool::transparent();
  const auto tes = be::ValuePool::tesmara();
  const auto vel = be::ValuePool::velmont();
  struct Case {
    const char* name;
    StepShape shape;
    std::uint8_t policy;  // the byte, 255: none
    F violation;
  };
  const Case cases[] = {
      {"all Tesmara", {{tes}, {be::ChangeEntry::shielded(P::Tesmara, D(1))}, {}, {P::Tesmara}}, 255, F::None},
      {"Velmont into Tesmara", {{tes}, {}, {}, {P::Velmont}}, 1, F::RevealingAmountIntoTesmara},
      {"Tesmara and Harvenel into Velmont change",
       {{}, {be::ChangeEntry::shielded(P::Velmont, D(1))}, {}, {P::Tesmara, P::Harvenel}},
       1, F::RevealingAmountIntoVelmont},
      {"only transparent change", {{vel}, {be::ChangeEntry::internal_transparent(D(1))}, {}, {P::Velmont}},
       2, F::TransparentChange},
      {"transparent payment and change", {{t}, {be::ChangeEntry::internal_transparent(D(1))}, {}, {P::Velmont}},
       2, F::TransparentRecipient},
      {"transparent payment", {{t}, {}, {}, {P::Tesmara}}, 2, F::TransparentRecipient},
      {"one sender, transparent change", {{tes}, {be::ChangeEntry::internal_transparent(D(1))}, {1}, {}},
       4, F::FullyTransparent},
      {"one sender twice", {{tes}, {}, {1, 1}, {}}, 3, F::TransparentSender},
      {"two senders", {{tes}, {}, {1, 2}, {}}, 5, F::LinkingAddresses},
      {"two senders, transparent payment", {{t}, {}, {1, 2}, {}}, 6, F::NoPrivacy},
      {"shielding without inputs", {{tes}, {}, {}, {}, true}, 3, F::TransparentSender},
  };
  for (const auto& c : cases)
    EXPECT_EQ(step_privacy_requirement(step_of(c.shape)), StepRequirement(c.policy, c.violation)) << c.name;
}

TEST(PrivacyPolicies, JoinAndViolationMessages) {
  using PP = PrivacyPolicy;
  EXPECT_EQ(be::privacy_policy_join(PP::AllowRevealedSenders, PP::AllowRevealedRecipients), PP::AllowFullyTransparent);
  EXPECT_EQ(be::privacy_policy_join(PP::AllowLinkingAccountAddresses, PP::AllowRevealedRecipients), PP::NoPrivacy);
  EXPECT_FALSE(policy_allows(PP::AllowLinkingAccountAddresses, PP::AllowRevealedRecipients));
  const auto e = privacy_policy_violation_error(PrivacyViolation::TransparentRecipient);
  EXPECT_EQ(e.code, -8);
  EXPECT_NE(e.message.find("This transaction would have transparent recipients"), std::string::npos);
  EXPECT_NE(e.message.find("'privacyPolicy' parameter set\nto 'AllowRevealedRecipients' or weaker"), std::string::npos)
      << e.message;
  EXPECT_NE(privacy_policy_violation_error(PrivacyViolation::RevealingAmountIntoHarvenel).message.find("the Harvenel shielded pool"),
            std::string::npos);
}

TEST(PrivacyPolicies, ActionLimitNamesTheFirstPoolOverIt) {
  using P = be::ShieldedProtocol;
  auto s = step_of({{be::ValuePool::tesmara(), be::ValuePool::tesmara(), be::ValuePool::tesmara()}, {}, {}, {P::Tesmara}});
  auto proposal = be::Proposal::with_steps({}, 1, {s});
  ASSERT_TRUE(proposal.ok());
  EXPECT_TRUE(find_excess_actions(proposal.value(), 3).ok());
  auto e = find_excess_actions(proposal.value(), 2);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().code, -1);
  EXPECT_EQ(e.error().message,
            "Including 3 Tesmara outputs would exceed the current limit of\n2 actions, which exists to prevent memory "
            "exhaustion. Restart with\n'-tesmaraactionlimit=N' where N >= 3 to allow the wallet to attempt to "
            "construct this\ntransaction.");
}

// The kind of an excess: both sides over the limit is "actions" whatever side is larger; one side alone names
// that side. The count is the larger side; pools are looked at in the order Velmont, Tesmara, Harvenel.
TEST(PrivacyPolicies, ActionLimitKindAndCount) {
  using P = be::ShieldedProtocol;
  struct Side {
    P pool;
    std::size_t inputs, outputs;
  };
  struct Case {
    std::vector<Side> sides;
    std::optional<std::string> excess;  // "<count> <pool> <kind>", none when within the limit
  };
  const std::vector<Case> cases = {
      {{{P::Tesmara, 52, 51}}, "52 Tesmara actions"},
      {{{P::Tesmara, 51, 52}}, "52 Tesmara actions"},
      {{{P::Tesmara, 51, 51}}, "51 Tesmara actions"},
      {{{P::Tesmara, 51, 2}}, "51 Tesmara inputs"},
      {{{P::Tesmara, 2, 51}}, "51 Tesmara outputs"},
      {{{P::Tesmara, 51, 50}}, "51 Tesmara inputs"},
      {{{P::Tesmara, 50, 50}}, std::nullopt},
      {{{P::Harvenel, 60, 60}, {P::Velmont, 0, 51}}, "51 Velmont outputs"},
      {{{P::Velmont, 50, 50}, {P::Tesmara, 10, 50}, {P::Harvenel, 51, 0}}, "51 Harvenel inputs"},
  };
  for (const auto& c : cases) {
    StepShape shape;
    for (const auto& side : c.sides) {
      shape.notes.insert(shape.notes.end(), side.inputs, side.pool);
      shape.payments.insert(shape.payments.end(), side.outputs, be::ValuePool::shielded(side.pool));
    }
    auto step = step_of(shape);
    // Notes of their own, so that none is spent twice.
    if (step.shielded_inputs) {
      for (std::size_t i = 0; i < step.shielded_inputs->size(); ++i)
        (*step.shielded_inputs)[i].output_index = static_cast<std::uint32_t>(i);
    }
    auto proposal = be::Proposal::with_steps({}, 1, {step});
    ASSERT_TRUE(proposal.ok()) << proposal.error().message();
    auto e = find_excess_actions(proposal.value(), 50);
    ASSERT_EQ(!e.ok(), c.excess.has_value()) << c.excess.value_or("none");
    if (e.ok()) continue;
    EXPECT_EQ(e.error().code, -1);
    const std::string count = c.excess->substr(0, c.excess->find(' '));
    EXPECT_EQ(e.error().message, "Including " + *c.excess + " would exceed the current limit of\n50 actions, which exists to "
                          "prevent memory exhaustion. Restart with\n'-tesmaraactionlimit=N' where N >= " + count +
                          " to allow the wallet to attempt to construct this\ntransaction.");
  }
}

// The window boundaries and the window anchor of the denominated path.
TEST(DenominatedPath, WindowBoundariesAndAnchors) {
  const WindowSchedule plain{std::nullopt, 144}, widened{1000, 144}, pinned{1, 144}, main{3'543'405, 144};
  struct Point {
    const WindowSchedule* schedule;
    std::uint32_t height, boundary;
  };
  for (const Point& c : {Point{&plain, 143, 0}, Point{&plain, 300, 288}, Point{&widened, 999, 864},
                         Point{&widened, 1000, 864}, Point{&widened, 1295, 864}, Point{&widened, 1296, 1296},
                         Point{&widened, 1727, 1296}, Point{&pinned, 431, 0}, Point{&pinned, 997, 864},
                         Point{&main, 3'543'500, 3'543'264}, Point{&main, 3'543'696, 3'543'696},
                         Point{&main, 3'543'264, 3'543'264}, Point{&main, 3'543'263, 3'543'120},
                         Point{&plain, 0xFFFF'FFFF, 0xFFFF'FFFF - 0xFFFF'FFFF % 144}})
    EXPECT_EQ(boundary_at_or_below(*c.schedule, c.height), c.boundary) << c.height;
  EXPECT_EQ(boundary_below(main, 0), std::nullopt);
  EXPECT_EQ(boundary_below(main, 1), 0u);
  EXPECT_EQ(boundary_below(main, 3'543'696), 3'543'264u);
  EXPECT_EQ(boundary_below(main, 3'544'128), 3'543'696u);

  struct Case {
    const WindowSchedule* schedule;
    std::uint32_t trusted, untrusted, target, activation;
    std::optional<std::uint32_t> anchor;  // the window anchor, none when the path does not apply
    std::uint32_t windowed_untrusted = 0;
  };
  constexpr std::uint32_t kMainActivation = 3'428'143;
  for (const Case& c : {
           Case{&plain, 3, 10, 1000, 100, 720, 280},      // 997 -> 864, the boundary below it
           Case{&plain, 3, 500, 1000, 100, 720, 500},     // the larger untrusted depth is kept
           Case{&plain, 3, 10, 1000, 720, std::nullopt},  // the anchor must lie above the activation
           Case{&plain, 3, 10, 300, 1, 144, 156},
           Case{&plain, 3, 10, 150, 1, std::nullopt},     // the boundary below 144 is 0, not above activation
           Case{&plain, 200, 10, 150, 1, std::nullopt},   // more confirmations than blocks
           Case{&widened, 3, 10, 1400, 1, 864, 536},      // the last 144-boundary below the widening height
           Case{&widened, 3, 10, 1800, 1, 1296, 504},
           Case{&pinned, 3, 10, 1000, 1, 432, 568},
           Case{&main, 3, 10, 3'500'000, kMainActivation, 3'499'776, 224},
           Case{&main, 3, 10, 3'543'405, kMainActivation, 3'543'120, 285},
           Case{&main, 3, 10, 3'543'700, kMainActivation, 3'543'264, 436},
           Case{&main, 3, 10, 3'428'146, kMainActivation, std::nullopt},
           Case{&main, 3, 10, 3'428'443, kMainActivation, 3'428'208, 235},
           Case{&main, 3, 1000, 3'500'000, kMainActivation, 3'499'776, 1000},
       }) {
    const be::ConfirmationsPolicy given{c.trusted, c.untrusted, false};
    const auto windowed = window_confirmations_policy(given, *c.schedule, c.target, c.activation);
    ASSERT_EQ(windowed.has_value(), c.anchor.has_value()) << c.target;
    if (!windowed) continue;
    EXPECT_EQ(c.target - windowed->trusted, *c.anchor) << c.target;
    EXPECT_EQ(windowed->untrusted, c.windowed_untrusted) << c.target;
    EXPECT_FALSE(windowed->allow_zero_conf_shielding);
  }
}

TEST(PrivacyPolicies, SpentPoolsInPoolOrder) {
  using P = be::ShieldedProtocol;
  struct Case {
    std::vector<P> notes;
    std::vector<P> pools;
  };
  for (const Case& c : {Case{{}, {}}, Case{{P::Harvenel, P::Velmont, P::Velmont}, {P::Velmont, P::Harvenel}},
                        Case{{P::Tesmara, P::Harvenel, P::Tesmara}, {P::Tesmara, P::Harvenel}},
                        Case{{P::Harvenel, P::Tesmara, P::Velmont}, {P::Velmont, P::Tesmara, P::Harvenel}}})
    EXPECT_EQ(spent_shielded_pools(step_of({{}, {}, {}, c.notes})), c.pools) << c.notes.size();
}

TEST(DenominatedPath, OnlyASingleDenominationFromTesmaraIsACandidate) {
  const auto to = dravo_address::ParsedAddress::p2pkh(dravo_protocol::NetworkType::Regtest, {});
  auto pay = [&](std::uint64_t dribs) {
    return drp321::Payment{to, dravo_protocol::dribs_const_from_u64(dribs), std::nullopt, std::nullopt, std::nullopt, {}};
  };
  PaymentSource tesmara;
  tesmara.pools = {be::ShieldedProtocol::Tesmara, be::ShieldedProtocol::Harvenel};
  PaymentSource velmont;
  velmont.pools = {be::ShieldedProtocol::Velmont};
  const drp321::TransactionRequest half{{0, pay(50'000'000)}}, third{{0, pay(30'000'000)}},
      two{{0, pay(50'000'000)}, {1, pay(50'000'000)}};
  EXPECT_TRUE(denominated_candidate(half, tesmara, 100, 100));
  EXPECT_FALSE(denominated_candidate(third, tesmara, 100, 200));
  EXPECT_FALSE(denominated_candidate(two, tesmara, 100, 200));
  EXPECT_FALSE(denominated_candidate(half, velmont, 100, 200));
  EXPECT_FALSE(denominated_candidate(half, tesmara, 100, 99));           // before activation
  EXPECT_FALSE(denominated_candidate(half, tesmara, std::nullopt, 200));  // a network without it
}

}  // namespace send_parsing_test
}  // namespace kirrow_core::json_rpc::send
