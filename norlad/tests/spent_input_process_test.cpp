// A transaction whose transparent input a mined transaction has already spent, sent to a running regtest
// `norlad`: the node refuses it as soon as it is handed over, with the reason, and so again when it is
// handed over once more; it never waits for some mempool transaction to create the spent output. When the
// chain switches to a branch where it is valid, the node does not admit it by itself: only sent again.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "norla_chain/transparent/address.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "signed_spend.hpp"

namespace {

using namespace norlad_process;
namespace tp = norla_chain::transparent;
using platform::json::JsonValue;

const norla_chain_test_support::TestKeys kKeys{0x5D};
constexpr std::uint32_t kMinerKey = 1;

// Well below the mempool's wait for an output a mempool transaction may still create (60 s): an answer
// within it did not wait.
constexpr auto kAtOnce = std::chrono::seconds(30);

std::string miner_address() {
  return tp::TransparentAddress{tp::TransparentAddress::Kind::PayToPublicKeyHash,
                                norla_chain::parameters::NetworkKind::Regtest, kKeys.key_hash(kMinerKey)}
      .to_string();
}

// The error message of a JSON-RPC answer; empty when the call succeeded or no answer came.
std::string error_message(const std::string& answer) {
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return {};
  auto parsed = platform::json::parse_json(std::string_view(answer).substr(body + 4));
  if (!parsed.ok()) return {};
  const auto* e = parsed->find("error");
  if (!e || e->is_null() || !e->find("message")) return {};
  return e->find("message")->string;
}

TEST(SpentInputProcess, ASpendOfAnOutputSpentInTheBestChainIsRefusedAtOnceAndStaysRefused) {
  MiningNode node(miner_address());
  ASSERT_TRUE(node.process->wait_for(kStarted, kStartTimeout)) << node.process->output();
  // The block rewards of the first blocks are mature, and past the upgrade's grace window.
  rpc_result(node.place, "generate", "[130]");

  // The miner's reward of block 1.
  const std::string block = rpc_result(node.place, "getblockhash", "[1]").string;
  const JsonValue coinbase_id = rpc_result(node.place, "getblock", "[\"" + block + "\",1]").find("tx")->array.at(0);
  const JsonValue coinbase = rpc_result(node.place, "getrawtransaction", "[\"" + coinbase_id.string + "\",1]");
  auto id_bytes = platform::hex_decode(coinbase_id.string);
  ASSERT_TRUE(id_bytes.ok());
  tp::OutPoint prev;
  std::copy(id_bytes.value().rbegin(), id_bytes.value().rend(), prev.hash.bytes.begin());
  std::optional<std::uint64_t> value;
  const auto& vout = coinbase.find("vout")->array;
  for (std::uint32_t i = 0; i < vout.size(); ++i) {
    const auto* addresses = vout[i].find("scriptPubKey")->find("addresses");
    if (addresses && !addresses->array.empty() && addresses->array[0].string == miner_address()) {
      prev.index = i;
      value = vout[i].find("valueDrib")->uint;
    }
  }
  ASSERT_TRUE(value) << "the reward does not pay the miner";
  const tp::Output spent{*norla_chain::Amount<norla_chain::NonNegative>::from_i64(static_cast<std::int64_t>(*value)),
                         tp::Script{kKeys.p2pkh(kMinerKey)}};

  // Two spends of the one output; the first is mined.
  const auto first = norlad_test::signed_spend(kKeys, prev, spent, *value - 10'000, kMinerKey, kMinerKey);
  const auto second = norlad_test::signed_spend(kKeys, prev, spent, *value - 20'000, kMinerKey, kMinerKey);
  rpc_result(node.place, "sendrawtransaction", "[\"" + norlad_test::hex_of(*first) + "\"]");
  rpc_result(node.place, "generate", "[1]");
  const JsonValue mined = rpc_result(node.place, "getrawtransaction", "[\"" + first->hash().to_hex() + "\",1]");
  ASSERT_TRUE(mined.find("blockhash")) << "the first spend was not mined";

  // Handed over twice: the same refusal each time, not a wait and then "already queued".
  for (const char* attempt : {"first", "again"}) {
    SCOPED_TRACE(attempt);
    const std::string answer = rpc_call(node.place.rpc_port, node.place.cookie_dir() / ".cookie", "sendrawtransaction",
                                        "[\"" + norlad_test::hex_of(*second) + "\"]", kAtOnce);
    ASSERT_FALSE(answer.empty()) << "no answer within " << kAtOnce.count() << " s";
    EXPECT_NE(error_message(answer).find("could not find transparent input UTXO in the best chain or mempool"),
              std::string::npos)
        << answer;
  }
  EXPECT_EQ(rpc_result(node.place, "getrawmempool").array.size(), 0u);

  // The block of the first spend invalidated: on the chain now best the second one is valid. Its sender was
  // told it failed, and nobody sends it again, so the node must not admit it by itself: a sender who
  // retried would pay twice. Two passes of the node's retry of sent transactions (one per 25-second block
  // spacing here) and a tip change each have had their chance to take it.
  // The node's retry pass at the first spend's block forgets it (the state holds it): within a block spacing.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  const std::string first_block = mined.find("blockhash")->string;
  rpc_result(node.place, "invalidateblock", "[\"" + first_block + "\"]");
  ASSERT_NE(rpc_result(node.place, "getbestblockhash").string, first_block);
  const std::string second_id = second->hash().to_hex();
  const auto in_mempool = [&](const std::string& wanted) {
    for (const auto& id : rpc_result(node.place, "getrawmempool").array)
      if (id.string == wanted) return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until && !in_mempool(second_id))
    node.process->wait_for_output_past(node.process->output_size(), std::chrono::seconds(1));
  EXPECT_FALSE(in_mempool(second_id)) << "a transaction the node refused was admitted without being sent again\n"
                                      << node.process->output_tail();
  // Sent again, it is taken, unless the first spend, which its sender was told was taken, came back first.
  if (!in_mempool(first->hash().to_hex())) {
    rpc_result(node.place, "sendrawtransaction", "[\"" + norlad_test::hex_of(*second) + "\"]");
    EXPECT_TRUE(in_mempool(second_id));
  }
  rpc_result(node.place, "generate", "[1]");
  const std::string first_answer = rpc_call(node.place.rpc_port, node.place.cookie_dir() / ".cookie",
                                            "getrawtransaction", "[\"" + first->hash().to_hex() + "\",1]");
  const std::string second_answer =
      rpc_call(node.place.rpc_port, node.place.cookie_dir() / ".cookie", "getrawtransaction", "[\"" + second_id + "\",1]");
  // Exactly one of the two spends is mined.
  EXPECT_NE(first_answer.find("\"blockhash\"") != std::string::npos, second_answer.find("\"blockhash\"") != std::string::npos)
      << first_answer << "\n" << second_answer;
}

}  // namespace
