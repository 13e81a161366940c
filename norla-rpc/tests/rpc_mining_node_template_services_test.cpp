// The long-poll events of one getblocktemplate call over the node's own tip channel.
#include <gtest/gtest.h>

#include "methods/mining/node_template_services.hpp"
#include "rpc_core_fixture.hpp"

namespace {

using namespace rpc_core_test;
using norla_chain::parameters::Network;
using norla_rpc::mining_detail::NodeTemplateServices;

// A tip change counts until the call marks the tip seen again (it then reads the new tip), and never after:
// a change left standing would end every later wait of the same call at once, so the call would answer on
// the same tip once its clock-dependent long-poll identifier moved.
TEST(RpcMiningNodeTemplateServices, TipChangeCountsOnlyUntilTheNextMark) {
  const Network net = Network::default_regtest();
  TipChannel tips(net);
  tips.publish(0, 1);
  auto parts = basic_parts(net);
  parts.latest_chain_tip = *tips.watcher;
  const NodeRpc rpc(std::move(parts));
  NodeTemplateServices services(rpc);

  services.mark_tip_seen();
  EXPECT_FALSE(services.tip_changed());
  tips.publish(1, 2);
  EXPECT_TRUE(services.tip_changed());
  EXPECT_TRUE(services.tip_changed());  // still, until the mark
  services.mark_tip_seen();
  EXPECT_FALSE(services.tip_changed());

  // The long-poll wait ends on the next change at once, and reports it as such.
  tips.publish(2, 3);
  EXPECT_EQ(norla_rpc::template_long_poll_wait(services, std::chrono::steady_clock::now() + std::chrono::hours(1),
                                               std::nullopt),
            norla_rpc::LongPollWake::TipChanged);
}

}  // namespace
