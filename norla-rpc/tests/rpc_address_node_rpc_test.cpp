// The address, tree and zAVI methods of the node's method handle, called through the registered method
// table: parameter decoding, the bodies on a real read service over a finalized regtest state, and the
// answers without one.
#include <gtest/gtest.h>

#include "norla_state_test_support/statesvc_read_support.hpp"
#include "dravo_address/parse.hpp"
#include "rpc_core_fixture.hpp"

namespace {

using namespace rpc_core_test;
using statesvc_read::ReadFixture;

// Uses the Test encoding although the tables below run on regtest and on the production network,
// because nodes on both accept P2PKH addresses in that encoding.
std::string test_p2pkh(std::uint8_t tag) {
  std::array<std::uint8_t, 20> h{};
  h.fill(tag);
  return dravo_address::encode_parsed_address(dravo_address::ParsedAddress::p2pkh(dravo_address::NetworkType::Test, h));
}

// Comparing the written text also pins the order of the members and which of them are left out.
// take() is called on the moved writer, so the writer is finished after it.
std::string json_of(const norla_rpc::JsonValue& v) {
  norla_rpc::JsonWriter w;
  w.value(v);
  return std::move(w).take();
}

// A node whose read service runs on the fixture's database. The watch sender and the tip channel
// are members declared before the table, so they are destroyed after the node that uses their
// other ends.
struct StateNode : ReadFixture {
  std::optional<norla_state::service::WatchSender<norla_state::service::non_finalized_state::NonFinalizedState>> sender;
  TipChannel tip{network()};
  MethodTable table;

  StateNode() : ReadFixture(4) {
    auto [s, r] = norla_state::service::watch_channel(non_finalized);
    sender.emplace(std::move(s));
    auto parts = basic_parts(network());
    parts.read_state.emplace(db(), std::move(r));
    parts.latest_chain_tip = *tip.watcher;
    // The tip is published by hand and has to agree with the database, whose four fixture blocks
    // end at height 3.
    tip.publish(3, 0x33);
    table = register_rpc_methods(std::make_unique<NodeRpc>(std::move(parts)));
  }
};

TEST(RpcAddressNodeRpc, AddressIndexThroughTheTable) {
  StateNode n;
  const std::string a1 = statesvc_read::address(1).to_string();
  EXPECT_EQ(json_of(*result_of(call(n.table, "getaddressbalance", "[\"" + a1 + "\"]"))),
            R"({"balance":39000,"received":139000})");
  // The addresses may come as bare strings or in an object with an addresses member; both forms
  // must give the same answer.
  EXPECT_EQ(json_of(*result_of(call(n.table, "getaddressbalance", R"([{"addresses":[")" + a1 + "\"]}]"))),
            R"({"balance":39000,"received":139000})");
  // Address 1 has transactions at heights 1 and 2, so the range 2 to 2 keeps one of them.
  const auto ids = call(n.table, "getaddresstxids", R"([{"addresses":[")" + a1 + R"("],"start":2,"end":2}])");
  ASSERT_TRUE(result_of(ids));
  EXPECT_EQ(result_of(ids)->array.size(), 1u);
  const auto utxos = call(n.table, "getaddressutxos", R"([{"addresses":[")" + a1 + R"("],"chainInfo":true}])");
  ASSERT_TRUE(result_of(utxos)) << json_of(utxos);
  EXPECT_EQ(result_of(utxos)->find("height")->uint, 3u);
  EXPECT_EQ(result_of(utxos)->find("utxos")->array.size(), 1u);

  // Malformed input is refused by the decoder or the body, never by a crash.
  const auto bad_type = call(n.table, "getaddressbalance", "[5]");
  // A parameter of the wrong type fails decoding with -32602, while a string that is no address
  // decodes and is refused by the body with -5.
  ASSERT_TRUE(error_of(bad_type));
  EXPECT_EQ(error_of(bad_type)->find("code")->sint, -32602);
  const auto bad_address = call(n.table, "getaddressbalance", R"(["t1-not-an-address"])");
  ASSERT_TRUE(error_of(bad_address));
  EXPECT_EQ(error_of(bad_address)->find("code")->sint, -5);
  // The range and the page size are checked even when the address list is empty.
  const auto range = call(n.table, "getaddresstxids", R"([{"addresses":[],"start":3,"end":1}])");
  ASSERT_TRUE(error_of(range));
  EXPECT_EQ(error_of(range)->find("message")->string, "start 3 must be less than or equal to end 1");
  const auto page = call(n.table, "getaddressutxos", R"([{"addresses":[],"maxEntries":100001}])");
  ASSERT_TRUE(error_of(page));
  EXPECT_EQ(error_of(page)->find("message")->string, "maxEntries must be at most 100000");
}

TEST(RpcAddressNodeRpc, TreesThroughTheTable) {
  StateNode n;
  // A height of -1 names the tip, which is 3 here; 9 lies above it and is refused with -8.
  const auto tree = call(n.table, "z_gettreestate", R"(["-1"])");
  ASSERT_TRUE(result_of(tree)) << json_of(tree);
  EXPECT_EQ(result_of(tree)->find("height")->uint, 3u);
  EXPECT_TRUE(result_of(tree)->find("velmont")->find("commitments")->find("finalRoot"));
  const auto missing = call(n.table, "z_gettreestate", R"(["9"])");
  ASSERT_TRUE(error_of(missing));
  EXPECT_EQ(error_of(missing)->find("code")->sint, -8);
  EXPECT_EQ(error_of(missing)->find("message")->string, "the requested block is not in the main chain");
  EXPECT_EQ(json_of(*result_of(call(n.table, "z_getsubtreesbyindex", R"(["velmont", 0])"))),
            R"({"pool":"velmont","start_index":0,"subtrees":[]})");
  // The pool name is case-sensitive, so the capital letter makes it an unknown pool.
  const auto pool = call(n.table, "z_getsubtreesbyindex", R"(["Velmont", 0])");
  ASSERT_TRUE(error_of(pool));
  EXPECT_EQ(error_of(pool)->find("code")->sint, -1);
  // 65,536 is one more than 16 bits can hold. The index is refused as an invalid parameter with
  // -32602, while the unknown pool name gives -1.
  const auto index = call(n.table, "z_getsubtreesbyindex", R"(["velmont", 65536])");
  ASSERT_TRUE(error_of(index));
  EXPECT_EQ(error_of(index)->find("code")->sint, -32602);
}

TEST(RpcAddressNodeRpc, AddressMethodsWithoutState) {
  // No read service is set in these parts. Validating and converting an address needs only its
  // text and the node's network, so those methods still answer.
  const auto table = register_rpc_methods(std::make_unique<NodeRpc>(basic_parts(norla_chain::parameters::Network::default_regtest())));
  const std::string a = test_p2pkh(4);
  EXPECT_EQ(json_of(*result_of(call(table, "validateaddress", "[\"" + a + "\"]"))),
            R"({"isvalid":true,"address":")" + a + R"(","isscript":false})");
  EXPECT_EQ(json_of(*result_of(call(table, "z_validateaddress", "[\"" + a + "\"]"))),
            R"({"isvalid":true,"address":")" + a + R"(","address_type":"p2pkh","ismine":false})");
  EXPECT_EQ(json_of(*result_of(call(table, "validateaddress", R"([""])"))), R"({"isvalid":false})");
  const auto tex = call(table, "z_converttex", "[\"" + a + "\"]");
  ASSERT_TRUE(result_of(tex));
  EXPECT_TRUE(result_of(tex)->string.starts_with("texregtest1"));
  const auto receivers = call(table, "z_listunifiedreceivers", R"([""])");
  ASSERT_TRUE(error_of(receivers));
  EXPECT_EQ(error_of(receivers)->find("code")->uint, 0u);

  // Without a read service the state methods answer an error, and the zAVI methods refuse other networks.
  const auto balance = call(table, "getaddressbalance", "[\"" + a + "\"]");
  ASSERT_TRUE(error_of(balance));
  EXPECT_EQ(error_of(balance)->find("code")->sint, -1);
  const auto state = call(table, "getpbtcstate", R"([{"private_pool":true}])");
  ASSERT_TRUE(error_of(state));
  EXPECT_EQ(error_of(state)->find("message")->string, "BTC is only available on Brelm PoW");
  // The unknown member is refused before the network is looked at, so the code is -32602 and not
  // the network refusal of the request above.
  const auto unknown_member = call(table, "getpbtcstate", R"([{"private_pool":true,"pool":1}])");
  ASSERT_TRUE(error_of(unknown_member));
  EXPECT_EQ(error_of(unknown_member)->find("code")->sint, -32602);
  const auto summary = call(table, "getaddresswalletsummary", "[\"" + a + "\"]");
  ASSERT_TRUE(error_of(summary));
  EXPECT_EQ(error_of(summary)->find("message")->string, "wallet summary is only available on Brelm PoW");
  // On regtest the network refusal comes before the check of the list; the production network
  // refuses the same empty list for its address count.
  const auto zbalance = call(table, "getpbtcaddressbalance", R"([{"addresses":[]}])");
  ASSERT_TRUE(error_of(zbalance));
  EXPECT_EQ(error_of(zbalance)->find("message")->string, "BTC is only available on Brelm PoW");
}

TEST(RpcAddressNodeRpc, ZaviMethodsOnTheProductionNetwork) {
  const auto table = register_rpc_methods(std::make_unique<NodeRpc>(basic_parts(norla_chain::parameters::Network::brelm())));
  // Checked requests reach the state; without a read service the call says so.
  const auto state = call(table, "getpbtcstate", R"([{"private_pool":true}])");
  ASSERT_TRUE(error_of(state));
  EXPECT_EQ(error_of(state)->find("code")->sint, -1);
  EXPECT_EQ(error_of(state)->find("message")->string, "the read state service is not available");
  // An empty object decodes but is refused with -8, before the missing read service could give -1.
  const auto refused = call(table, "getpbtcstate", R"([{}])");
  ASSERT_TRUE(error_of(refused));
  EXPECT_EQ(error_of(refused)->find("code")->sint, -8);
  const auto balance = call(table, "getpbtcaddressbalance", R"([{"addresses":[]}])");
  ASSERT_TRUE(error_of(balance));
  EXPECT_EQ(error_of(balance)->find("message")->string, "getpbtcaddressbalance requires one to eight addresses");
  // One address meets the bound of one to eight, so the call goes on to the state and fails there
  // with -1.
  const auto one = call(table, "getpbtcaddressbalance", "[{\"addresses\":[\"" + test_p2pkh(1) + "\"]}]");
  ASSERT_TRUE(error_of(one));
  EXPECT_EQ(error_of(one)->find("code")->sint, -1);
  const auto summary = call(table, "getaddresswalletsummary", R"(["tm-not-an-address"])");
  ASSERT_TRUE(error_of(summary));
  EXPECT_EQ(error_of(summary)->find("code")->sint, -5);  // the address is checked before any service
  // A valid address passes the check that stopped the call above, so the missing read service is
  // now what fails.
  const auto no_state = call(table, "getaddresswalletsummary", "[\"" + test_p2pkh(1) + "\"]");
  ASSERT_TRUE(error_of(no_state));
  EXPECT_EQ(error_of(no_state)->find("message")->string, "the read state service is not available");
}

}  // namespace
