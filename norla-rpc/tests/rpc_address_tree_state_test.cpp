// z_gettreestate and z_getsubtreesbyindex against a finalized regtest state holding the fixture chain
// (block 3 moves value into the Velmont and Tesmara pools).
#include <gtest/gtest.h>

#include "norla_state_test_support/statesvc_read_support.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_rpc/methods/address/tree_state.hpp"

namespace {

using namespace statesvc_read;
using norla_rpc::ErrorObject;
using norla_rpc::ReadStateCall;
using norla_state::ReadRequest;
using norla_state::ReadResponse;

// Puts a recorder between the RPC functions and the fixture state, so a test can check which reads
// were made and in what order. The tests use blocks 0 to 3, with block 3 as the tip.
struct TreeFixture : ReadFixture {
  // Mutable because call() is const and its lambda appends here through a const this. Entries pile
  // up over the life of the fixture, so a check of the exact list has to come before further
  // calls.
  mutable std::vector<std::string> asked;
  TreeFixture() : ReadFixture(4) {}
  // The returned callable holds this, so the fixture must outlive it.
  ReadStateCall call() const {
    return [this](ReadRequest r) {
      // The label is taken before the request is moved into ask; afterwards r would be in a
      // moved-from state.
      asked.emplace_back(r.label());
      return ask(std::move(r));
    };
  }
  // Runs z_get_treestate with tip height 3 and returns the JSON. A failure comes back as text with
  // its code and message, so it shows up in the caller's string comparison and value() is not read
  // from a failed result.
  std::string tree_json(std::string_view selector, const norla_chain::parameters::Network& net) const {
    auto r = norla_rpc::z_get_treestate(call(), net, Height(3), selector);
    if (!r.ok()) return "error " + std::to_string(r.error().code) + " " + r.error().message;
    norla_rpc::JsonWriter w;
    r.value().write(w);
    return std::move(w).take();
  }
};

// Block hashes appear in replies and in hash selectors with their bytes reversed, so one helper
// serves both uses.
std::string hash_hex(const std::shared_ptr<const Block>& b) { return platform::hex_encode_reversed(b->hash().bytes); }

// Regtest with every upgrade through NU7 at height 1.
norla_chain::parameters::Network all_upgrades_at_one() {
  using norla_chain::parameters::NetworkUpgrade;
  norla_chain::parameters::ConfiguredRegtestParameters p;
  // The optional has to hold a map before the loop below writes through it.
  p.activation_heights.emplace();
  for (auto u : {NetworkUpgrade::Nu5, NetworkUpgrade::Nu6, NetworkUpgrade::Nu6_1, NetworkUpgrade::Nu6_2,
                 NetworkUpgrade::Nu6_3, NetworkUpgrade::Nu7})
    (*p.activation_heights)[u] = 1;
  return norla_chain::parameters::new_regtest(p).value();
}

// Genesis is at height 0, before the activations at height 1, so no tree is requested. The velmont
// and tesmara keys still appear with empty commitments, while harvenel is left out.
TEST(RpcAddressTreeState, GenesisHasEmptyPoolsAndOnlyTheHeaderIsRead) {
  TreeFixture f;
  const auto genesis = f.fixture.blocks[0];
  const std::string json = f.tree_json("0", all_upgrades_at_one());
  EXPECT_EQ(json, R"({"hash":")" + hash_hex(genesis) + R"(","height":0,"time":)" +
                      std::to_string(norla_chain::datetime_unix_seconds(genesis->header->time)) +
                      R"(,"velmont":{"commitments":{}},"tesmara":{"commitments":{}}})");
  // Checked before the next two calls, which add their own entries to the list.
  EXPECT_EQ(f.asked, std::vector<std::string>{"block_header"});
  // The same block by hash, and by a negative height counted back from the tip.
  EXPECT_EQ(f.tree_json(hash_hex(genesis), all_upgrades_at_one()), json);
  // With the tip at 3, -1 names the tip itself, so -4 is 3 + 1 - 4 = 0, the genesis block.
  EXPECT_EQ(f.tree_json("-4", all_upgrades_at_one()), json);
}

// The network argument decides which trees are read. The chain is the one used in the next test,
// but here only Velmont is active at height 3, so one tree request follows the header. An inactive
// Tesmara keeps its struct without a root, whereas harvenel is an optional with no value.
TEST(RpcAddressTreeState, DefaultRegtestHasOnlyTheVelmontTree) {
  TreeFixture f;
  auto r = norla_rpc::z_get_treestate(f.call(), f.network(), Height(3), "-1");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r.value().velmont.final_root);
  EXPECT_FALSE(r.value().tesmara.final_root);  // NU5 is not active on default regtest
  EXPECT_FALSE(r.value().harvenel);
  EXPECT_EQ(f.asked, (std::vector<std::string>{"block_header", "any_chain_velmont_tree"}));
}

// With all three pools active, the reply is compared with trees read straight from the state for
// the same block hash.
TEST(RpcAddressTreeState, TipHasAllThreePoolsWithTheirRootOrders) {
  TreeFixture f;
  const auto net = all_upgrades_at_one();
  auto r = norla_rpc::z_get_treestate(f.call(), net, Height(3), "-1");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().height, 3u);
  EXPECT_EQ(r.value().hash, f.fixture.blocks[3]->hash().bytes);
  // The optionals are dereferenced below, so the test has to stop here if one is empty.
  ASSERT_TRUE(r.value().velmont.final_root && r.value().tesmara.final_root && r.value().harvenel &&
              r.value().harvenel->final_root);
  EXPECT_EQ(f.asked, (std::vector<std::string>{"block_header", "any_chain_velmont_tree", "any_chain_tesmara_tree",
                                               "any_chain_harvenel_tree"}));

  const auto hash = f.fixture.blocks[3]->hash();
  // f.ask goes directly to the state and adds nothing to the recorded requests.
  const auto velmont = f.ask(ReadRequest::AnyChainVelmontTree{hash}).value().get_if<ReadResponse::VelmontTree>()->tree;
  const auto tesmara = f.ask(ReadRequest::AnyChainTesmaraTree{hash}).value().get_if<ReadResponse::TesmaraTree>()->tree;
  auto v_root = norla_chain::velmont::tree::Node::from_base(velmont->root()).bytes();
  // The Velmont root is reported in the reverse of its node's byte order, while the Tesmara root
  // below is compared as its node gives it.
  std::reverse(v_root.begin(), v_root.end());
  EXPECT_EQ(*r.value().velmont.final_root, std::vector<std::uint8_t>(v_root.begin(), v_root.end()));
  const auto t_root = tesmara->root().bytes();
  EXPECT_EQ(*r.value().tesmara.final_root, std::vector<std::uint8_t>(t_root.begin(), t_root.end()));
  EXPECT_EQ(*r.value().velmont.final_state, velmont->serialized());
  EXPECT_EQ(*r.value().tesmara.final_state, tesmara->serialized());
  // Rules out a match between two empty serializations above.
  EXPECT_FALSE(r.value().velmont.final_state->empty());

  norla_rpc::JsonWriter w;
  r.value().write(w);
  const std::string json = std::move(w).take();
  // Plain hex_encode is enough, since final_root already holds the bytes in the order they are
  // written.
  EXPECT_NE(json.find(R"("velmont":{"commitments":{"finalRoot":")" + platform::hex_encode(*r.value().velmont.final_root) +
                      R"(","finalState":")"),
            std::string::npos);
  EXPECT_NE(json.find(R"("harvenel":{"commitments":{"finalRoot":")"), std::string::npos);
}

TEST(RpcAddressTreeState, SelectorAndLookupErrors) {
  TreeFixture f;
  // With 64 hex digits this reads as a hash and gets as far as the lookup; the 63-digit case below
  // fails as a parse error instead.
  std::string unknown(64, 'a');
  struct Case {
    std::string selector;
    std::int32_t code;
    std::string message;
  };
  const std::string parse = "parse error: could not convert the input string to a hash or height";
  const std::string missing = "the requested block is not in the main chain";
  // Both outcomes use code -8, so the message tells them apart. With the tip at 3, "-5" resolves
  // to 3 + 1 - 5 = -1, below genesis, and counts as a parse error. "4" parses but lies above the
  // tip, so the block is missing. 2147483648 is one more than a signed 32-bit height can hold.
  const std::vector<Case> cases = {
      {"abc", -8, parse},     {"", -8, parse},      {"-5", -8, parse},         {"1.5", -8, parse},
      {"2147483648", -8, parse}, {unknown, -8, missing}, {"4", -8, missing},
      {std::string(63, 'a'), -8, parse},
  };
  for (const auto& c : cases) {
    auto r = norla_rpc::z_get_treestate(f.call(), f.network(), Height(3), c.selector);
    ASSERT_FALSE(r.ok()) << c.selector;
    EXPECT_EQ(r.error().code, c.code) << c.selector;
    EXPECT_EQ(r.error().message, c.message) << c.selector;
  }
  // No tip: a negative selector cannot be resolved.
  auto no_tip = norla_rpc::z_get_treestate(f.call(), f.network(), std::nullopt, "-1");
  ASSERT_FALSE(no_tip.ok());
  EXPECT_EQ(no_tip.error().message, parse);

  // A tree missing for an active pool is reported like a missing block; other failures pass through.
  ReadStateCall no_tree = [&](ReadRequest r) -> norla_state::service::read::ReadResult<ReadResponse> {
    // Answers the Tesmara request with a response that carries no tree; other requests still reach
    // the real state, so the header and the Velmont tree are found first.
    if (r.is<ReadRequest::AnyChainTesmaraTree>()) return ReadResponse(ReadResponse::TesmaraTree{});
    return f.call()(std::move(r));
  };
  // Tesmara has to be active at height 3 for its tree to be requested, which the default regtest
  // network would not give.
  auto gone = norla_rpc::z_get_treestate(no_tree, all_upgrades_at_one(), Height(3), "3");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, -8);
  EXPECT_EQ(gone.error().message, missing);
  ReadStateCall failing = [](ReadRequest) -> norla_state::service::read::ReadResult<ReadResponse> {
    return platform::err(norla_state::service::read::ReadError::msg("state is shutting down"));
  };
  auto failed = norla_rpc::z_get_treestate(failing, f.network(), Height(3), "3");
  ASSERT_FALSE(failed.ok());
  // A state failure gets code -1 and keeps its own message, unlike the -8 of a bad selector or a
  // missing block.
  EXPECT_EQ(failed.error().code, -1);
  EXPECT_EQ(failed.error().message, "state is shutting down");
}

TEST(RpcAddressTreeState, SubtreesByPoolName) {
  TreeFixture f;
  for (const std::string pool : {"velmont", "tesmara", "harvenel"}) {
    // The start index is echoed in the reply even though no subtree is found there.
    auto r = norla_rpc::z_get_subtrees_by_index(f.call(), pool, 7, 3);
    ASSERT_TRUE(r.ok()) << pool;
    EXPECT_TRUE(r.value().subtrees.empty());  // no subtree is complete: an empty list, not an error
    norla_rpc::JsonWriter w;
    r.value().write(w);
    EXPECT_EQ(std::move(w).take(), R"({"pool":")" + pool + R"(","start_index":7,"subtrees":[]})");
  }
  // Remembers the count so that the refused names below can be shown to add no state request.
  const std::size_t asked = f.asked.size();
  // Names must match exactly: a capital letter or a trailing space is refused.
  for (const std::string pool : {"Velmont", "mulvec", "", "tesmara "}) {
    auto r = norla_rpc::z_get_subtrees_by_index(f.call(), pool, 0, std::nullopt);
    ASSERT_FALSE(r.ok()) << pool;
    EXPECT_EQ(r.error().code, -1);
    EXPECT_EQ(r.error().message, R"(invalid pool name, must be one of: ["velmont", "tesmara", "harvenel"])");
  }
  EXPECT_EQ(f.asked.size(), asked);  // refused before the state is asked

  // Subtree entries keep the state's ascending order, with roots in encoding order.
  ReadStateCall two = [](ReadRequest r) -> norla_state::service::read::ReadResult<ReadResponse> {
    // The pool name selects the request type. This stub reads it as TesmaraSubtrees without
    // testing the pointer, so it can serve the tesmara pool only.
    EXPECT_EQ(r.get_if<ReadRequest::TesmaraSubtrees>()->start_index, 4);
    EXPECT_EQ(r.get_if<ReadRequest::TesmaraSubtrees>()->limit, std::optional<std::uint16_t>(2));
    ReadResponse::TesmaraSubtrees s;
    auto node = [](std::uint8_t b) {
      marso_curves::Fp x = marso_curves::Fp::from_u64(b);
      return norla_chain::tesmara::Node::from_fp(x);
    };
    // Index 5 is inserted before index 4, yet the entry ending at height 40 is expected first, so
    // the order comes from the index and not from insertion.
    s.subtrees.emplace(5, norla_state::response::NoteCommitmentSubtreeData<norla_chain::tesmara::Node>{node(2), Height(90)});
    s.subtrees.emplace(4, norla_state::response::NoteCommitmentSubtreeData<norla_chain::tesmara::Node>{node(1), Height(40)});
    return ReadResponse(std::move(s));
  };
  auto r = norla_rpc::z_get_subtrees_by_index(two, "tesmara", 4, 2);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().subtrees.size(), 2u);
  EXPECT_EQ(r.value().subtrees[0].end_height, 40u);
  EXPECT_EQ(r.value().subtrees[0].root, platform::hex_encode(norla_chain::tesmara::Node::from_fp(marso_curves::Fp::from_u64(1)).bytes()));
  EXPECT_EQ(r.value().subtrees[1].end_height, 90u);
}

}  // namespace
