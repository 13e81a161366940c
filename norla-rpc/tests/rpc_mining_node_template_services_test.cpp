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

// The mempool change receiver and the one-second deadline are taken once per call: an addition that
// arrives between two turns of the call (while a template is built) still ends the next wait, once the
// call is a second old, instead of being lost to a fresh subscription that waits for another one.
TEST(RpcMiningNodeTemplateServices, OneMempoolSubscriptionAndDeadlinePerCall) {
  const Network net = Network::default_regtest();
  TipChannel tips(net);
  tips.publish(0, 1);
  auto parts = basic_parts(net);
  parts.latest_chain_tip = *tips.watcher;
  norla_rpc::node::mempool::ChangeSender changes;
  const NodeRpc rpc = NodeRpc(std::move(parts)).with_mempool_change_sender(changes);
  NodeTemplateServices services(rpc);
  const auto started = std::chrono::steady_clock::now();

  (void)services.full_transactions(true);  // the first turn subscribes
  norla_rpc::node::mempool::MempoolChange mined;
  mined.kind = norla_rpc::node::mempool::MempoolChange::Kind::Mined;
  changes.send(mined);  // other kinds do not end the wait
  changes.send(norla_rpc::node::mempool::MempoolChange{});  // an addition while the template is built
  services.mark_tip_seen();
  (void)services.full_transactions(true);  // the second turn keeps the subscription
  // The wait's own timer is far off: only the queued addition can end it.
  EXPECT_EQ(services.wait(60), norla_rpc::LongPollWake::MempoolAdditions);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
