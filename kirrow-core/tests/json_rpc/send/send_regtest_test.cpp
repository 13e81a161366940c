// The send path against a real regtest `norlad` (free loopback ports, temporary state): the node mines
// coinbase outputs to the wallet's transparent address, the wallet shields one into its Tesmara receiver
// and the node accepts the transaction through the wallet's node client, mines it with `generate` and
// shows it; the shielded-change send from transparent funds follows the same way.
#include <gtest/gtest.h>

#include "kirrow_chain/validator_rpc.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norlad_process.hpp"
#include "send_fixture.hpp"

namespace kirrow_core::json_rpc::send::testing {
namespace {

using namespace norlad_process;

struct MinerNode {
  RunPlace place;
  std::unique_ptr<Process> process;
  explicit MinerNode(const std::string& miner_address) {
    Env env = place.overrides();
    env.push_back({"NORLA_MINING__MINER_ADDRESS", miner_address});
    process = std::make_unique<Process>(std::vector<std::string>{"-c", (kConfigDir / "regtest.toml").string(), "start"},
                                        child_environment(place.dir.path, env));
    if (!process->wait_for(kStarted, kStartTimeout)) throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  ~MinerNode() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    }
  }
  std::filesystem::path cookie() const { return place.cookie_dir() / ".cookie"; }
  JsonValue call(const std::string& method, const std::string& params) const {
    const std::string answer = rpc_call(place.rpc_port, cookie(), method, params);
    const auto body = answer.find("\r\n\r\n");
    if (answer.find("HTTP/1.1 200") == std::string::npos || body == std::string::npos)
      throw std::runtime_error(method + " failed: " + answer);
    auto parsed = platform::json::parse_json(std::string_view(answer).substr(body + 4));
    if (!parsed.ok()) throw std::runtime_error(method + ": " + answer);
    if (const auto* e = parsed->find("error"); e && !e->is_null()) throw std::runtime_error(method + ": " + answer);
    return *parsed->find("result");
  }
  kirrow_chain::ValidatorRpcClient client() const {
    return kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt,
                                                    std::nullopt, cookie());
  }
};

// The coinbase output of the block at `height` that pays `script`: (txid, index, value).
std::tuple<std::array<std::uint8_t, 32>, std::uint32_t, std::uint64_t> coinbase_paying(
    const MinerNode& node, std::uint32_t height, const std::vector<std::uint8_t>& script) {
  const auto hex = node.call("getblock", "[\"" + std::to_string(height) + "\",0]");
  auto bytes = platform::hex_decode(hex.string);
  if (!bytes.ok()) throw std::runtime_error("getblock is not hex");
  auto block = norla_chain::block::block_from_bytes(*bytes);
  if (!block.ok()) throw std::runtime_error("the block does not parse");
  const auto coinbase = block.value().transactions.front();
  const auto& outs = coinbase->data().transparent_bundle->vout;
  for (std::uint32_t i = 0; i < outs.size(); ++i)
    if (outs[i].script_pubkey == script)
      return {coinbase->hash().bytes, i, outs[i].value};
  throw std::runtime_error("the coinbase does not pay the wallet");
}

std::string opid_of(const std::string& answer, const std::string& prefix) {
  const auto at = answer.find(prefix);
  if (at == std::string::npos) return {};
  return answer.substr(at + prefix.size(), 41);
}

TEST(SendRegtest, ShieldCoinbaseAndSendManyAreAcceptedMinedAndShownByTheNode) {
  SendWallet w(10, /*funded=*/false);
  MinerNode node(w.taddr());
  node.call("generate", "[110]");
  const auto script = dravo_transparent::transparent_address_script_bytes(w.transparent).bytes;
  const auto [txid, index, value] = coinbase_paying(node, 2, script);
  w.set_tip(110);
  w.receive(txid, index, 2, 0, value, 110);
  w.checkpoint_empty_trees(100);
  const auto client = std::make_shared<kirrow_chain::ValidatorRpcClient>(node.client());
  w.mutable_state->broadcast.send = [client](const dravo_primitives::Transaction& tx)
      -> platform::Result<platform::Unit, std::string> {
    auto sent = client->broadcast_transaction(tx.data(), false);
    if (!sent.ok()) return platform::err(sent.error().message());
    return platform::Unit{};
  };

  const std::string answer =
      text_of(w.call("z_shieldcoinbase", "[\"" + w.taddr() + "\",\"" + w.own_tesmara() + "\",null,null,\"00ff\"]"));
  const std::string opid = opid_of(answer, "\"opid\":\"");
  ASSERT_FALSE(opid.empty()) << answer;
  const std::string status = w.finished(opid);
  ASSERT_NE(status.find("\"status\":\"success\""), std::string::npos) << status;
  const auto at = status.find("\"txid\":\"");
  ASSERT_NE(at, std::string::npos) << status;
  const std::string mined = status.substr(at + 8, 64);

  const auto pool = node.call("getrawmempool", "[]");
  ASSERT_EQ(pool.array.size(), 1u);
  EXPECT_EQ(pool.array[0].string, mined);
  node.call("generate", "[1]");
  const auto shown = node.call("getrawtransaction", "[\"" + mined + "\",1]");
  const auto* height = shown.find("height");
  ASSERT_NE(height, nullptr);
  EXPECT_EQ(height->uint, 111u);
  EXPECT_TRUE(node.call("getrawmempool", "[]").array.empty());

  // z_sendmany of another mature coinbase output to the Tesmara receiver, with a memo and shielded change.
  const auto [txid2, index2, value2] = coinbase_paying(node, 3, script);
  w.set_tip(111);
  w.receive(txid2, index2, 3, 0, value2, 111);
  const std::string sent = text_of(w.call(
      "z_sendmany", "[\"" + w.taddr() + "\",[{\"address\":\"" + w.own_tesmara() +
                        "\",\"amount\":1.5,\"memo\":\"746869732069732061206d656d6f\"}],1,null,\"AllowRevealedSenders\"]"));
  ASSERT_EQ(sent.substr(0, 6), "\"opid-") << sent;
  const std::string status2 = w.finished(sent.substr(1, 41));
  ASSERT_NE(status2.find("\"status\":\"success\""), std::string::npos) << status2;
  const auto at2 = status2.find("\"txid\":\"");
  ASSERT_NE(at2, std::string::npos) << status2;
  const std::string mined2 = status2.substr(at2 + 8, 64);
  const auto pool2 = node.call("getrawmempool", "[]");
  ASSERT_EQ(pool2.array.size(), 1u);
  EXPECT_EQ(pool2.array[0].string, mined2);
  node.call("generate", "[1]");
  const auto shown2 = node.call("getrawtransaction", "[\"" + mined2 + "\",1]");
  ASSERT_NE(shown2.find("height"), nullptr);
  EXPECT_EQ(shown2.find("height")->uint, 112u);
}

}  // namespace
}  // namespace kirrow_core::json_rpc::send::testing
