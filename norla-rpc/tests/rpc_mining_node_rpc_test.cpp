// The mining members of the method handle through the method table: parameter and body errors as clients
// see them, submitblock outcomes, generation refused or empty by network, and the handle's own mining
// parameters left untouched by generation.
#include <gtest/gtest.h>

#include "norla_rpc/methods/mining/precompute_spawn.hpp"
#include "norla_rpc/methods/mining/submit_block.hpp"
#include "platform/metrics.hpp"
#include "rpc_core_fixture.hpp"

namespace {

using namespace rpc_core_test;
using norla_chain::parameters::Network;

MethodTable table_of(NodeRpc rpc) { return register_rpc_methods(std::make_unique<NodeRpc>(std::move(rpc))); }

struct ErrorCase {
  const char* method;
  const char* params;
  std::int64_t code;
  std::string message;
};

void expect_errors(const MethodTable& table, const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    const JsonValue r = call(table, c.method, std::string(c.params));
    const JsonValue* e = error_of(r);
    ASSERT_NE(e, nullptr);
    const JsonValue* code = e->find("code");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->kind == JsonValue::Kind::Int ? code->sint : static_cast<std::int64_t>(code->uint), c.code);
    EXPECT_EQ(e->find("message")->string, c.message);
  }
}

TEST(RpcMiningNodeRpc, MainnetRefusesGenerationAndAnswersBodyErrors) {
  const MethodTable table = table_of(NodeRpc(basic_parts(Network::mainnet())));
  const std::string bad_hash = "zz" + std::string(62, '0');
  expect_errors(table, {
                           {"generate", "[1]", 0, "generate is only supported on networks where PoW is disabled"},
                           {"generate", "[0]", 0, "generate is only supported on networks where PoW is disabled"},
                           {"generatetoaddress", "[1, \"not an address\"]", 0,
                            "generatetoaddress is only supported on networks where PoW is disabled"},
                           {"invalidateblock", "[\"abc\"]", -8, "string was not hex: Odd number of digits"},
                           {"reconsiderblock", ("[\"" + bad_hash + "\"]").c_str(), -8,
                            "string was not hex: Invalid character 'z' at position 0"},
                           {"getblocksubsidy", "[2147483648]", -8, "heights must be less than or equal to Height::MAX"},
                       });
}

TEST(RpcMiningNodeRpc, SubmitBlockAnswersOutcomeWords) {
  const MethodTable table = table_of(NodeRpc(basic_parts(Network::default_regtest())));
  // Bytes that are no block: rejected, without reaching a router.
  const auto before = platform::metrics::counter_value(kSubmitBlockOutcomesMetric, {{"outcome", "rejected"}}).value_or(0);
  const JsonValue r = call(table, "submitblock", std::string("[\"00\"]"));
  ASSERT_NE(result_of(r), nullptr);
  EXPECT_EQ(result_of(r)->string, "rejected");
  EXPECT_EQ(platform::metrics::counter_value(kSubmitBlockOutcomesMetric, {{"outcome", "rejected"}}).value_or(0), before + 1);
  // The parameters object changes nothing.
  const JsonValue with_params = call(table, "submitblock", std::string("[\"00\", {\"workid\": \"x\"}]"));
  EXPECT_EQ(result_of(with_params)->string, "rejected");
  // Malformed hex never reaches the body: the parameter decoding refuses it with its data.
  for (const char* bad_hex : {"[\"0g\"]", "[\"000\"]", "[42]"}) {
    const auto rejected = platform::metrics::counter_value(kSubmitBlockOutcomesMetric, {{"outcome", "rejected"}}).value_or(0);
    const JsonValue bad = call(table, "submitblock", std::string(bad_hex));
    ASSERT_NE(error_of(bad), nullptr) << bad_hex;
    EXPECT_EQ(error_of(bad)->find("code")->sint, -32602);
    EXPECT_NE(error_of(bad)->find("data"), nullptr);
    EXPECT_EQ(platform::metrics::counter_value(kSubmitBlockOutcomesMetric, {{"outcome", "rejected"}}).value_or(0), rejected);
  }
}

TEST(RpcMiningNodeRpc, RegtestGenerationOfNothingAndWithoutMiner) {
  const MethodTable table = table_of(NodeRpc(basic_parts(Network::default_regtest())));
  const JsonValue none = call(table, "generate", std::string("[0]"));
  ASSERT_NE(result_of(none), nullptr);
  EXPECT_TRUE(result_of(none)->array.empty());

  // Without a miner setup the template request fails, and generate passes its error on.
  const JsonValue r = call(table, "generate", std::string("[1]"));
  const JsonValue* e = error_of(r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->find("code")->sint, -1);
  EXPECT_NE(e->find("message")->string.find("ErrorObject { code: ServerError("), std::string::npos) << e->find("message")->string;

  // An address of another network kind mines nothing.
  const JsonValue other = call(table, "generatetoaddress", std::string("[1, \"t1Hsc1LR8yKnbbe3twRp88p6vFfC5t7DLbs\"]"));
  ASSERT_NE(error_of(other), nullptr);
  EXPECT_EQ(error_of(other)->find("code")->sint, -1);
}

TEST(RpcMiningNodeRpc, PrecomputeTaskNeedsAMinerSetupAndTheChainServices) {
  // No miner setup and no state: nothing is spawned.
  EXPECT_EQ(spawn_block_template_precompute(NodeRpc(basic_parts(Network::default_regtest()))), nullptr);
  auto parts = basic_parts(Network::default_regtest());
  MinerSetup miner;
  miner.address.kind = norla_chain::transaction::MinerAddress::Kind::Transparent;
  parts.block_template_handler.miner_setup = miner;
  EXPECT_EQ(spawn_block_template_precompute(NodeRpc(std::move(parts))), nullptr);  // still no chain services
}

}  // namespace
