/*
 * Checks how proposal steps are validated, how steps are chained into a proposal, and how the
 * serialized size of a step is estimated. Most tests fill a StepArgs, turn it into a step through
 * the local build helper and compare the error kind, with no error standing for success. Rules
 * within one step are tested on build itself, while rules between steps are tested on
 * Proposal::with_steps. Some tests edit a finished step directly, which skips the checks of build
 * and reaches the later code with values build would refuse. The expected sizes are spelled out as
 * sums, so a changed constant shows which part moved.
 */
#include "dravo_client_backend/proposal.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace dravo_client_backend {
namespace proposal_test {

using namespace dcb_test;
using K = ProposalValidationError::Kind;

// Unwraps the result at once, so the change and fee passed in must form a valid balance. The tests
// aim their failures at the step, not at the balance itself.
TransferBalance balance(std::vector<ChangeEntry> change, std::uint64_t fee,
                        std::optional<PaddingCounts> padding = std::nullopt) {
  return TransferBalance::create(std::move(change), dribs(fee), padding).value();
}

// Builds a first step; inputs as given.
struct StepArgs {
  drp321::TransactionRequest request;
  std::map<std::uint32_t, ValuePool> pools;
  std::vector<SpendableTransparentOutput> transparent;
  // No value means the step has no shielded inputs.
  std::optional<std::vector<SpendableNote>> notes;
  std::vector<ChangeEntry> change;
  // Fee and change together become the step's balance. The inputs have to equal payments plus
  // change plus fee, or build reports Unbalanced.
  std::uint64_t fee = 0;
  bool shielding = false;
  bool harvenel = false;
};

// Takes the arguments by value and moves them on, so callers usually give up their StepArgs. The
// prior steps are needed only when refs is not empty, since references are looked up in them.
platform::Result<ProposalStep, ProposalValidationError> build(StepArgs a, const std::vector<ProposalStep>& prior = {},
                                                              std::vector<StepOutput> refs = {}) {
  return ProposalStep::build(prior, std::move(a.request), std::move(a.pools), std::move(a.transparent),
                             std::move(a.notes), 100, std::move(refs), balance(std::move(a.change), a.fee), a.shielding,
                             a.harvenel);
}

// Turns success into an empty optional, so a table can list accepted and refused cases in the same
// column.
std::optional<K> error_kind(const platform::Result<ProposalStep, ProposalValidationError>& r) {
  if (r.ok()) return std::nullopt;
  return r.error().kind;
}

TEST(ProposalErrors, DisplayTexts) {
  // Errors share general fields whose meaning depends on the kind. Here amount_a is the input
  // total and amount_b the output total, although the text prints the output first.
  auto unbalanced = ProposalValidationError::of(K::Unbalanced);
  unbalanced.amount_a = dribs(5);
  unbalanced.amount_b = dribs(7);
  auto anchor = ProposalValidationError::of(K::NoAnchorAtHeight);
  // The number field serves several kinds: a block height here, an output index for a double
  // spend, and a payment index for a refused Tesmara payment.
  anchor.number = 1234;
  auto dangling = ProposalValidationError::of(K::DanglingStepReference);
  dangling.step_output = StepOutput::change(1, 0);
  auto dangling_payment = dangling;
  dangling_payment.step_output = StepOutput::payment(0, 2);
  auto change = ProposalValidationError::of(K::TesmaraChangeAfterHarvenel);
  change.amount_a = dribs(10);
  change.amount_b = dribs(10);
  auto large = ProposalValidationError::of(K::TransactionTooLarge);
  // The order of the fields matters: estimated size, limit, then the Velmont, Tesmara and Harvenel
  // input counts.
  large.size_fields = {2'001'234, 2'000'000, 1, 2, 3};
  auto twice = ProposalValidationError::of(K::InputSpentTwice);
  twice.pool = ValuePool::harvenel();
  twice.txid = filled<32>(0);
  // A transaction id is printed with its bytes reversed, so setting byte 0 to ab puts those digits
  // at the end of the text.
  twice.txid[0] = 0xab;
  twice.number = 4;
  auto branch = ProposalValidationError::of(K::TxVersionIncompatible);
  branch.branch = dravo_protocol::BranchId::Nu6_3;
  auto version = ProposalValidationError::of(K::TesmaraPaymentNeedsV6);
  version.version = dravo_primitives::TxVersion::v5();
  auto index = ProposalValidationError::of(K::TesmaraPaymentAfterHarvenel);
  index.number = 3;

  const std::vector<std::pair<ProposalValidationError, std::string>> cases = {
      {unbalanced, "Balance error: the output total 7 was not equal to the input total 5"},
      {anchor, "Unable to compute anchor for block height BlockHeight(1234)"},
      {dangling, "No prior step output found for reference StepOutput { step_index: 1, output_index: Change(0) }"},
      {dangling_payment, "No prior step output found for reference StepOutput { step_index: 0, output_index: Payment(2) }"},
      {change, "After Harvenel activation, a step that spends 10 dribs from the Tesmara pool may not return 10 dribs to it."},
      {large,
       "The proposed transaction's estimated serialized size (2001234 bytes) exceeds the maximum block size (2000000 "
       "bytes). It spends 1 Velmont inputs, 2 Tesmara inputs, 3 Harvenel inputs; reduce the payment amount or "
       "consolidate small notes before retrying."},
      {twice, "The proposal attempts to spend the same output twice: Harvenel, "
              "00000000000000000000000000000000000000000000000000000000000000ab, 4"},
      {branch, "The requested transaction version is incompatible with consensus branch Nu6_3"},
      {version, "After NU6.3 activation, a payment to an Tesmara receiver requires a version 6 (Harvenel) transaction, "
                "but version V5 was requested."},
      {index, "After Harvenel activation, no payment may be directed to the Tesmara pool (payment index 3)."},
      {ProposalValidationError::of(K::PaymentPoolMismatch),
       "The chosen payment pools did not match the payments of the transaction request."},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

// The pool map must have the same indexes as the request, and the address must be able to receive
// in the chosen pool. Harvenel payments go through the Tesmara receiver, so that pool is accepted
// here too.
TEST(ProposalStepBuild, PaymentsMustMatchTheirPools) {
  struct Case {
    const char* name;
    std::map<std::uint32_t, ValuePool> pools;
    std::optional<K> expected;
  };
  // One payment of 1,000 at index 0 to a unified address with only a Tesmara receiver.
  const std::vector<Case> cases = {
      {"matching pool", {{0, ValuePool::tesmara()}}, std::nullopt},
      {"Harvenel through the Tesmara receiver", {{0, ValuePool::harvenel()}}, std::nullopt},
      {"no pool", {}, K::PaymentPoolMismatch},
      {"pool for another index", {{1, ValuePool::tesmara()}}, K::PaymentPoolMismatch},
      {"pool the address cannot receive", {{0, ValuePool::velmont()}}, K::PaymentPoolMismatch},
      {"transparent to a shielded-only address", {{0, ValuePool::transparent()}}, K::PaymentPoolMismatch},
  };
  for (const auto& c : cases) {
    StepArgs a;
    a.request = {{0, pay(unified(true, false), 1000)}};
    a.pools = c.pools;
    // The 3,000 input equals the 1,000 payment plus the 2,000 fee, so a refusal can only come from
    // the pools.
    a.transparent = {utxo(3000, 1)};
    a.fee = 2000;
    EXPECT_EQ(error_kind(build(std::move(a))), c.expected) << c.name;
  }

  StepArgs missing;
  // The indexes 0 and 4 leave a gap, which shows that the error names the request's own index and
  // not a position in the list. The totals would not balance either, yet the missing amount is
  // what gets reported.
  missing.request = {{0, pay(p2pkh(), 1000)}, {4, pay(p2pkh(), std::nullopt)}};
  missing.pools = {{0, ValuePool::transparent()}, {4, ValuePool::transparent()}};
  missing.transparent = {utxo(3000, 1)};
  auto r = build(std::move(missing));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Payment amount not specified for requested payment at index 4.");
}

TEST(ProposalStepBuild, BalanceAndShieldingRules) {
  struct Case {
    const char* name;
    std::vector<SpendableTransparentOutput> transparent;
    std::optional<std::vector<SpendableNote>> notes;
    std::uint64_t payment;  // 0: no payment
    std::uint64_t fee;
    bool shielding;
    std::optional<K> expected;
  };
  const auto max = dravo_protocol::kMaxMoney;
  // Overflow is tested twice because it can arise in two places: while adding the transparent
  // inputs, and when their total of the maximum meets one more drib from a note. The refused
  // shielding cases all balance, so the refusal comes from the shielding rule: no payments, no
  // notes, and at least one transparent input.
  const std::vector<Case> cases = {
      {"balanced", {utxo(5000, 1)}, std::nullopt, 3000, 2000, false, std::nullopt},
      {"one drib more in than out", {utxo(5001, 1)}, std::nullopt, 3000, 2000, false, K::Unbalanced},
      {"inputs overflow", {utxo(max, 1), utxo(1, 2)}, std::nullopt, 3000, 2000, false, K::InputTotalOverflow},
      {"transparent plus shielded overflow",
       {utxo(max, 1)},
       std::vector{note(ShieldedProtocol::Velmont, 1, 1)},
       3000,
       2000,
       false,
       K::InputTotalOverflow},
      {"shielding without payments", {utxo(5000, 1)}, std::nullopt, 0, 5000, true, std::nullopt},
      {"shielding with a payment", {utxo(5000, 1)}, std::nullopt, 3000, 2000, true, K::InvalidShielding},
      {"shielding from a note", {}, std::vector{note(ShieldedProtocol::Velmont, 5000, 1)}, 0, 5000, true,
       K::InvalidShielding},
      {"shielding nothing", {}, std::nullopt, 0, 0, true, K::InvalidShielding},
  };
  for (const auto& c : cases) {
    StepArgs a;
    // A shielding step must not carry a payment, so a zero amount leaves both the request and the
    // pool map empty instead of adding a payment of zero.
    if (c.payment) {
      a.request = {{0, pay(velmont(), c.payment)}};
      a.pools = {{0, ValuePool::velmont()}};
    }
    a.transparent = c.transparent;
    a.notes = c.notes;
    a.fee = c.fee;
    a.shielding = c.shielding;
    EXPECT_EQ(error_kind(build(std::move(a))), c.expected) << c.name;
  }

  StepArgs unbalanced;
  unbalanced.request = {{0, pay(velmont(), 3000)}};
  unbalanced.pools = {{0, ValuePool::velmont()}};
  unbalanced.transparent = {utxo(5001, 1)};
  unbalanced.fee = 2000;
  // Pins the two totals in the text: 3,000 plus 2,000 going out against 5,001 coming in.
  EXPECT_EQ(build(std::move(unbalanced)).error().message(),
            "Balance error: the output total 5000 was not equal to the input total 5001");
}

TEST(ProposalStepBuild, HarvenelRulesOnTesmaraValue) {
  struct Case {
    std::uint64_t returned;
    bool harvenel_note;  // the spent note is Harvenel rather than Tesmara
    std::optional<K> expected;
  };
  // Spends a note of 10 + fee + payment; returns `returned` to Tesmara and the rest to Velmont.
  const std::vector<Case> cases = {
      {9, false, std::nullopt}, {10, false, K::TesmaraChangeAfterHarvenel}, {11, false, K::TesmaraChangeAfterHarvenel},
      {0, false, std::nullopt}, {0, true, std::nullopt},                     {1, true, K::TesmaraChangeAfterHarvenel},
  };
  for (const auto& c : cases) {
    StepArgs a;
    a.notes = std::vector{note(c.harvenel_note ? ShieldedProtocol::Harvenel : ShieldedProtocol::Tesmara, 10, 1),
                          note(ShieldedProtocol::Velmont, 100, 2)};
    // Keeps every case balanced: 110 comes in, 50 is the fee, and the remaining 60 is split
    // between the pools. With 9 returned to Tesmara, Velmont gets 51.
    a.change = {ChangeEntry::shielded(ShieldedProtocol::Velmont, dribs(100 + 10 - c.returned - 50))};
    // A zero return adds no change entry at all, so the step has no Tesmara output for the rule to
    // look at.
    if (c.returned) a.change.push_back(ChangeEntry::shielded(ShieldedProtocol::Tesmara, dribs(c.returned)));
    a.fee = 50;
    a.harvenel = true;
    auto r = build(std::move(a));
    EXPECT_EQ(error_kind(r), c.expected) << c.returned << " " << c.harvenel_note;
    if (c.returned == 10 && !r.ok()) {
      EXPECT_EQ(r.error().message(),
                "After Harvenel activation, a step that spends 10 dribs from the Tesmara pool may not return 10 dribs "
                "to it.");
    }
  }

  // Before Harvenel the same Tesmara payment is fine; after it the first Tesmara index is named.
  for (bool active : {false, true}) {
    StepArgs a;
    // Both addresses are built alike, and the pool map alone decides where the payments go. Index
    // 0 goes to Velmont, so the error has to name index 2.
    a.request = {{0, pay(unified(true, true), 1000)}, {2, pay(unified(true, true), 1000)}};
    a.pools = {{0, ValuePool::velmont()}, {2, ValuePool::tesmara()}};
    a.transparent = {utxo(4000, 1)};
    a.fee = 2000;
    a.harvenel = active;
    auto r = build(std::move(a));
    EXPECT_EQ(r.ok(), !active);
    if (active) {
      EXPECT_EQ(r.error().message(),
                "After Harvenel activation, no payment may be directed to the Tesmara pool (payment index 2).");
    }
  }
}

// Two steps of a payment to a TEX address: the first pays ephemeral change that only the second spends.
struct TexProposal {
  std::vector<ProposalStep> steps;
};

// For 40,000 the first step turns its 100,000 note into 50,000 of ephemeral change, 35,000 of
// Velmont change and a 15,000 fee. The second step spends the 50,000 as 40,000 plus a 10,000 fee.
// Amounts above 75,000 would wrap the unsigned subtraction for the Velmont change.
TexProposal tex_steps(std::uint64_t tex_amount) {
  TexProposal t;
  StepArgs first;
  first.notes = std::vector{note(ShieldedProtocol::Velmont, 100'000, 1)};
  first.change = {ChangeEntry::ephemeral_transparent(dribs(tex_amount + 10'000)),
                  ChangeEntry::shielded(ShieldedProtocol::Velmont, dribs(100'000 - tex_amount - 10'000 - 15'000))};
  first.fee = 15'000;
  t.steps.push_back(build(std::move(first)).value());
  StepArgs second;
  second.request = {{0, pay(tex(), tex_amount)}};
  second.pools = {{0, ValuePool::transparent()}};
  second.fee = 10'000;
  // The steps built so far serve as the prior steps, so the first must already be in the list when
  // the second refers to its change 0.
  t.steps.push_back(build(std::move(second), t.steps, {StepOutput::change(0, 0)}).value());
  return t;
}

TEST(Proposal, TexPaymentChainsItsEphemeralOutput) {
  auto t = tex_steps(40'000);
  auto p = Proposal::with_steps({}, 200, t.steps);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->steps().size(), 2u);
  // A reference is resolved by step index and then by position in that step's change list or
  // request, so the ephemeral entry at 0 is transparent and the entry at 1 is Velmont.
  EXPECT_EQ(p->output_pool(StepOutput::change(0, 0)), ValuePool::transparent());
  EXPECT_EQ(p->output_pool(StepOutput::change(0, 1)), ValuePool::velmont());
  EXPECT_EQ(p->output_pool(StepOutput::payment(1, 0)), ValuePool::transparent());
  // Step 1 spends the prior change as a 150-byte input and pays one 34-byte output.
  EXPECT_EQ(p->estimated_step_size(1), 50u + 150 + 34 + 2 * 9147);
  EXPECT_FALSE(p->proposed_version().has_value());

  // The second step's value must be the referenced change.
  StepArgs short_by_one;
  // The referenced change brings 50,000, but payment and fee now need 50,001. This shows that
  // value from prior steps is counted as input.
  short_by_one.request = {{0, pay(tex(), 40'001)}};
  short_by_one.pools = {{0, ValuePool::transparent()}};
  short_by_one.fee = 10'000;
  EXPECT_EQ(error_kind(build(std::move(short_by_one), {t.steps[0]}, {StepOutput::change(0, 0)})), K::Unbalanced);
}

TEST(Proposal, CrossStepChecks) {
  auto t = tex_steps(40'000);
  struct Case {
    const char* name;
    std::vector<StepOutput> refs;
    std::optional<K> expected;
  };
  // A third step that spends outputs of the first two.
  const std::vector<Case> cases = {
      {"payment of step 1", {StepOutput::payment(1, 0)}, std::nullopt},
      {"change already spent by step 1", {StepOutput::change(0, 0)}, K::StepOutputReused},
      {"step not yet built", {StepOutput::change(2, 0)}, K::DanglingStepReference},
      {"change index past the list", {StepOutput::change(0, 5)}, K::DanglingStepReference},
      {"payment index past the request", {StepOutput::payment(1, 3)}, K::DanglingStepReference},
  };
  for (const auto& c : cases) {
    auto steps = t.steps;
    // Copies a finished step and overwrites its fields, because build would already refuse the bad
    // references. The zero balance does not match the 40,000 of the accepted case, so with_steps
    // evidently does not repeat the balance check.
    ProposalStep third = steps[1];
    third.request.clear();
    third.pool_by_payment.clear();
    third.balance = balance({}, 0);
    third.inputs_from_prior_steps = c.refs;
    steps.push_back(third);
    auto p = Proposal::with_steps({}, 200, steps);
    EXPECT_EQ(p.ok() ? std::nullopt : std::optional<K>(p.error().kind), c.expected) << c.name;
  }

  // The same wallet output in two steps.
  auto a = build({{}, {}, {utxo(5000, 1)}, std::nullopt, {ChangeEntry::internal_transparent(dribs(3000))}, 2000}).value();
  // The step is valid by itself; only using it twice makes its output 1 a double spend.
  auto p = Proposal::with_steps({}, 200, {a, a});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind, K::InputSpentTwice);
  EXPECT_EQ(p.error().message(), "The proposal attempts to spend the same output twice: Transparent, "
                                 "0000000000000000000000000000000000000000000000000000000000000000, 1");
  // A single step skips the cross-step checks.
  auto b = build({{}, {}, {utxo(5000, 1), utxo(5000, 1)}, std::nullopt, {ChangeEntry::internal_transparent(dribs(8000))}, 2000});
  ASSERT_TRUE(b.ok());
}

TEST(ProposalSize, EstimatesAndLimit) {
  // Builds a one-step proposal with the given number of 10,000 inputs and a single P2PKH payment
  // that takes whatever the 1,000 fee leaves.
  auto single = [](std::size_t inputs, std::vector<ChangeEntry> change = {}) {
    StepArgs a;
    // The running index gives the inputs distinct outpoints.
    for (std::size_t i = 0; i < inputs; ++i) a.transparent.push_back(utxo(10'000, static_cast<std::uint32_t>(i)));
    a.request = {{0, pay(p2pkh(), 10'000 * inputs - 1000)}};
    a.pools = {{0, ValuePool::transparent()}};
    a.change = std::move(change);
    a.fee = 1000;
    for (const auto& c : a.change) a.request[0].amount = dribs(a.request[0].amount->value() - c.value.value());
    return Proposal::with_steps({}, 100, {build(std::move(a)).value()}).value();
  };
  // The sum is 50 + 13,000 * 150 + 34 + 18,294 = 1,968,378, which stays under the limit of
  // 2,000,000.
  const auto at_limit = single(13'000);
  EXPECT_EQ(at_limit.estimated_step_size(0), 1'968'378u);
  EXPECT_TRUE(at_limit.check_block_size_limit().ok());

  // Another 300 inputs add 45,000 bytes, giving 2,013,378. The counts in the message cover
  // shielded inputs, so they stay at zero although the step is large.
  const auto over = single(13'300);
  auto r = over.check_block_size_limit();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "The proposed transaction's estimated serialized size (2013378 bytes) exceeds the maximum block size "
            "(2000000 bytes). It spends 0 Velmont inputs, 0 Tesmara inputs, 0 Harvenel inputs; reduce the payment "
            "amount or consolidate small notes before retrying.");

  // A step without transparent or Velmont parts still carries both action-pool parts.
  StepArgs shielded_only;
  shielded_only.notes = std::vector{note(ShieldedProtocol::Harvenel, 3000, 1)};
  shielded_only.change = {ChangeEntry::shielded(ShieldedProtocol::Harvenel, dribs(1000))};
  shielded_only.fee = 2000;
  auto bare = Proposal::with_steps({}, 100, {build(std::move(shielded_only)).value()}).value();
  // One Harvenel spend and one output: 1 + 1 + 2 actions.
  EXPECT_EQ(bare.estimated_step_size(0), 32u + 9147 + (2835 + 3156 * 4));

  StepArgs empty;
  empty.notes = std::vector{note(ShieldedProtocol::Velmont, 2000, 1)};
  empty.fee = 2000;
  auto velmont_only = Proposal::with_steps({}, 100, {build(std::move(empty)).value()}).value();
  // One Velmont spend is counted as three and no outputs as two, because the estimate adds two to
  // both counts. The 122 bytes come in once the step has a Velmont part.
  EXPECT_EQ(velmont_only.estimated_step_size(0), 32u + 122 + 384 * 3 + 948 * 2 + 2 * 9147);

  // Padding counts add Velmont outputs and raise the action counts.
  StepArgs padded;
  padded.transparent = {utxo(2000, 1)};
  padded.fee = 2000;
  ProposalStep step = build(std::move(padded)).value();
  // Replaces the balance on the finished step, so the three estimates differ in padding alone.
  // Zero counts add nothing: there is no Velmont part, and both action pools stay at two actions.
  step.balance = balance({}, 2000, PaddingCounts{0, 0, 0});
  EXPECT_EQ(Proposal::with_steps({}, 100, {step})->estimated_step_size(0), 50u + 150 + 2 * 9147);
  // One padding output brings in the Velmont part, with 0 + 2 spends and 1 + 2 outputs. The second
  // count raises one action pool to five, while the zero leaves the other at two.
  step.balance = balance({}, 2000, PaddingCounts{1, 5, 0});
  EXPECT_EQ(Proposal::with_steps({}, 100, {step})->estimated_step_size(0),
            50u + 150 + 122 + 384 * 2 + 948 * 3 + (2835 + 3156 * 5) + 9147);
}

TEST(ProposalSize, TransparentInputSizes) {
  // An input without a recorded size is sized from its script: the default fixture gives 150,
  // while the P2SH script gives no size and reports the outpoint concerned. A recorded size wins
  // even for P2SH.
  auto p2sh = utxo(1, 1);
  p2sh.script = p2sh_script();
  auto recorded = p2sh;
  recorded.serialized_size = 300;
  EXPECT_EQ(std::get<dravo_primitives::TransparentInputSize::Known>(transparent_input_size(utxo(1, 1)).size).bytes, 150u);
  EXPECT_EQ(std::get<dravo_primitives::TransparentInputSize::Known>(transparent_input_size(recorded).size).bytes, 300u);
  const auto unknown = transparent_input_size(p2sh);
  ASSERT_TRUE(std::holds_alternative<dravo_primitives::TransparentInputSize::Unknown>(unknown.size));
  EXPECT_EQ(std::get<dravo_primitives::TransparentInputSize::Unknown>(unknown.size).outpoint, p2sh.outpoint);

  StepArgs a;
  a.transparent = {p2sh};
  a.fee = 1;
  auto p = Proposal::with_steps({}, 100, {build(std::move(a)).value()}).value();
  // An input of unknown size is counted as 10,049 bytes, so the estimate still yields a number
  // instead of failing.
  EXPECT_EQ(p.estimated_step_size(0), 50u + 10'049 + 2 * 9147);

  // Spending a prior transparent payment counts as an input of unknown size.
  auto t = tex_steps(40'000);
  ProposalStep third = t.steps[1];
  third.request.clear();
  third.pool_by_payment.clear();
  third.balance = balance({}, 40'000);
  // Unlike the ephemeral change, which is counted at 150 bytes, a spent prior payment gets the
  // large allowance. The step pays nothing, so no 34-byte output is added.
  third.inputs_from_prior_steps = {StepOutput::payment(1, 0)};
  t.steps.push_back(third);
  auto chained = Proposal::with_steps({}, 200, t.steps).value();
  EXPECT_EQ(chained.estimated_step_size(2), 50u + 10'049 + 2 * 9147);
}

}  // namespace proposal_test
}  // namespace dravo_client_backend
