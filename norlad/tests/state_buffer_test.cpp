// The node's state buffer over a temporary regtest database: a caller waiting for a block's commit gets its
// answer although no other request comes after the block it waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/state_buffer.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"

namespace {

using namespace finalized_test;
namespace svc = norla_state::service;
using norla_state::Request;
using norla_state::Response;

// A block queued while the last checkpoint block is not on disk waits for the end of the checkpoint mode,
// which used to come only with a later block: a syncer whose lookahead was full of such blocks sent none.
TEST(BufferedState, ABlockQueuedBeforeTheLastCheckpointBlockIsOnDiskIsCommittedWithoutAnotherRequest) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto [s, r, w, c] = svc::StateService::init(config_in(dir), norla_chain::parameters::Network::default_regtest(),
                                              Height(2), 0);
  norlad::commands::BufferedState state(std::make_unique<svc::StateService>(std::move(s)), 500);
  for (std::uint32_t h = 0; h < 2; ++h) {
    auto done = state.call_and_wait(Request::CommitCheckpointVerifiedBlock{checkpoint(chain.blocks[h], h)});
    ASSERT_TRUE(done.ok()) << done.error().message();
  }

  const auto block = make_block(chain.blocks[2]->hash(), {coinbase(3, {out(1007, p2pkh(7))})});
  const auto hash = block->hash();
  auto waiter = std::async(std::launch::async, [&] {
    return state.call_and_wait(Request::CommitSemanticallyVerifiedBlock{checkpoint(block, 3).block});
  });
  // Queued, then the last checkpoint block goes to disk; nothing is asked afterwards.
  bool queued = false;
  for (int i = 0; i < 500 && !queued; ++i) {
    auto known = state.call_and_wait(Request::KnownBlock{hash});
    ASSERT_TRUE(known.ok());
    queued = known->get_if<Response::KnownBlock>()->location == norla_state::KnownBlock::Queue;
    if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(queued);
  auto last = state.call_and_wait(Request::CommitCheckpointVerifiedBlock{checkpoint(chain.blocks[2], 2)});
  ASSERT_TRUE(last.ok()) << last.error().message();

  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the block still waits for the end of the checkpoint mode";
  state.shut_down();  // answers a block still waiting, so the waiter ends either way
  (void)waiter.get();
}

}  // namespace
