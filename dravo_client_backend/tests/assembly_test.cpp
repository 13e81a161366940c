// Proposal assembly: one step for ordinary payments, two linked steps for TEX payments.
#include <gtest/gtest.h>

#include "dravo_client_backend/proposal_assembly.hpp"
#include "fixtures.hpp"

namespace assembly_test {

using namespace dravo_client_backend;
using namespace dcb_test;
using K = ProposalValidationError::Kind;

TransferBalance balance(std::vector<ChangeEntry> change, std::uint64_t fee) {
  return TransferBalance::create(std::move(change), dribs(fee)).value();
}

// A request over the given payments under their indices.
drp321::TransactionRequest request(std::vector<std::pair<std::uint32_t, drp321::Payment>> payments) {
  drp321::TransactionRequest r;
  for (auto& [i, p] : payments) r.emplace(i, std::move(p));
  return r;
}

// A TEX payment of 50,000 whose second step pays a 2,000 fee, so the ephemeral output holds 52,000.
TexSecondStep tex_step(std::uint32_t index, std::uint64_t ephemeral = 52'000) {
  // The pool map is keyed by the payment's index in the whole request, while the assembled second
  // step numbers its single payment from 0.
  return TexSecondStep{balance({}, 2000), {pay(tex(), 50'000)}, dribs(ephemeral), {{index, ValuePool::transparent()}}};
}

TEST(ProposalAssembly, OneStepWithoutTex) {
  // The amounts must balance for the step to be accepted: the 110,000 note covers the 100,000
  // payment, 8,000 change and the 2,000 fee. The 120 and 117 are the target and anchor heights
  // read back below.
  auto p = assemble_proposal(balance({ChangeEntry::shielded(ShieldedProtocol::Velmont, dribs(8000))}, 2000), 120, 117,
                             ConfirmationsPolicy{3, 10, false},
                             std::vector<SpendableNote>{note(ShieldedProtocol::Velmont, 110'000, 1)}, {},
                             request({{0, pay(velmont(), 100'000)}}), {{0, ValuePool::velmont()}}, false, std::nullopt);
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p.value().steps().size(), 1u);
  EXPECT_EQ(p.value().minimum_target_height(), 120u);
  EXPECT_EQ(p.value().steps()[0].anchor_height, 117u);
  EXPECT_EQ(p.value().confirmations_policy(), (ConfirmationsPolicy{3, 10, false}));
  EXPECT_FALSE(p.value().proposed_version().has_value());
}

TEST(ProposalAssembly, TexTwoSteps) {
  struct Case {
    const char* name;
    std::uint32_t tex_index;
    std::vector<std::uint32_t> shielded;  // Velmont payments of 10,000 each
  };
  // The TEX payment comes after the shielded payments in one case and before them in the other.
  // The second case leaves the first step without an index 0, which shows that the remaining
  // payments are not renumbered.
  const Case cases[] = {{"shielded 0, TEX 1", 1, {0}}, {"TEX 0, shielded 1 and 2", 0, {1, 2}}};
  for (const auto& c : cases) {
    std::vector<std::pair<std::uint32_t, drp321::Payment>> payments;
    std::map<std::uint32_t, ValuePool> pools;
    for (auto i : c.shielded) {
      payments.push_back({i, pay(velmont(), 10'000)});
      // Only the shielded payments get a pool here; the pool of the TEX payment is supplied by
      // tex_step.
      pools.emplace(i, ValuePool::velmont());
    }
    payments.push_back({c.tex_index, pay(tex(), 50'000)});
    // Change first, the ephemeral output second: the second step spends change entry 1.
    const std::uint64_t shielded_total = 10'000 * c.shielded.size();
    auto first = balance({ChangeEntry::shielded(ShieldedProtocol::Velmont, dribs(5000)),
                          ChangeEntry::ephemeral_transparent(dribs(52'000))},
                         3000);
    // The note exceeds the shielded payments by 60,000, which is exactly 5,000 change, 52,000 for
    // the ephemeral output and the 3,000 fee. In the second case that is a note of 80,000 against
    // payments of 20,000.
    auto p = assemble_proposal(std::move(first), 120, 117, ConfirmationsPolicy{},
                               std::vector<SpendableNote>{note(ShieldedProtocol::Velmont, shielded_total + 60'000, 1)},
                               {}, request(std::move(payments)), pools, false, tex_step(c.tex_index));
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error().message();
    const auto& steps = p.value().steps();
    ASSERT_EQ(steps.size(), 2u) << c.name;
    std::vector<std::uint32_t> first_indices;
    for (const auto& [i, pay] : steps[0].request) first_indices.push_back(i);
    // The TEX payment has left the first step, and the others keep the indices they had in the
    // request.
    EXPECT_EQ(first_indices, c.shielded) << c.name;
    ASSERT_EQ(steps[1].request.size(), 1u);
    // In the first case the TEX payment had index 1 in the request, so finding it at 0 shows that
    // the second step numbers its payments afresh.
    EXPECT_EQ(steps[1].request.begin()->first, 0u);
    EXPECT_EQ(steps[1].request.begin()->second.recipient, tex());
    EXPECT_EQ(steps[1].pool_by_payment.at(0), ValuePool::transparent());
    // The reference reads step 0, change entry 1. Entry 0 is the shielded change, so a wrong
    // position would point at a note instead of the ephemeral output.
    EXPECT_EQ(steps[1].inputs_from_prior_steps, (std::vector<StepOutput>{StepOutput::change(0, 1)}));
    EXPECT_EQ(steps[0].anchor_height, 117u);
    // The second step gets the same anchor height although it spends no notes.
    EXPECT_EQ(steps[1].anchor_height, 117u);
    EXPECT_FALSE(steps[1].shielded_inputs.has_value());
  }
}

TEST(ProposalAssembly, EphemeralOutputMustMatch) {
  struct Case {
    const char* name;
    std::vector<ChangeEntry> change;
  };
  // The change adds up to 57,000 in all three cases, so with the 3,000 fee it uses up the 60,000
  // note and the first step balances. That leaves the ephemeral output as the only thing to
  // refuse. In the second case one of the two outputs has the right value, but exactly one
  // ephemeral output is expected. In the third, 52,001 is refused because the amount must be
  // exact, not merely sufficient.
  const Case cases[] = {
      {"none", {ChangeEntry::shielded(ShieldedProtocol::Velmont, dribs(57'000))}},
      {"two", {ChangeEntry::ephemeral_transparent(dribs(52'000)), ChangeEntry::ephemeral_transparent(dribs(5000))}},
      {"one drib more", {ChangeEntry::ephemeral_transparent(dribs(52'001)), ChangeEntry::shielded(ShieldedProtocol::Velmont, dribs(4999))}},
  };
  for (const auto& c : cases) {
    auto p = assemble_proposal(balance(c.change, 3000), 120, 117, ConfirmationsPolicy{},
                               std::vector<SpendableNote>{note(ShieldedProtocol::Velmont, 60'000, 1)}, {},
                               request({{0, pay(tex(), 50'000)}}), {}, false, tex_step(0));
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_EQ(p.error().kind, K::EphemeralOutputMissing) << c.name;
  }
  // A step error is returned unchanged: the first step does not balance.
  auto p = assemble_proposal(balance({ChangeEntry::ephemeral_transparent(dribs(52'000))}, 3000), 120, 117,
                             ConfirmationsPolicy{}, std::vector<SpendableNote>{note(ShieldedProtocol::Velmont, 60'000, 1)},
                             {}, request({{0, pay(tex(), 50'000)}}), {}, false, tex_step(0));
  // The ephemeral output is right this time, but 52,000 and the 3,000 fee account for only 55,000
  // of the 60,000 note. The leftover 5,000 must show up as Unbalanced and not be reported as a
  // missing ephemeral output.
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind, K::Unbalanced);
}

}  // namespace assembly_test
