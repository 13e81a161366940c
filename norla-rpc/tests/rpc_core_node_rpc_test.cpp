// The method handle's record rules and its synchronous methods.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "norla_state_test_support/statesvc_read_support.hpp"
#include "norla_rpc/methods/mining/precompute_spawn.hpp"
#include "rpc_core_fixture.hpp"

using namespace rpc_core_test;
using norla_chain::parameters::Network;

namespace {

// Builds RPC handles over regtest, testnet, mainnet and brelm settings, registers them in a method
// table and checks the JSON replies or the handle's own accessors. Handles come by two routes:
// directly from basic_parts, or through NodeRpc::create with the inputs that Started assembles
// over a database. Tip replies are driven by publishing into a TipChannel whose watcher was handed
// over beforehand. The two stop tests share this process-wide counter, so they compare it with a
// value read just before the call instead of with zero.
std::atomic<int> interrupts{0};
// Replaces the default SIGINT action, which would end the test process. It touches nothing but the
// atomic counter, because little else is allowed inside a signal handler.
void count_interrupt(int) { interrupts.fetch_add(1); }

// The table takes ownership of the handle, so a test that still needs an accessor must use it
// before passing the handle here.
MethodTable table_of(NodeRpc rpc) { return register_rpc_methods(std::make_unique<NodeRpc>(std::move(rpc))); }

TEST(RpcCoreNodeRpc, TipMethodsAnswerNoBlocksUntilATipIsPublished) {
  const Network net = Network::default_regtest();
  TipChannel tip(net);
  auto parts = basic_parts(net);
  // The watcher goes in before the handle is built; later publishes on tip still reach the table
  // through it.
  parts.latest_chain_tip = *tip.watcher;
  const MethodTable table = table_of(NodeRpc(std::move(parts)));

  for (const char* method : {"getblockcount", "getbestblockhash", "getbestblockheightandhash"}) {
    SCOPED_TRACE(method);
    const JsonValue r = call(table, method);
    const JsonValue* e = error_of(r);
    ASSERT_NE(e, nullptr);
    // An empty chain is reported with code -1 and without a data member, the same way for the
    // three methods.
    EXPECT_EQ(e->find("code")->sint, -1);
    EXPECT_EQ(e->find("message")->string, "No blocks in state");
    EXPECT_EQ(e->find("data"), nullptr);
  }

  // Height 0 is a real tip: once genesis is published the count is 0, not the "No blocks in state"
  // error.
  tip.publish(0, 0xab);
  EXPECT_EQ(result_of(call(table, "getblockcount"))->uint, 0u);
  tip.publish(5, 0xcd);
  EXPECT_EQ(result_of(call(table, "getblockcount"))->uint, 5u);
  // Display order: the first stored byte is written last.
  EXPECT_EQ(result_of(call(table, "getbestblockhash"))->string, std::string(62, '0') + "cd");
  // Copied out of the reply, because the temporary returned by call ends with this statement.
  const JsonValue hh = *result_of(call(table, "getbestblockheightandhash"));
  EXPECT_EQ(hh.find("height")->uint, 5u);
  ASSERT_EQ(hh.find("hash")->array.size(), 32u);
  // This method gives the hash as 32 numbers in stored order, so 0xcd comes first here, while the
  // hex string above ends with it.
  EXPECT_EQ(hh.find("hash")->array[0].uint, 0xcdu);
}

TEST(RpcCoreNodeRpc, HandleWithoutTipWatcherAnswersNoBlocks) {
  // The parts are used as basic_parts returns them, with no watcher set; the answer matches that
  // of a watcher with nothing published.
  const MethodTable table = table_of(NodeRpc(basic_parts(Network::default_regtest())));
  EXPECT_EQ(error_of(call(table, "getblockcount"))->find("message")->string, "No blocks in state");
}

TEST(RpcCoreNodeRpc, StopIsRefusedOutsideRegtestAndProduction) {
  // Installed even though no signal is expected: if stop did raise one, the count would change and
  // the check below would fail, rather than the process ending. The previous handler is restored
  // at the end.
  const auto previous = std::signal(SIGINT, count_interrupt);
  const int before = interrupts.load();
  auto params = norla_chain::parameters::Network::default_testnet();
  for (const Network& net : {Network::mainnet(), params}) {
    const MethodTable table = table_of(NodeRpc(basic_parts(net)));
    const JsonValue r = call(table, "stop");
    const JsonValue* e = error_of(r);
    ASSERT_NE(e, nullptr);
    // -32601 is the JSON-RPC code for a method that is not found, so on these networks stop looks
    // absent to a client that goes by the code.
    EXPECT_EQ(e->find("code")->sint, -32601);
    EXPECT_EQ(e->find("message")->string, "stop is only available on regtest networks");
  }
  EXPECT_EQ(interrupts.load(), before);
  std::signal(SIGINT, previous);
}

TEST(RpcCoreNodeRpc, FreshHandleHasTheLimitAndNoStartupFields) {
  const NodeRpc rpc(basic_parts(Network::mainnet()));
  // A directly built handle already carries the 100000 limit; the start-up values checked next
  // stay empty until their with_ methods set them.
  EXPECT_EQ(rpc.address_index_result_limit(), 100000u);
  EXPECT_FALSE(rpc.end_of_support_height());
  EXPECT_FALSE(rpc.mempool_change_sender());
  EXPECT_FALSE(rpc.peer_height_watcher());
  EXPECT_TRUE(rpc.first_template_record());
}

TEST(RpcCoreNodeRpc, MethodsNotBuiltAnswerInternalError) {
  const ErrorObject e = method_not_built();
  EXPECT_EQ(e.code, -32603);
  EXPECT_EQ(e.message, "method not built");
  EXPECT_FALSE(e.data.has_value());
}

// A handle built the way the start command builds it, over a regtest database holding genesis.
struct Started {
  // Declared first and so destroyed last, after the tip channel and the sender below.
  statesvc_read::ReadFixture state{1};
  // Empty until inputs() runs. It holds the sending half of the watch channel whose receiving half
  // goes to the read state, so the sender lives as long as this struct or until the next inputs()
  // call replaces it.
  std::optional<norla_state::service::WatchSender<norla_state::service::non_finalized_state::NonFinalizedState>> nfs_sender;
  TipChannel tip{Network::default_regtest()};

  // A different net changes the network setting and the address book only; the non-finalized state
  // and the tip channel stay on regtest.
  NodeRpcInputs inputs(std::string build_version, Network net = Network::default_regtest()) {
    auto [s, r] = norla_state::service::watch_channel(
        norla_state::service::non_finalized_state::NonFinalizedState(Network::default_regtest()));
    nfs_sender.emplace(std::move(s));
    NodeRpcInputs in;
    in.network = std::move(net);
    in.build_version = std::move(build_version);
    in.user_agent = "/Norla:1.0.0/";
    in.read_state = norla_state::service::read::ReadStateService(state.db(), std::move(r));
    in.latest_chain_tip = *tip.watcher;
    // The network is read from in.network, since net was moved from a few lines above.
    in.address_book = norla_network::SharedAddressBook(std::make_unique<norla_network::AddressBook>(
        norla_network::PeerSocketAddr::v4(127, 0, 0, 1, 18344), in.network, 1));
    in.latest_warning = [] { return std::optional<norla_rpc::node::LatestWarning>(); };
    return in;
  }
};

TEST(RpcCoreConstruction, BuildVersionGetsItsLeadingV) {
  Started s;
  // The v is added only when the text is not empty and does not already start with one: "1.0.0"
  // becomes "v1.0.0", "v1.0.0" stays, and "" stays empty.
  for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
           {"1.0.0", "v1.0.0"}, {"v1.0.0", "v1.0.0"}, {"", ""}, {"2.0.0-rc.1+4", "v2.0.0-rc.1+4"}}) {
    SCOPED_TRACE(given);
    NodeRpcStart started = NodeRpc::create(s.inputs(given));
    EXPECT_EQ(started.rpc.build_version(), kept);
    EXPECT_EQ(started.rpc.user_agent(), "/Norla:1.0.0/");
    EXPECT_EQ(started.rpc.address_index_result_limit(), 100000u);
    EXPECT_FALSE(started.rpc.end_of_support_height());
    EXPECT_FALSE(started.rpc.mempool_change_sender());
    EXPECT_FALSE(started.rpc.peer_height_watcher());
    EXPECT_TRUE(started.queue_task.joinable());
    EXPECT_TRUE(started.rpc.queue_sender().is_connected());
    // No miner address configured: the handler keeps the setup error, and no precompute task starts.
    EXPECT_FALSE(started.rpc.block_template_handler().has_mining_parameters());
    EXPECT_EQ(started.rpc.block_template_handler().miner_setup_error, "Missing miner address");
    norla_rpc::node::mempool::ChangeSender changes;
    // Without mining parameters the call returns null, so a caller has to test the result before
    // using it.
    EXPECT_EQ(start_block_template_precompute(started.rpc, changes), nullptr);
  }
}

TEST(RpcCoreConstruction, ChainInformationOverTheStartedHandle) {
  Started s;
  NodeRpcStart started = NodeRpc::create(s.inputs("1.2.3"));
  const MethodTable table = table_of(std::move(started.rpc));
  const JsonValue r = call(table, "getblockchaininfo");
  const JsonValue* info = result_of(r);
  // The streamed text is evaluated only on failure, and it checks error_of for null first, so a
  // reply with neither member still reports cleanly.
  ASSERT_NE(info, nullptr) << (error_of(r) ? error_of(r)->find("message")->string : "");
  // Nothing was published on s.tip, so height 0 and the genesis hash here come from the database
  // and not from the tip channel.
  EXPECT_EQ(info->find("blocks")->uint, 0u);
  EXPECT_EQ(info->find("chain")->string, "test");
  EXPECT_EQ(info->find("bestblockhash")->string, platform::hex_encode_reversed(Network::default_regtest().genesis_hash()));
  EXPECT_EQ(info->find("verificationprogress")->real, 1.0);
  const JsonValue gi = call(table, "getinfo");
  ASSERT_NE(result_of(gi), nullptr);
  // The version is packed as major * 1000000 + minor * 10000 + patch * 100: 1.2.3 gives 1000000 +
  // 20000 + 300 = 1020300.
  EXPECT_EQ(result_of(gi)->find("version")->uint, 1020300u);
  EXPECT_EQ(result_of(gi)->find("build")->string, "v1.2.3");
  const JsonValue d = call(table, "getdifficulty");
  ASSERT_NE(result_of(d), nullptr);
  EXPECT_GT(result_of(d)->real, 0.0);
}

TEST(RpcCoreConstruction, PeerHeightWatcherIsKeptOnlyOnTheProductionNetwork) {
  norla_network::WatchSender<PeerReportedHeights> heights{PeerReportedHeights{}};
  for (const auto& [net, kept] : std::vector<std::pair<Network, bool>>{
           {Network::mainnet(), false}, {Network::default_regtest(), false}, {Network::default_testnet(), false},
           {Network::brelm(), true}}) {
    // On the other three networks the setter accepts the watcher and drops it, so callers can pass
    // one without checking the network.
    NodeRpc rpc = NodeRpc(basic_parts(net)).with_peer_height_watcher(heights.subscribe());
    EXPECT_EQ(rpc.peer_height_watcher().has_value(), kept);
    // Setting it a second time on the moved handle must give the same outcome, whether a watcher
    // was already kept or not.
    const NodeRpc again = std::move(rpc).with_peer_height_watcher(heights.subscribe());
    EXPECT_EQ(again.peer_height_watcher().has_value(), kept);
  }
  norla_rpc::node::mempool::ChangeSender changes;
  // These two setters keep their values on mainnet, unlike the peer height watcher.
  NodeRpc rpc = NodeRpc(basic_parts(Network::mainnet())).with_mempool_change_sender(changes).with_end_of_support_height(
      norla_chain::block::Height(3'000'000));
  EXPECT_TRUE(rpc.mempool_change_sender());
  EXPECT_EQ(rpc.end_of_support_height()->value, 3'000'000u);
  // Copies share the first-template record.
  const NodeRpc copy = rpc;
  EXPECT_EQ(copy.first_template_record(), rpc.first_template_record());
}

TEST(RpcCoreNodeRpc, StopRaisesAnInterruptOnRegtestAndProduction) {
  const auto previous = std::signal(SIGINT, count_interrupt);
  for (const Network& net : {Network::default_regtest(), Network::brelm()}) {
    const int before = interrupts.load();
    const MethodTable table = table_of(NodeRpc(basic_parts(net)));
    EXPECT_EQ(result_of(call(table, "stop"))->string, "Norla server stopping");
    // The counter is read as soon as the call returns, so the signal has to be handled before the
    // reply is handed back.
    EXPECT_EQ(interrupts.load(), before + 1);
  }
  std::signal(SIGINT, previous);
}

}  // namespace
