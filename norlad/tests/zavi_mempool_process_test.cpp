// zAVI service publications handed to a running `norlad`. On the production network a Bitcoin header batch
// that extends the zAVI state's header chain enters the mempool; a second batch beside it, a batch whose
// header fails its proof of work and a deposit proof that proves nothing are refused, each with its reason.
// A block mined from one node's template carries its batch to a second node, whose own pending batch then
// no longer applies and leaves its mempool. Regtest has no zAVI: there the same batch is an ordinary
// transaction whose data output is too large.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "equihash/solver.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_chain_test_support/test_keys.hpp"
#include "platform/sha256.hpp"
#include "node_process_support.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "signed_spend.hpp"
#include "zavi_carriers.hpp"

namespace {

using namespace norlad_process;
using namespace zavi_carriers;

// The JSON-RPC error message of an answer; empty when the call succeeded or no answer came.
std::string error_message(const std::string& answer) {
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return {};
  auto parsed = platform::json::parse_json(std::string_view(answer).substr(body + 4));
  if (!parsed.ok()) return {};
  const auto* e = parsed->find("error");
  if (!e || e->is_null() || !e->find("message")) return {};
  return e->find("message")->string;
}

std::string send(const RunPlace& place, const tx::SharedTransaction& t) {
  return rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "sendrawtransaction",
                  "[\"" + norlad_test::hex_of(*t) + "\"]");
}

bool in_mempool(const RunPlace& place, const tx::SharedTransaction& t) {
  for (const auto& id : rpc_result(place, "getrawmempool").array)
    if (id.string == t->hash().to_hex()) return true;
  return false;
}

TEST(ZaviMempoolProcess, TheProductionMempoolTakesOneValidHeaderBatchAndRefusesBadProofs) {
  RunPlace place;
  // Without peers the production node runs its mempool from the genesis block on.
  Process node({"-c", (kConfigDir / "brelm.toml").string(), "start"},
               child_environment(place.dir.path(), place.overrides()));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();

  // Refused before anything could conflict with them: the state's own checks of the next block.
  const struct {
    const char* name;
    tx::SharedTransaction t;
    const char* reason;
  } bad[] = {
      {"header failing its work", carrier(header_batch(true), 20), "invalid service Bitcoin header chain"},
      {"deposit proving nothing", carrier(deposit_message(), 20), "invalid private Bitcoin deposit proof"},
  };
  for (const auto& b : bad) {
    const std::string answer = send(place, b.t);
    EXPECT_NE(error_message(answer).find(b.reason), std::string::npos) << b.name << ": " << answer;
    EXPECT_FALSE(in_mempool(place, b.t)) << b.name;
  }

  const auto batch = carrier(header_batch(), 20);
  const std::string taken = send(place, batch);
  EXPECT_EQ(error_message(taken), "") << taken;
  EXPECT_TRUE(in_mempool(place, batch)) << taken << node.output();

  // A second batch of the same headers would publish them twice.
  const auto second = carrier(header_batch(), 21);
  const std::string refused = send(place, second);
  EXPECT_NE(error_message(refused).find("another transaction in the mempool has already spent some of its inputs"),
            std::string::npos)
      << refused;
  EXPECT_FALSE(in_mempool(place, second));
  EXPECT_TRUE(in_mempool(place, batch));
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
}

// The block of a production template with its proof of work solved.
Bytes solved_block(const platform::json::JsonValue& t) {
  Bytes header = node_process_support::template_header(t);
  std::uint64_t counter = 0;
  std::array<std::uint8_t, 32> nonce{};
  for (bool found = false; !found;) {
    for (const auto& solution : equihash::solve_pow(std::span<const std::uint8_t>(header).first(108), counter, nonce)) {
      std::memcpy(header.data() + 108, nonce.data(), 32);
      std::memcpy(header.data() + 143, solution.data(), solution.size());
      if (node_process_support::meets_template_target(header, t)) {
        found = true;
        break;
      }
    }
  }
  return node_process_support::block_of_header(header, t);
}

TEST(ZaviMempoolProcess, AMinedHeaderBatchClearsAnotherNodesPendingBatch) {
  const norla_chain_test_support::TestKeys keys{0x7A};
  namespace tp = norla_chain::transparent;
  // The production network's transparent addresses are of the test-network kind.
  const std::string miner_address =
      tp::TransparentAddress{tp::TransparentAddress::Kind::PayToPublicKeyHash,
                             norla_chain::parameters::NetworkKind::Testnet, keys.key_hash(1)}
          .to_string();
  RunPlace miner_place, follower_place;
  Env miner_env = miner_place.overrides();
  miner_env.push_back({"NORLA_MINING__MINER_ADDRESS", miner_address});
  Process miner({"-c", (kConfigDir / "brelm.toml").string(), "start"},
                child_environment(miner_place.dir.path(), miner_env));
  Process follower({"-c", (kConfigDir / "brelm.toml").string(), "start"},
                   child_environment(follower_place.dir.path(), follower_place.overrides()));
  ASSERT_TRUE(miner.wait_for(kStarted, kStartTimeout)) << miner.output();
  ASSERT_TRUE(follower.wait_for(kStarted, kStartTimeout)) << follower.output();

  // Each node holds a batch of the same Bitcoin header; the miner's goes into its block.
  const auto pending = carrier(header_batch(), 20);
  const auto mined = carrier(header_batch(), 21);
  ASSERT_EQ(error_message(send(follower_place, pending)), "");
  ASSERT_EQ(error_message(send(miner_place, mined)), "");
  // A template precomputed before the batch arrived may be served until the next one is built.
  platform::json::JsonValue t;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
    t = rpc_result(miner_place, "getblocktemplate");
    const auto& txs = t.find("transactions")->array;
    if ((txs.size() == 1 && txs[0].find("hash")->string == mined->hash().to_hex()) ||
        std::chrono::steady_clock::now() > until)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(t.find("transactions")->array.size(), 1u);
  ASSERT_EQ(t.find("transactions")->array[0].find("hash")->string, mined->hash().to_hex());

  const Bytes block = solved_block(t);
  const std::string submitted = rpc_call(follower_place.rpc_port, follower_place.cookie_dir() / ".cookie",
                                         "submitblock", "[\"" + platform::hex_encode(block) + "\"]");
  EXPECT_EQ(error_message(submitted), "") << submitted;
  EXPECT_EQ(submitted.find("rejected"), std::string::npos) << submitted;
  // The follower's batch repeats a header its chain now holds: the mempool drops it with the new tip.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline &&
         (rpc_result(follower_place, "getblockcount").uint != 1 || in_mempool(follower_place, pending)))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rpc_result(follower_place, "getblockcount").uint, 1u);
  EXPECT_FALSE(in_mempool(follower_place, pending)) << follower.output();
  EXPECT_EQ(miner.stop(SIGINT), 0) << miner.output();
  EXPECT_EQ(follower.stop(SIGINT), 0) << follower.output();
}

TEST(ZaviMempoolProcess, RegtestJudgesAHeaderBatchByTheOutputRules) {
  RunPlace place;
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"},
               child_environment(place.dir.path(), place.overrides()));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  const auto batch = carrier(header_batch(), 20);
  const std::string answer = send(place, batch);
  EXPECT_NE(error_message(answer).find("transaction has an OP_RETURN output that exceeds the size limit"),
            std::string::npos)
      << answer;
  EXPECT_FALSE(in_mempool(place, batch));
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
}

}  // namespace
