// zAVI service publications handed to a running `norlad`. On the production network a Bitcoin header batch
// that extends the zAVI state's header chain enters the mempool; a second batch beside it, a batch whose
// header fails its proof of work and a deposit proof that proves nothing are refused, each with its reason.
// Regtest has no zAVI: there the same batch is an ordinary transaction whose data output is too large.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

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
