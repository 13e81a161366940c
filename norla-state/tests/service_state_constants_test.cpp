// Taking the kept proposal chain for a mined block: only a chain whose tip the block can replace moves.
#include <gtest/gtest.h>

#include "norla_state/constants.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"

namespace {

using namespace statesvc_read;

TEST(StateConstants, RebindCandidateMovesOnlyWhenTheTipCanBeReplaced) {
  ReadFixture s(3);
  const auto& f = s.fixture.blocks;
  // Candidate: the chain the mined block extends (block 3). Kept: block 3, then the proposal at height 4.
  auto candidate = s.add_chain({f[3]});
  auto proposal = block_on(f[3]->hash(), 4, 70'000, 5);
  auto kept = s.add_chain({f[3], proposal});
  // The mined block: the proposal with another nonce.
  auto mined_block = std::make_shared<Block>(*proposal);
  auto header = std::make_shared<norla_chain::block::Header>(*proposal->header);
  header->nonce[5] ^= 0x5a;
  mined_block->header = header;
  const auto mined = s.contextual(mined_block, 4, *candidate);
  const auto unrelated = s.contextual(block_on(f[3]->hash(), 4, 1, 9), 4, *candidate);
  const auto sentinel = candidate;

  struct Case {
    const char* name;
    bool slot_full;
    const norla_state::ContextuallyVerifiedBlock* block;
    bool moved;
  };
  for (const auto& c : std::vector<Case>{{"empty slot", false, &mined, false},
                                         {"other transactions", true, &unrelated, false},
                                         {"same block, new proof of work", true, &mined, true}}) {
    nfs::RebindCandidateSlot slot;
    if (c.slot_full) slot.chain = kept;
    std::shared_ptr<const nfs::Chain> destination = sentinel;
    norla_state::take_rebind_candidate(slot, *c.block, *candidate, destination);
    if (c.moved) {
      EXPECT_EQ(destination, kept) << c.name;
      EXPECT_EQ(slot.chain, nullptr) << c.name;
    } else {
      EXPECT_EQ(destination, sentinel) << c.name;
      EXPECT_EQ(slot.chain, c.slot_full ? kept : nullptr) << c.name;
    }
  }
}

}  // namespace
