// Relay-policy rules, each with the reason it yields.
#include <gtest/gtest.h>

#include "mempool_test_fixture.hpp"
#include "norlad/components/mempool/policy.hpp"

using namespace mempool_test;
using NS = NonStandardTransactionError;
using NK = NS::Kind;

namespace {

// Members are initialised in declaration order, so the two fakes must stay above ctx. The tests
// change the fakes after ctx is built and expect the rules to see the change. The final false
// leaves the production-network flag off.
struct PolicyFixture : ::testing::Test {
  FakeScripts scripts;
  FakeZavi zavi;
  PolicyContext ctx{scripts, zavi, kDefaultMaxDatacarrierBytes, false};
};

std::shared_ptr<const std::vector<tp::Output>> prevouts(std::size_t n) {
  std::vector<tp::Output> v(n);
  for (auto& o : v) o.lock_script.bytes = p2pkh_script();
  return std::make_shared<const std::vector<tp::Output>>(std::move(v));
}

TEST_F(PolicyFixture, OutputRules) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> outputs;
    // An empty value means the transaction is accepted.
    std::optional<NK> expected;
  };
  // Neighbouring rows pin each limit from both sides: 83 bytes pass and 84 fail, 53 dribs are dust
  // and 54 are not. In the last row the second output would be dust by itself, since 1 is below
  // 54, yet the carrier's reason is the one returned.
  const Row rows[] = {
      {"plain payment", {pay()}, std::nullopt},
      {"two null-data outputs", {{0, null_data_script(10)}, {0, null_data_script(10)}}, NK::MultiOpReturn},
      {"83-byte null data", {{0, null_data_script(83)}}, std::nullopt},
      {"84-byte null data", {{0, null_data_script(84)}}, NK::DataCarrierTooLarge},
      {"1-of-3 bare multisig", {{100'000, multisig_script(1, 3)}}, NK::BareMultiSig},
      {"1-of-4 bare multisig", {{100'000, multisig_script(1, 4)}}, NK::ScriptPubKeyNonStandard},
      {"53 dribs to p2pkh", {{53, p2pkh_script()}}, NK::IsDust},
      {"54 dribs to p2pkh", {{54, p2pkh_script()}}, std::nullopt},
      {"no template", {{100'000, {0x01, 0x02}}}, NK::ScriptPubKeyNonStandard},
      {"dust after an oversized carrier", {{0, null_data_script(90)}, {1, p2pkh_script()}}, NK::DataCarrierTooLarge},
  };
  for (const auto& r : rows) {
    auto t = make_tx({.id = 1, .outputs = r.outputs});
    auto got = output_standard_policy(*t, ctx, 10);
    // Presence is compared first and the kind only when both sides have one, so a mismatch fails
    // its own row without reading an empty optional, and the remaining rows still run.
    EXPECT_EQ(got.has_value(), r.expected.has_value()) << r.what;
    if (got && r.expected) {
      EXPECT_EQ(got->kind, *r.expected) << r.what;
    }
  }
  // A limit of 0 refuses every null-data output.
  PolicyContext none{scripts, zavi, 0, false};
  auto t = make_tx({.id = 1, .outputs = {{0, null_data_script(1)}}});
  EXPECT_EQ(output_standard_policy(*t, none, 10)->kind, NK::DataCarrierTooLarge);
}

TEST_F(PolicyFixture, InputAndSigopRules) {
  // One byte separates the two large scripts, which puts the size limit at 1650 inclusive.
  std::vector<std::uint8_t> big(1650, 0x01), bigger(1651, 0x01), not_push{0x76, 0x01};
  bigger[0] = 0x76;  // too large wins over not push-only
  struct Row {
    const char* what;
    std::vector<std::uint8_t> script_sig;
    std::size_t inputs, prevout_count;
    std::uint32_t legacy, p2sh;
    bool inputs_ok;
    std::optional<NK> expected;
  };
  // The sigop rows sum both counts against a limit of 4000: 3000 + 1000 passes, 3000 + 1001 does
  // not. Without spent outputs the second count is left out, so 4000 with 9999 passes while 4001
  // with 0 fails. The mismatch between inputs and spent outputs is not held against those rows
  // either.
  const Row rows[] = {
      {"1650-byte scriptSig", big, 1, 1, 0, 0, true, std::nullopt},
      {"1651-byte scriptSig", bigger, 1, 1, 0, 0, true, NK::ScriptSigTooLarge},
      {"not push-only", not_push, 1, 1, 0, 0, true, NK::ScriptSigNotPushOnly},
      {"3 inputs, 2 spent outputs", {0x01}, 3, 2, 0, 0, true, NK::NonStandardInputs},
      {"input policy refuses", {0x01}, 1, 1, 0, 0, false, NK::NonStandardInputs},
      {"3000 + 1000 sigops", {0x01}, 1, 1, 3000, 1000, true, std::nullopt},
      {"3000 + 1001 sigops", {0x01}, 1, 1, 3000, 1001, true, NK::TooManySigops},
      {"saturating sum", {0x01}, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, true, NK::TooManySigops},
      {"4001 legacy without spent outputs", {0x01}, 1, 0, 4001, 0, true, NK::TooManySigops},
      {"4000 legacy without spent outputs", {0x01}, 1, 0, 4000, 9999, true, std::nullopt},
  };
  for (const auto& r : rows) {
    // Set again for each row, or the refusal of one row would carry over into the next.
    scripts.inputs_ok = r.inputs_ok;
    std::vector<tp::OutPoint> spends;
    for (std::size_t i = 0; i < r.inputs; ++i) spends.push_back(op(100, static_cast<std::uint32_t>(i)));
    // A count of 0 passes a null pointer, meaning the spent outputs are not known, instead of an
    // empty list.
    auto v = verified({.id = 1, .spends = spends, .outputs = {pay()}, .script_sig = r.script_sig}, {},
                      r.prevout_count ? prevouts(r.prevout_count) : nullptr);
    // The row's counts replace whatever verified() filled in, so the sigop rule is tested apart
    // from the scripts.
    v.accepted.script_sigop_count = r.legacy;
    v.accepted.spent_sigop_count = r.p2sh;
    auto got = storage_standard_checks(v, ctx, 10);
    EXPECT_EQ(got.has_value(), r.expected.has_value()) << r.what;
    if (got && r.expected) {
      EXPECT_EQ(got->kind, *r.expected) << r.what;
    }
  }
  // A coinbase input is not judged by the scriptSig rules.
  auto cb = verified({.id = 2, .outputs = {pay()}, .coinbase = true});
  EXPECT_FALSE(storage_standard_checks(cb, ctx, 10).has_value());
}

TEST_F(PolicyFixture, RejectedPoolsInConfiguredOrder) {
  auto both = make_tx({.id = 1, .velmont = {nf(1)}, .harvenel = {nf(2)}});
  const std::vector<ShieldedPool> order{ShieldedPool::Harvenel, ShieldedPool::Velmont};
  // The transaction uses both pools, so the configured list decides which is named: Harvenel
  // stands first there and is reported.
  EXPECT_EQ(check_rejected_pools(*both, order), NS::rejected_pool(ShieldedPool::Harvenel));
  const std::vector<ShieldedPool> tesmara_only{ShieldedPool::Tesmara};
  EXPECT_FALSE(check_rejected_pools(*both, tesmara_only).has_value());
  EXPECT_FALSE(check_rejected_pools(*both, {}).has_value());
}

TEST_F(PolicyFixture, ZaviExemptions) {
  zavi.activation = 100;
  zavi.secondary_activation = 50;
  // The keys are the ids of the transactions built below: 1 is gated and 2 is of the other kind.
  zavi.kinds[1] = ZaviRules::TransactionKind::Gated;
  zavi.kinds[2] = ZaviRules::TransactionKind::Other;
  // Two null-data outputs break the ordinary rules, so an accepted result below can only come from
  // an exemption.
  auto gated = make_tx({.id = 1, .outputs = {{0, null_data_script(10)}, {0, null_data_script(10)}}});
  auto other = make_tx({.id = 2, .outputs = {{0, null_data_script(10)}, {0, null_data_script(10)}}});
  PolicyContext on{scripts, zavi, kDefaultMaxDatacarrierBytes, true};

  // One block before activation at 100 the gated kind is refused with its own reason, ahead of
  // MultiOpReturn.
  EXPECT_EQ(output_standard_policy(*gated, on, 99)->kind, NK::BrelmBtcInactive);
  EXPECT_FALSE(output_standard_policy(*gated, on, 100).has_value());  // two carriers, still exempt
  // The other kind follows the secondary height, also inclusive: 50 is exempt, while 49 falls back
  // to the ordinary rules.
  EXPECT_FALSE(output_standard_policy(*other, on, 50).has_value());
  EXPECT_EQ(output_standard_policy(*other, on, 49)->kind, NK::MultiOpReturn);
  // Without the production-network flag there is no exemption.
  EXPECT_EQ(output_standard_policy(*gated, ctx, 100)->kind, NK::MultiOpReturn);
  // Height 0 never exempts the other kinds.
  zavi.secondary_activation = 0;
  // Height and activation are both 0 here, so a plain "height at least activation" test would
  // wrongly grant the exemption.
  EXPECT_EQ(output_standard_policy(*other, on, 0)->kind, NK::MultiOpReturn);
  // Without the production policy the gated kind is judged like any other zAVI transaction.
  zavi.configured = false;
  // The same call at height 99 gave BrelmBtcInactive while the policy was configured.
  EXPECT_EQ(output_standard_policy(*gated, on, 99)->kind, NK::MultiOpReturn);
}

}  // namespace
