/*
 * Checks three decisions made from a finished proposal step: whether it is a canonical crossing
 * from Tesmara to Harvenel, which expiry height it gets, and how its Harvenel bundle is set up.
 * The tests start from one step that qualifies and change a single aspect at a time, so a
 * differing answer points to that aspect. The expiry choice builds on the crossing test, as a
 * crossing takes the rolling expiry and other steps take the requested or default height.
 */
#include "dravo_client_backend/data_api/step_rules.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"

namespace dravo_client_backend::data_api {
namespace step_rules_test {

using namespace dcb_test;

// One Tesmara note in, 1,000,000 dribs to Harvenel, one Tesmara change output, fee 3,000, anchor 1,440.
ProposalStep crossing() {
  ProposalStep s;
  s.request = {{0, pay(unified(true, false), 1'000'000)}};
  s.pool_by_payment = {{0, ValuePool::harvenel()}};
  // The amounts add up: 1,010,000 in, and 1,000,000 + 7,000 + 3,000 out. The edits below do not
  // keep this sum, because the crossing test looks at the shape of the step and not at its
  // balance.
  s.shielded_inputs = std::vector{note(ShieldedProtocol::Tesmara, 1'010'000, 1)};
  s.anchor_height = 1440;
  s.balance = TransferBalance::create({ChangeEntry::shielded(ShieldedProtocol::Tesmara, dribs(7000))}, dribs(3000)).value();
  return s;
}

void set_amount(ProposalStep& s, std::uint64_t v) { s.request.at(0).amount = dribs(v); }
// The balance is rebuilt as a whole, carrying the change over. set_change does the reverse and
// keeps the fee.
void set_fee(ProposalStep& s, std::uint64_t fee) {
  s.balance = TransferBalance::create(s.balance.change(), dribs(fee)).value();
}
void set_change(ProposalStep& s, std::vector<ChangeEntry> change) {
  s.balance = TransferBalance::create(std::move(change), s.balance.fee()).value();
}

TEST(CanonicalCrossing, ShapeOfTheStep) {
  // Without an NU7 height the window stays at 144 blocks, so anchor 1,440 = 10 x 144 qualifies and
  // 1,441 does not.
  const CrossingWindow before_nu7{std::nullopt, 144};
  struct Case {
    const char* name;
    std::function<void(ProposalStep&)> edit;
    bool crossing;
  };
  // The amount must be 1, 2 or 5 times a power of ten and within limits: 2,000,000,000,000 has the
  // right form but is too large. There must be exactly one Tesmara note, no Harvenel note and a
  // single Harvenel payment. Change may be absent or one Tesmara output, nothing else. Velmont
  // notes and payments do not count against the step.
  const std::vector<Case> cases = {
      {"the canonical shape", [](ProposalStep&) {}, true},
      {"3,000,000 dribs", [](ProposalStep& s) { set_amount(s, 3'000'000); }, false},
      {"999,999 dribs", [](ProposalStep& s) { set_amount(s, 999'999); }, false},
      {"2,000,000,000,000 dribs", [](ProposalStep& s) { set_amount(s, 2'000'000'000'000); }, false},
      {"5,000,000 dribs", [](ProposalStep& s) { set_amount(s, 5'000'000); }, true},
      {"1,000,000,000,000 dribs", [](ProposalStep& s) { set_amount(s, 1'000'000'000'000); }, true},
      {"fee 3,001", [](ProposalStep& s) { set_fee(s, 3001); }, false},
      {"anchor 1,441", [](ProposalStep& s) { s.anchor_height = 1441; }, false},
      {"anchor 0", [](ProposalStep& s) { s.anchor_height = 0; }, true},
      {"no anchor", [](ProposalStep& s) { s.anchor_height.reset(); }, false},
      {"no shielded inputs", [](ProposalStep& s) { s.shielded_inputs.reset(); }, false},
      {"two Tesmara notes", [](ProposalStep& s) { s.shielded_inputs->push_back(note(ShieldedProtocol::Tesmara, 1, 2)); }, false},
      {"a Harvenel note too", [](ProposalStep& s) { s.shielded_inputs->push_back(note(ShieldedProtocol::Harvenel, 1, 2)); }, false},
      {"a Velmont note too", [](ProposalStep& s) { s.shielded_inputs->push_back(note(ShieldedProtocol::Velmont, 1, 2)); }, true},
      {"no change", [](ProposalStep& s) { set_change(s, {}); }, true},
      {"two Tesmara change outputs",
       [](ProposalStep& s) {
         set_change(s, {ChangeEntry::shielded(ShieldedProtocol::Tesmara, dribs(1)),
                        ChangeEntry::shielded(ShieldedProtocol::Tesmara, dribs(1))});
       },
       false},
      {"Velmont change", [](ProposalStep& s) { set_change(s, {ChangeEntry::shielded(ShieldedProtocol::Velmont, dribs(1))}); }, false},
      {"transparent change", [](ProposalStep& s) { set_change(s, {ChangeEntry::internal_transparent(dribs(1))}); }, false},
      {"a second Harvenel payment",
       [](ProposalStep& s) {
         s.request[1] = pay(unified(true, false), 1'000'000);
         s.pool_by_payment[1] = ValuePool::harvenel();
       },
       false},
      {"another payment to Velmont",
       [](ProposalStep& s) {
         s.request[1] = pay(velmont(), 5);
         s.pool_by_payment[1] = ValuePool::velmont();
       },
       true},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so one edit cannot leak into the next.
    auto s = crossing();
    c.edit(s);
    EXPECT_EQ(is_canonical_crossing(s, before_nu7, crossing_fee()), c.crossing) << c.name;
  }

  // Once NU7 is active the window is 432 blocks.
  auto s = crossing();
  // 1,440 is 3 x 432 + 144, so the anchor that qualified before no longer does, while 1,296 = 3 x
  // 432 does.
  EXPECT_FALSE(is_canonical_crossing(s, CrossingWindow{1000, 144}, crossing_fee()));
  s.anchor_height = 1296;
  EXPECT_TRUE(is_canonical_crossing(s, CrossingWindow{1000, 144}, crossing_fee()));
}

TEST(CanonicalCrossing, WindowRollingExpiryAndDenominations) {
  struct Expiry {
    std::optional<std::uint32_t> nu7;
    std::uint32_t t;
    std::uint32_t expected;
  };
  // The rows follow (t / 34,560 + 2) x 34,560 with the division rounded down: 100,000 gives (2 +
  // 2) x 34,560 = 138,240. A height on a boundary already belongs to the next period, hence the
  // jump between 69,119 and 69,120. From the NU7 height on, the period is three times as long,
  // 103,680. Near the top of the range the result stops at UINT32_MAX and does not wrap.
  for (const auto& e : std::vector<Expiry>{{std::nullopt, 100'000, 138'240},
                                           {std::nullopt, 69'120, 138'240},
                                           {std::nullopt, 69'119, 103'680},
                                           {std::nullopt, 0, 69'120},
                                           {1000, 1000, 207'360},
                                           {1000, 999, 69'120},
                                           {std::nullopt, UINT32_MAX, UINT32_MAX}})
    EXPECT_EQ(drp318_rolling_expiry(e.nu7, e.t), e.expected) << e.t;

  EXPECT_TRUE(crossing_window_contains({std::nullopt, 144}, 0));
  EXPECT_TRUE(crossing_window_contains({std::nullopt, 144}, 288));
  EXPECT_FALSE(crossing_window_contains({std::nullopt, 144}, 289));
  EXPECT_TRUE(crossing_window_contains({1000, 144}, 144));  // before activation
  // 1,440 is past the activation height 1000, so it is measured against 432 and fails, though it
  // is a multiple of 144.
  EXPECT_FALSE(crossing_window_contains({1000, 144}, 1440));

  for (std::uint64_t v : {1ull, 2ull, 5ull, 10ull, 200ull, 5'000'000ull}) EXPECT_TRUE(is_denomination_value(v, 1, 10'000'000)) << v;
  // 20,000,000 has the right form and fails only for exceeding the maximum. 15 and 250 fail
  // because a denomination has one leading digit followed by zeros.
  for (std::uint64_t v : {0ull, 3ull, 15ull, 20'000'000ull, 250ull}) EXPECT_FALSE(is_denomination_value(v, 1, 10'000'000)) << v;
  EXPECT_EQ(crossing_fee(), dribs(3000));
}

TEST(CanonicalCrossing, ExpirySelection) {
  // No upgrade has a height here, so NU7 is never active and the shorter expiry period applies.
  const auto network = dravo_protocol::WalletNetwork::regtest({});
  // A crossing takes the rolling expiry and refuses any requested height, 0 included.
  auto r = select_step_expiry(crossing(), network, 100'000, std::nullopt, 100'040);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 138'240u);
  auto refused = select_step_expiry(crossing(), network, 100'000, 0, 100'040);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "An expiry height of 0 was requested for a canonical DRP 318 crossing, which takes the DRP 318 rolling "
            "expiry; pass `None` to accept it.");
  // Any other step: the requested height, else the builder's default.
  auto other = crossing();
  // One drib over the crossing fee is enough to make this an ordinary step.
  set_fee(other, 3001);
  // A requested 0 is honoured as a height. Only an absent request falls back to the default
  // 100,040.
  EXPECT_EQ(select_step_expiry(other, network, 100'000, 0, 100'040).value(), 0u);
  EXPECT_EQ(select_step_expiry(other, network, 100'000, 100'500, 100'040).value(), 100'500u);
  EXPECT_EQ(select_step_expiry(other, network, 100'000, std::nullopt, 100'040).value(), 100'040u);
}

TEST(HarvenelBundleSettings, FromTheStep) {
  // Builds a step with just the parts that matter here. The padding counts travel inside the
  // balance, which is where the settings are read from.
  auto step = [](std::optional<PaddingCounts> padding, bool payment, bool change, bool harvenel_note) {
    ProposalStep s;
    if (payment) {
      s.request = {{0, pay(unified(true, false), 1000)}};
      s.pool_by_payment = {{0, ValuePool::harvenel()}};
    }
    if (harvenel_note) s.shielded_inputs = std::vector{note(ShieldedProtocol::Harvenel, 5000, 1)};
    std::vector<ChangeEntry> c;
    if (change) c.push_back(ChangeEntry::shielded(ShieldedProtocol::Harvenel, dribs(1)));
    s.balance = TransferBalance::create(std::move(c), dribs(0), padding).value();
    return s;
  };
  using S = HarvenelBundleSettings;
  struct Case {
    const char* name;
    ProposalStep s;
    std::optional<S> expected;
  };
  // The number is Harvenel payments plus Harvenel change plus the third padding count: 1 + 1 + 0 =
  // 2, or 0 + 0 + 2 = 2. The flag is set only where extra outputs are asked for and no Harvenel
  // note is spent. Without padding counts there are no settings at all. A total of 0, or one above
  // 255 such as 300, gives the plain {false, 1}.
  const std::vector<Case> cases = {
      {"payment and change", step(PaddingCounts{0, 0, 0}, true, true, false), S{false, 2}},
      {"extra outputs only", step(PaddingCounts{0, 0, 2}, false, false, false), S{true, 2}},
      {"extra outputs and a Harvenel note", step(PaddingCounts{0, 0, 2}, false, false, true), S{false, 2}},
      {"no extra counts", step(std::nullopt, true, true, false), std::nullopt},
      {"300 extra", step(PaddingCounts{0, 0, 300}, false, false, false), S{false, 1}},
      {"255 extra", step(PaddingCounts{0, 0, 255}, false, false, false), S{true, 255}},
      {"nothing to Harvenel", step(PaddingCounts{3, 3, 0}, false, false, false), S{false, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(harvenel_bundle_settings(c.s), c.expected) << c.name;
}

}  // namespace step_rules_test
}  // namespace dravo_client_backend::data_api
