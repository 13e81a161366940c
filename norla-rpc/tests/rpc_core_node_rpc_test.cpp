// The method handle's record rules and its synchronous methods.
#include <gtest/gtest.h>

#include "rpc_core_fixture.hpp"

using namespace rpc_core_test;
using norla_chain::parameters::Network;

namespace {

MethodTable table_of(NodeRpc rpc) { return register_rpc_methods(std::make_unique<NodeRpc>(std::move(rpc))); }

TEST(RpcCoreNodeRpc, TipMethodsAnswerNoBlocksUntilATipIsPublished) {
  const Network net = Network::default_regtest();
  TipChannel tip(net);
  auto parts = basic_parts(net);
  parts.latest_chain_tip = *tip.watcher;
  const MethodTable table = table_of(NodeRpc(std::move(parts)));

  for (const char* method : {"getblockcount", "getbestblockhash", "getbestblockheightandhash"}) {
    SCOPED_TRACE(method);
    const JsonValue r = call(table, method);
    const JsonValue* e = error_of(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->find("code")->sint, -1);
    EXPECT_EQ(e->find("message")->string, "No blocks in state");
    EXPECT_EQ(e->find("data"), nullptr);
  }

  tip.publish(0, 0xab);
  EXPECT_EQ(result_of(call(table, "getblockcount"))->uint, 0u);
  tip.publish(5, 0xcd);
  EXPECT_EQ(result_of(call(table, "getblockcount"))->uint, 5u);
  // Display order: the first stored byte is written last.
  EXPECT_EQ(result_of(call(table, "getbestblockhash"))->string, std::string(62, '0') + "cd");
  const JsonValue hh = *result_of(call(table, "getbestblockheightandhash"));
  EXPECT_EQ(hh.find("height")->uint, 5u);
  ASSERT_EQ(hh.find("hash")->array.size(), 32u);
  EXPECT_EQ(hh.find("hash")->array[0].uint, 0xcdu);
}

TEST(RpcCoreNodeRpc, HandleWithoutTipWatcherAnswersNoBlocks) {
  const MethodTable table = table_of(NodeRpc(basic_parts(Network::default_regtest())));
  EXPECT_EQ(error_of(call(table, "getblockcount"))->find("message")->string, "No blocks in state");
}

TEST(RpcCoreNodeRpc, StopIsRefusedOutsideRegtestAndProduction) {
  auto params = norla_chain::parameters::Network::default_testnet();
  for (const Network& net : {Network::mainnet(), params}) {
    const MethodTable table = table_of(NodeRpc(basic_parts(net)));
    const JsonValue r = call(table, "stop");
    const JsonValue* e = error_of(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->find("code")->sint, -32601);
    EXPECT_EQ(e->find("message")->string, "stop is only available on regtest networks");
  }
}

TEST(RpcCoreNodeRpc, FreshHandleHasTheLimitAndNoStartupFields) {
  const NodeRpc rpc(basic_parts(Network::mainnet()));
  EXPECT_EQ(rpc.address_index_result_limit(), 100000u);
  EXPECT_FALSE(rpc.end_of_support_height());
  EXPECT_FALSE(rpc.mempool_change_sender());
  EXPECT_FALSE(rpc.peer_height_watcher());
  EXPECT_FALSE(rpc.first_template_record()->tip);
}

TEST(RpcCoreNodeRpc, MethodsNotBuiltAnswerInternalError) {
  const ErrorObject e = method_not_built();
  EXPECT_EQ(e.code, -32603);
  EXPECT_EQ(e.message, "method not built");
  EXPECT_FALSE(e.data.has_value());
}

}  // namespace
