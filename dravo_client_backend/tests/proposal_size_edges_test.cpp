// The size estimate at its floor and at the block size limit itself.
#include <gtest/gtest.h>

#include "dravo_client_backend/proposal.hpp"
#include "fixtures.hpp"

namespace proposal_size_edges_test {

using namespace dravo_client_backend;
using namespace dcb_test;

TEST(ProposalSizeEdges, FloorAndExactLimit) {
  // Nothing transparent, nothing shielded: the base and both action-pool parts of two actions.
  auto bare = ProposalStep::build({}, {}, {}, {}, std::nullopt, std::nullopt, {},
                                  TransferBalance::create({}, dribs(0)).value(), false, false);
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  EXPECT_EQ(Proposal::with_steps({}, 100, {bare.value()}).value().estimated_step_size(0), 18'326u);

  // One input of a known size and one P2PKH payment: 50 + size + 34 + 18,294 bytes.
  for (const auto& [size, fits] : {std::pair{std::size_t{1'981'622}, true}, std::pair{std::size_t{1'981'623}, false}}) {
    auto input = utxo(12'000, 1);
    input.serialized_size = size;
    auto step = ProposalStep::build({}, {{0, pay(p2pkh(), 10'000)}}, {{0, ValuePool::transparent()}}, {input},
                                    std::nullopt, std::nullopt, {}, TransferBalance::create({}, dribs(2000)).value(),
                                    false, false);
    ASSERT_TRUE(step.ok()) << step.error().message();
    const auto proposal = Proposal::with_steps({}, 100, {step.value()}).value();
    EXPECT_EQ(proposal.estimated_step_size(0), fits ? 2'000'000u : 2'000'001u);
    auto check = proposal.check_block_size_limit();
    EXPECT_EQ(check.ok(), fits);
    if (!fits) {
      EXPECT_EQ(check.error().size_fields[0], 2'000'001u);
    }
  }
}

}  // namespace proposal_size_edges_test
