// The light-wallet service's readers of the node methods' results, fed with the JSON that the methods'
// own result types write, and with results of the wrong shape.
#include "norla_rpc/glimmerd/node_methods.hpp"
// (first, as in the library)
#include <gtest/gtest.h>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/types/address_results.hpp"
#include "norla_rpc/methods/types/block_results.hpp"
#include "norla_rpc/methods/types/node_results.hpp"

namespace {

namespace lw = norla_rpc::glimmerd;
namespace nr = norla_rpc::glimmerd::node_results;

// Renders a result through its own write method into a JsonWriter and moves the finished text out,
// which uses the writer up. The tests fill a result struct, pass it through here and give the text
// to the matching reader, so a field spelled differently by writer and reader shows up as a failed
// expectation.
template <class T>
std::string json_of(const T& v) {
  norla_rpc::JsonWriter w;
  v.write(w);
  return std::move(w).take();
}

TEST(GlimmerdNodeResults, TreeStatesKeepEachPoolsOptionalFinalState) {
  norla_rpc::GetTreestateResponse r;
  r.hash[0] = 0xab;  // internal order; written reversed
  r.height = 12;
  r.time = 1700000000;
  r.velmont.final_state = std::vector<std::uint8_t>{1, 2, 3};
  // The Harvenel part has three forms: absent, present without a final state, and present with
  // one. The reader keeps them apart with an optional inside an optional, so this value must come
  // back as a filled outer optional around an empty inner one.
  r.harvenel = norla_rpc::TreeCommitments{};  // the part without a state
  auto a = nr::tree_state(json_of(r));
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a.value().hash.bytes[0], 0xab);
  EXPECT_EQ(a.value().height, 12u);
  EXPECT_EQ(a.value().time, 1700000000);
  EXPECT_EQ(a.value().velmont, (std::optional<lw::Bytes>{{1, 2, 3}}));
  EXPECT_EQ(a.value().tesmara, std::nullopt);
  ASSERT_TRUE(a.value().harvenel.has_value());
  EXPECT_EQ(*a.value().harvenel, std::nullopt);
  // Dropping the part itself must leave the outer optional empty, unlike the case above.
  r.harvenel.reset();
  EXPECT_FALSE(nr::tree_state(json_of(r)).value().harvenel.has_value());
}

TEST(GlimmerdNodeResults, ChainInformationBalancesSubtreesAndOutputs) {
  norla_rpc::GetBlockchainInfoResponse chain;
  chain.chain = "brelm";
  chain.blocks = 100;
  chain.estimated_height = 120;
  chain.chain_tip_branch = 0x0aabbccd;
  auto c = nr::blockchain_info(json_of(chain));
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c.value().chain, "brelm");
  EXPECT_EQ(c.value().blocks, 100u);
  EXPECT_EQ(c.value().estimated_height, 120u);
  EXPECT_EQ(c.value().chain_tip_branch_id, 0x0aabbccdu);

  norla_rpc::GetInfo info;
  info.build = "v1.0.0";
  info.subversion = "/Norla:1.0.0/";
  auto i = nr::info(json_of(info));
  ASSERT_TRUE(i.ok());
  EXPECT_EQ(i.value().build, "v1.0.0");
  EXPECT_EQ(i.value().subversion, "/Norla:1.0.0/");

  norla_rpc::GetSubtreesByIndexResponse subtrees;
  subtrees.pool = "velmont";
  // The two entries differ in both root and height, so checking the second one shows that each
  // entry is read on its own.
  subtrees.subtrees = {{std::string(64, 'c'), 7}, {std::string(64, 'd'), 9}};
  auto s = nr::subtrees(json_of(subtrees));
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s.value().size(), 2u);
  EXPECT_EQ(s.value()[1].root, std::string(64, 'd'));
  EXPECT_EQ(s.value()[1].end_height, 9u);

  norla_rpc::AddressBalance bal;
  bal.balance = 5;
  bal.received = 9;
  auto b = nr::balance(json_of(bal));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value().balance, 5);
  EXPECT_EQ(b.value().received, 9u);

  norla_rpc::AddressUtxo u;
  u.address = "tmOwner";
  // Different bytes at the two ends make a txid that was left reversed, or reversed twice, compare
  // unequal below.
  u.txid[0] = 0x01;
  u.txid[31] = 0xfe;
  u.output_index = 2;
  u.script = {0x76, 0xa9};
  u.satoshis = 700;
  u.height = 44;
  // The method answers with an array while json_of writes a single object, so the brackets and
  // comma are added by hand.
  auto list = nr::utxos("[" + json_of(u) + "," + json_of(u) + "]");
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_EQ(list.value().size(), 2u);
  const auto& got = list.value()[0];
  EXPECT_EQ(got.address, "tmOwner");
  EXPECT_EQ(got.txid, u.txid);  // back in internal order
  EXPECT_EQ(got.index, 2u);
  EXPECT_EQ(got.script, (lw::Bytes{0x76, 0xa9}));
  EXPECT_EQ(got.value, 700);
  EXPECT_EQ(got.height, 44u);

  auto ids = nr::transaction_ids(R"(["aa", "bb"])");
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(ids.value(), (std::vector<std::string>{"aa", "bb"}));
  EXPECT_EQ(nr::sent_transaction("\"" + std::string(64, 'e') + "\"").value(), std::string(64, 'e'));
}

TEST(GlimmerdNodeResults, ResultsOfAnotherShapeAreErrorsNotCrashes) {
  // The inputs run from text that is not JSON, through valid JSON of the wrong type, to objects
  // with a missing or mistyped field. The last is a string holding half of a surrogate pair.
  const std::vector<std::string> bad = {"", "{", "null", "[]", "{}", R"({"hash": 5})", R"({"subtrees": [{"root": 1}]})",
                                        R"([{"txid": "zz"}])", "\"\\ud800\""};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(nr::tree_state(text).ok());
    EXPECT_FALSE(nr::subtrees(text).ok());
    EXPECT_FALSE(nr::blockchain_info(text).ok());
    EXPECT_FALSE(nr::info(text).ok());
    EXPECT_FALSE(nr::balance(text).ok());
    // An empty array is a proper answer for these two readers: no outputs, or no transactions.
    if (text != "[]") {
      EXPECT_FALSE(nr::utxos(text).ok());
      EXPECT_FALSE(nr::transaction_ids(text).ok());
    }
  }
  auto e = nr::tree_state("{}");
  // -32603 is the internal error code of JSON-RPC.
  EXPECT_EQ(e.error().code, -32603);
  EXPECT_EQ(e.error().message, "unexpected result of z_gettreestate");
}

}  // namespace
