/*
 * Tests the checks made on a proposal before its transactions are created, and the error texts and
 * mappings that go with them. Most cases start from two_steps, which builds a first step with two
 * payments and three kinds of change and a second step that spends chosen outputs of it. The tests
 * then ask which of those outputs may be spent, which expiry heights and sizes are accepted, which
 * pools and anchor a step uses, and which outputs may stay unspent. Messages are compared as whole
 * strings, so any change of wording has to be repeated here.
 */
#include <gtest/gtest.h>

#include "dravo_client_backend/data_api/wallet.hpp"
#include "fixtures.hpp"

namespace dravo_client_backend::data_api {
namespace creation_checks_test {

using namespace dcb_test;
using WK = WalletBackendError::Kind;

// A bare step with a 1,000 fee and no inputs or payments; the tests fill in only the fields they
// are about.
ProposalStep step(std::vector<ChangeEntry> change = {}) {
  ProposalStep s;
  s.balance = TransferBalance::create(std::move(change), dribs(1000)).value();
  return s;
}

// Step 0 pays a Velmont payment and a transparent payment, with ephemeral, internal transparent and
// Velmont change; step 1 spends what the case names.
Proposal two_steps(std::vector<StepOutput> refs) {
  // The position in this list is the index used by StepOutput::change: 0 is ephemeral, 1 internal
  // transparent, 2 Velmont. The note of 18,000 covers two payments of 1,000, three change outputs
  // of 5,000 and the 1,000 fee.
  auto first = step({ChangeEntry::ephemeral_transparent(dribs(5000)), ChangeEntry::internal_transparent(dribs(5000)),
                     ChangeEntry::shielded(ShieldedProtocol::Velmont, dribs(5000))});
  first.request = {{0, pay(velmont(), 1000)}, {1, pay(p2pkh(), 1000)}};
  first.pool_by_payment = {{0, ValuePool::velmont()}, {1, ValuePool::transparent()}};
  first.shielded_inputs = std::vector{note(ShieldedProtocol::Velmont, 18'000, 1)};
  auto second = step();
  second.inputs_from_prior_steps = std::move(refs);
  std::vector<ProposalStep> steps{first, second};
  // The tests need with_steps to accept references that a later check refuses, and a second step
  // whose inputs exceed its 1,000 fee with nothing else to pay. The 3 and the 500 give the anchor
  // height of 497 expected further down.
  auto p = Proposal::with_steps({3, 10, true}, 500, steps);
  return std::move(p).value();
}

TEST(CreationChecks, PriorStepOutputs) {
  struct Case {
    const char* name;
    StepOutput ref;
    std::string error;  // empty: accepted
  };
  // Ephemeral change and transparent payments may be spent by a later step. Other change makes the
  // proposal invalid, whether it is transparent or shielded, while a shielded payment is reported
  // as unsupported, which is a different error.
  const std::vector<Case> cases = {
      {"ephemeral change", StepOutput::change(0, 0), ""},
      {"transparent payment", StepOutput::payment(0, 1), ""},
      {"internal transparent change", StepOutput::change(0, 1),
       "Input selection attempted to construct an invalid proposal: The proposal attempts to spends the change output "
       "created at step StepOutput { step_index: 0, output_index: Change(1) }."},
      {"shielded change", StepOutput::change(0, 2),
       "Input selection attempted to construct an invalid proposal: The proposal attempts to spends the change output "
       "created at step StepOutput { step_index: 0, output_index: Change(2) }."},
      {"shielded payment", StepOutput::payment(0, 0),
       "The proposal was valid but tried to do something that is not supported (spend shielded outputs of prior "
       "transaction steps or use a feature that is not enabled)."},
  };
  for (const auto& c : cases) {
    auto p = two_steps({c.ref});
    auto s = check_prior_step_inputs(p, 1);
    // Success is turned into an empty string, so one comparison covers both the accepted and the
    // refused cases.
    EXPECT_EQ(s.ok() ? std::string() : s.error().message(), c.error) << c.name;
    // The check looks only at the step it is given. Step 0 refers to no earlier step, so it passes
    // even when step 1 holds a refused reference.
    EXPECT_TRUE(check_prior_step_inputs(p, 0).ok());
  }
}

TEST(CreationChecks, RequestSizeAndExpiry) {
  auto p = two_steps({StepOutput::change(0, 0)});
  struct Case {
    std::optional<std::uint32_t> expiry;
    std::string error;
  };
  // The expiry may equal the minimum target height of 500, and 499 is the first value below it to
  // be refused. Zero is accepted although it is lower still, so it must be handled apart from
  // ordinary heights.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, ""},
           {0, ""},
           {500, ""},
           {499, "The requested expiry height 499 is below the proposal's minimum target height 500; the transaction "
                 "would already be expired at the earliest height at which it could be mined."}}) {
    auto s = check_creation_request(p, c.expiry);
    EXPECT_EQ(s.ok() ? std::string() : s.error().message(), c.error);
  }

  auto big = step();
  // The step has to be too large by its number of inputs alone. Building the proposal still
  // succeeds; the size is refused by check_creation_request, with no expiry given so that nothing
  // else can fail.
  for (std::uint32_t i = 0; i < 13'300; ++i) big.transparent_inputs.push_back(utxo(10'000, i));
  auto too_large = Proposal::with_steps({}, 100, {big}).value();
  auto s = check_creation_request(too_large, std::nullopt);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, WK::InvalidProposal);
  // The outer kind says only that the proposal is invalid; the reason is in the nested proposal
  // error.
  EXPECT_EQ(s.error().proposal->kind, ProposalValidationError::Kind::TransactionTooLarge);
}

TEST(CreationChecks, PoolsAnchorAndEphemeralOutputs) {
  auto p = two_steps({StepOutput::change(0, 0)});
  const auto& first = p.steps()[0];
  const auto& second = p.steps()[1];
  EXPECT_TRUE(step_involves_pool(first, ValuePool::velmont()));
  EXPECT_FALSE(step_involves_pool(first, ValuePool::tesmara()));
  EXPECT_FALSE(step_involves_pool(first, ValuePool::transparent()));  // pays transparent, spends none
  EXPECT_FALSE(step_involves_pool(second, ValuePool::transparent()));  // earlier outputs do not count

  EXPECT_EQ(step_input_pools(first).value(), std::vector{InputPool::Velmont});
  // This differs from step_involves_pool above: the ephemeral output taken from step 0 does count
  // as a transparent input here.
  EXPECT_EQ(step_input_pools(second).value(), std::vector{InputPool::Transparent});
  auto mixed = step();
  // The Harvenel note is listed before the Velmont one to show that the result has its own order
  // and does not follow the inputs. Harvenel is reported as InputPool::TesmaraProtocol, while
  // step_involves_pool still tells Harvenel and Tesmara apart.
  mixed.shielded_inputs = std::vector{note(ShieldedProtocol::Harvenel, 1, 1), note(ShieldedProtocol::Velmont, 1, 2)};
  mixed.transparent_inputs = {utxo(1, 1)};
  EXPECT_EQ(step_input_pools(mixed).value(),
            (std::vector{InputPool::Velmont, InputPool::TesmaraProtocol, InputPool::Transparent}));
  EXPECT_TRUE(step_involves_pool(mixed, ValuePool::harvenel()));
  EXPECT_FALSE(step_involves_pool(mixed, ValuePool::tesmara()));
  // A step without any inputs gives an error, not an empty list.
  EXPECT_EQ(step_input_pools(step()).error().kind, WK::UnsupportedProposal);

  // Anchor: the step's own, else target less trusted, not below 0.
  EXPECT_EQ(step_anchor_height(p, second), 497u);
  // Without an anchor of its own the step got 500 - 3 = 497. Once one is set it is used as it
  // stands, even when it is far from the target height.
  auto anchored = second;
  anchored.anchor_height = 42;
  EXPECT_EQ(step_anchor_height(p, anchored), 42u);
  // Here 500 - 600 would wrap around in unsigned arithmetic, so the result has to stop at 0.
  auto low = Proposal::with_steps({600, 10, true}, 500, {step()}).value();
  EXPECT_EQ(step_anchor_height(low, low.steps()[0]), 0u);

  // Only ephemeral change left unspent is an error.
  EXPECT_TRUE(check_ephemeral_outputs_spent(p, {StepOutput::payment(0, 1), StepOutput::change(0, 1)}).ok());
  // The list names the outputs left unspent. The internal transparent change in front is passed
  // over, and the error names the ephemeral output behind it.
  auto s = check_ephemeral_outputs_spent(p, {StepOutput::change(0, 1), StepOutput::change(0, 0)});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "Input selection attempted to construct an invalid proposal: The proposal created an ephemeral output at "
            "step StepOutput { step_index: 0, output_index: Change(0) } that was not spent in any later step.");
}

TEST(WalletBackendErrors, DisplayTexts) {
  // Built with one and with three receiver types, to cover the text both without and with the
  // comma separator.
  auto receivers = [](std::vector<std::string> types) {
    auto e = WalletBackendError::of(WK::NoUsableReceiver);
    e.receiver_types = std::move(types);
    return e;
  };
  auto balance = WalletBackendError::of(WK::InsufficientBalance);
  balance.available = dribs(5);
  balance.required = dribs(7);
  auto pool = WalletBackendError::of(WK::MissingPoolKey);
  pool.pool = ValuePool::harvenel();
  auto unpayable = WalletBackendError::of(WK::RecipientUnpayable);
  // For this kind of error height_a carries the index of the payment, not a height. The two
  // numbers in the reason are the transaction's expiry height and the address's expiry height, in
  // that order.
  unpayable.height_a = 2;
  unpayable.reason = {UnpayableReason::Kind::ExpiresAfterAddress, 900, 800};
  const std::vector<std::pair<WalletBackendError, std::string>> cases = {
      {receivers({"Data(P2pkh)"}),
       "A recipient's unified address does not contain any receivers to which the wallet can send funds; required one "
       "of Data(P2pkh)"},
      {receivers({"Data(P2pkh)", "Data(P2sh)", "Data(Unknown(5))"}),
       "A recipient's unified address does not contain any receivers to which the wallet can send funds; required one "
       "of Data(P2pkh), Data(P2sh), Data(Unknown(5))"},
      {balance, "Insufficient balance (have 5, need 7 including fee)"},
      {pool, "A key required for transaction construction was not available for pool type Harvenel"},
      {unpayable,
       "The recipient address of the payment at index 2 cannot be paid: the transaction would expire at height 900, "
       "after the address's expiry height 800. Try to obtain a currently-valid address for the intended recipient."},
      {WalletBackendError::of(WK::AmountOutOfRange, "Overflow"),
       "The value lies outside the valid range of Dravo amounts: Overflow."},
      {WalletBackendError::of(WK::ScanFirst), "Must scan blocks first"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);

  // Selection errors map one to one.
  struct Map {
    SelectionError::Kind from;
    WK to;
  };
  // The names differ between the two enums, so the pairs are written out. A new selection kind is
  // tested only once it is added to this table.
  for (const auto& m : std::vector<Map>{{SelectionError::Kind::Store, WK::StoreFailure},
                                        {SelectionError::Kind::Selector, WK::NoteSelectionFailure},
                                        {SelectionError::Kind::Change, WK::ChangeFailure},
                                        {SelectionError::Kind::Proposal, WK::InvalidProposal},
                                        {SelectionError::Kind::Address, WK::RequestAddressInvalid},
                                        {SelectionError::Kind::InsufficientFunds, WK::InsufficientBalance},
                                        {SelectionError::Kind::ScanNeeded, WK::ScanFirst}}) {
    SelectionError e;
    e.kind = m.from;
    EXPECT_EQ(WalletBackendError::from(e).kind, m.to);
  }
}

}  // namespace creation_checks_test
}  // namespace dravo_client_backend::data_api
