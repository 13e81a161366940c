// The chain methods of the method handle, called through the registered table over a real read state,
// a tip channel and a scripted mempool.
#include "rpc_chain_fixture.hpp"
#include "rpc_core_fixture.hpp"

namespace {

using namespace rpc_chain_test;
using norla_rpc::JsonValue;

// The mempool as the handle holds it, answering from a function.
class ScriptedMempool final : public norla_rpc::MempoolService {
 public:
  // Must be set before the first call, since an empty function throws; the handle below does so in
  // its constructor.
  std::function<platform::Result<mp::MempoolResponse, mp::MempoolServiceError>(mp::MempoolRequest)> answer;
  platform::Result<mp::MempoolResponse, mp::MempoolServiceError> call(mp::MempoolRequest r) override { return answer(std::move(r)); }
};

// Builds the method table over the fixture's read state and drives it with JSON parameters. The
// fixture is declared first because the tip channel is initialized from its network, and members
// are built in declaration order.
struct Handle {
  ChainFixture f;
  rpc_core_test::TipChannel tips{*f.net};
  std::shared_ptr<ScriptedMempool> mempool = std::make_shared<ScriptedMempool>();
  norla_rpc::MethodTable table;

  Handle() {
    // The fixture has already added its chains by this point, so the channel starts out with
    // blocks 3 and 4. The sender is moved into a member so that it lives as long as the table
    // reading from the receiver.
    auto [sender, receiver] = norla_state::service::watch_channel(f.non_finalized);
    sender_.emplace(std::move(sender));
    auto parts = rpc_core_test::basic_parts(*f.net);
    parts.read_state.emplace(f.db(), std::move(receiver));
    parts.latest_chain_tip = *tips.watcher;
    parts.mempool = mempool;
    // An empty mempool.
    mempool->answer = [](mp::MempoolRequest r) -> platform::Result<mp::MempoolResponse, mp::MempoolServiceError> {
      // The listing of ids needs its own response type. The empty list returned for other requests
      // makes a transaction lookup miss in the mempool and go on to the state.
      if (std::holds_alternative<mp::request::TransactionIds>(r)) return mp::MempoolResponse{mp::response::TransactionIds{}};
      return mp::MempoolResponse{mp::response::TransactionList{}};
    };
    table = norla_rpc::register_rpc_methods(std::make_unique<norla_rpc::NodeRpc>(std::move(parts)));
  }

  JsonValue call(std::string method, std::string params) {
    return rpc_core_test::call(table, std::move(method), std::move(params));
  }

 private:
  std::optional<norla_state::service::WatchSender<nfs::NonFinalizedState>> sender_;
};

}  // namespace

// Starts without a published tip on purpose: a negative height counts back from the tip, so the
// first call must fail before the tip is published further down.
TEST(RpcChainNodeRpc, MethodsAnswerThroughTheTable) {
  Handle h;
  // No tip published yet: the tip-relative methods have nothing to count from.
  auto r = h.call("getblockhash", "[-1]");
  ASSERT_NE(rpc_core_test::error_of(r), nullptr);
  EXPECT_EQ(rpc_core_test::error_of(r)->find("code")->sint, -1);
  EXPECT_EQ(rpc_core_test::error_of(r)->find("message")->string, "No blocks in state");

  h.tips.publish(4, 0x44);
  r = h.call("getblockhash", "[0]");
  ASSERT_NE(rpc_core_test::result_of(r), nullptr);
  EXPECT_EQ(rpc_core_test::result_of(r)->string, h.f.fixture.blocks[0]->hash().to_string());

  // Block 1 is named by its height written as a string, and it holds a single transaction.
  r = h.call("getblock", R"(["1", 2])");
  ASSERT_NE(rpc_core_test::result_of(r), nullptr);
  EXPECT_EQ(rpc_core_test::result_of(r)->find("hash")->string, h.f.fixture.blocks[1]->hash().to_string());
  EXPECT_EQ(rpc_core_test::result_of(r)->find("tx")->array.size(), 1u);

  // With the verbose flag false the header comes back as one string, not as an object with fields.
  r = h.call("getblockheader", R"([")" + h.f.b4->hash().to_string() + R"(", false])");
  ASSERT_NE(rpc_core_test::result_of(r), nullptr);
  EXPECT_EQ(rpc_core_test::result_of(r)->kind, JsonValue::Kind::String);

  r = h.call("getrawmempool", "[]");
  ASSERT_NE(rpc_core_test::result_of(r), nullptr);
  EXPECT_TRUE(rpc_core_test::result_of(r)->array.empty());

  // The output was created in block 4, the best tip, so it has 4 - 4 + 1 = 1 confirmation. The
  // false leaves the mempool out, which matters because the scripted mempool has no output status
  // to give.
  r = h.call("gettxout", R"([")" + h.f.spend_a.to_hex() + R"(", 0, false])");
  ASSERT_NE(rpc_core_test::result_of(r), nullptr);
  EXPECT_EQ(rpc_core_test::result_of(r)->find("confirmations")->uint, 1u);
  EXPECT_EQ(rpc_core_test::result_of(r)->find("scriptPubKey")->find("asm")->string.rfind("OP_DUP", 0), 0u);

  r = h.call("getrawtransaction", R"([")" + h.f.a_hash.to_hex() + R"(", 1])");
  ASSERT_NE(rpc_core_test::result_of(r), nullptr);
  EXPECT_TRUE(rpc_core_test::result_of(r)->find("in_active_chain")->boolean);

  // Malformed outside input: an error object, never a crash; the legacy fee flag changes nothing.
  for (const char* params : {R"(["0g"])", R"(["0g", true])", R"(["0g", false])", R"(["0g", null])"}) {
    // The second parameter is tried absent, true, false and null, and the outcome must be the same
    // each time: the hex decoder stops at the 'g', counted from 0.
    r = h.call("sendrawtransaction", params);
    ASSERT_NE(rpc_core_test::error_of(r), nullptr) << params;
    EXPECT_EQ(rpc_core_test::error_of(r)->find("code")->sint, -22) << params;
    EXPECT_EQ(rpc_core_test::error_of(r)->find("message")->string, "Invalid character 'g' at position 1") << params;
  }
  // The number has 20 digits and is larger than a 64-bit integer can hold, so it must be refused
  // as a parameter error and not wrap round to some valid height.
  r = h.call("getblock", R"(["99999999999999999999", 1])");
  ASSERT_NE(rpc_core_test::error_of(r), nullptr);
  EXPECT_EQ(rpc_core_test::error_of(r)->find("code")->sint, -8);
}
