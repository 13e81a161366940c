// Tree states at heights of a pinned view over a state written by norla-state: what an absent tree means
// at final and non-final heights and before and after a pool's activation, and the RPC wrapper's texts.
#include <gtest/gtest.h>

#include "kirrow_chain/chain_view_request.hpp"
#include "kirrow_chain/subtree_roots.hpp"
#include "kirrow_chain/tree_state.hpp"
#include "state_fixture.hpp"

namespace tree_state_test {

using namespace chain_fixture;
using kirrow_chain::ChainError;
using kirrow_chain::ChainView;

// The tests share one node of genesis plus 1001 finalized blocks, built once for the suite. They
// only read it and pin their own views. A test that pushed blocks here would move the tip that
// later tests rely on: the floor of 1 and the first absent height 1002 both follow from a tip at
// 1001.
class TreeStates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { node_ = new NodeState(1001); }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  static NodeState* node_;
};
NodeState* TreeStates::node_ = nullptr;

// With the tip at 1001 the finality floor is 1, exactly the height asked for. A pool without notes
// must still yield a state, with the block's height and hash filled in and only the frontiers
// empty.
TEST_F(TreeStates, FinalHeightBeforeActivationGivesEmptyFrontiers) {
  auto view = ChainView::pin(node_->backend()).value();
  ASSERT_EQ(view.finality_floor(), 1u);
  // The baseline is read after pinning and checking the floor, so the difference below counts only
  // what tree_state_at sends.
  const std::size_t before = view.requests_sent();
  auto state = view.tree_state_at(1);
  ASSERT_TRUE(state.ok()) << state.error().message();
  ASSERT_TRUE(state.value().has_value());
  EXPECT_EQ(state.value()->height, 1u);
  EXPECT_EQ(state.value()->block_hash, h32(node_->finalized_hash(1)));
  EXPECT_FALSE(state.value()->velmont.value().has_value());  // no Velmont note was ever committed
  EXPECT_FALSE(state.value()->tesmara.value().has_value());
  EXPECT_FALSE(state.value()->harvenel.value().has_value());
  // One hash request, then one tree request per pool.
  EXPECT_EQ(view.requests_sent() - before, 4u);
}

TEST_F(TreeStates, AboveTheTipIsNoneWithoutARequest) {
  auto view = ChainView::pin(node_->backend()).value();
  const std::size_t before = view.requests_sent();
  // 1002 is the first height past the pinned tip. The result is a success holding no value, which
  // the RPC wrapper below turns into an error that names the height.
  auto state = view.tree_state_at(1002);
  ASSERT_TRUE(state.ok());
  EXPECT_FALSE(state.value().has_value());
  EXPECT_EQ(view.requests_sent(), before);
  auto rpc = kirrow_chain::tree_state_at_height(view, 1002);
  ASSERT_FALSE(rpc.ok());
  EXPECT_EQ(rpc.error().code, -32603);
  EXPECT_EQ(rpc.error().message, "No treestate available at height 1002");
}

TEST_F(TreeStates, SubtreeRequestsGoThroughTheViewAndConvert) {
  auto view = ChainView::pin(node_->backend()).value();
  auto r = kirrow_chain::request(view, norla_state::ReadRequest::TesmaraSubtrees{0, std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto* subtrees = r.value().get_if<norla_state::ReadResponse::TesmaraSubtrees>();
  // get_if gives null when the response holds another alternative, so this must stop the test
  // before the pointer is used. The pointer refers into r, which has to outlive it.
  ASSERT_NE(subtrees, nullptr);
  // No note was ever committed here: no completed subtree, an empty list.
  auto roots = kirrow_chain::tesmara_subtree_roots(subtrees->subtrees);
  ASSERT_TRUE(roots.ok());
  EXPECT_TRUE(roots.value().empty());
}

TEST(TreeStatesNonFinal, BlockGoneFromTheBestChainExpiresTheViewAtTheFirstPool) {
  NodeState node(2);
  const auto a = node.extend(node.finalized_hash(2), 3, 1);  // 3..5
  // The view must be pinned while branch A is still the best chain. Pinned after branch B, it
  // would see B's block at height 4 and nothing would expire.
  auto view = ChainView::pin(node.backend()).value();
  ASSERT_TRUE(view.block_hash_at(4).ok());  // cached along branch A
  auto ok = view.tree_state_at(4);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // Branch B also forks at 2 but reaches 7 against A's 5, so A's block 4 leaves the best chain.
  // The view still holds that block's hash, and the first tree request, Velmont's, finds nothing
  // for it.
  node.extend(node.finalized_hash(2), 5, 2);  // branch B overtakes
  auto gone = view.tree_state_at(4);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, ChainError::Kind::ViewExpired);
  EXPECT_EQ(gone.error().source, "pinned Velmont treestate reorged away");
  auto rpc = kirrow_chain::tree_state_at_height(view, 4);
  ASSERT_FALSE(rpc.ok());
  EXPECT_EQ(rpc.error().code, -32603);
  EXPECT_EQ(rpc.error().message,
            "Failed to get treestate at height 4: chain view expired: pinned Velmont treestate reorged away");
}

TEST(TreeStateMissing, FinalHeightsRefuseAnEmptyFrontierAndNonFinalOnesExpireTheView) {
  using kirrow_chain::TreePool;
  struct Case {
    bool finalized;
    TreePool pool;
    std::uint32_t height;
    ChainError::Kind kind;
    const char* text;
  };
  // The finalized flag decides the kind: a final block cannot be reorganised away, so a missing
  // tree there is a source failure, while a non-final one may simply have been replaced. The
  // function gets no network, so it cannot check activation itself; even height 0 is reported as
  // at or after it.
  const Case cases[] = {
      {true, TreePool::Harvenel, 1000, ChainError::Kind::SourceUnavailable,
       "norla reported no Harvenel treestate at finalized height 1000, at or after that pool's activation; refusing "
       "to substitute an empty frontier"},
      {true, TreePool::Tesmara, 0, ChainError::Kind::SourceUnavailable,
       "norla reported no Tesmara treestate at finalized height 0, at or after that pool's activation; refusing to "
       "substitute an empty frontier"},
      {false, TreePool::Velmont, 7, ChainError::Kind::ViewExpired, "pinned Velmont treestate reorged away"},
      {false, TreePool::Harvenel, 7, ChainError::Kind::ViewExpired, "pinned Harvenel treestate reorged away"},
  };
  for (const auto& c : cases) {
    const ChainError e = kirrow_chain::tree_state_missing_error(c.finalized, c.pool, c.height);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.source, c.text);
  }
  // Harvenel active from 1 on this regtest network, never on one without its upgrade.
  dravo_protocol::WalletNetwork::RegtestHeights heights{};
  // Entries left at their default mean the upgrade never activates, as the last check shows: with
  // none set, Harvenel is still inactive at height 1000. With 1 set here, height 0 is before
  // activation and 1000 after it.
  heights[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6_3)] = 1;
  const auto active = dravo_protocol::WalletNetwork::regtest(heights);
  EXPECT_TRUE(kirrow_chain::pool_inactive_at(active, TreePool::Harvenel, 0));
  EXPECT_FALSE(kirrow_chain::pool_inactive_at(active, TreePool::Harvenel, 1000));
  EXPECT_TRUE(kirrow_chain::pool_inactive_at(dravo_protocol::WalletNetwork::regtest({}), TreePool::Harvenel, 1000));
}

}  // namespace tree_state_test
