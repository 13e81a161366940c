// `invalidateblock` and `reconsiderblock` against the real program on regtest: two branches set aside at
// the same height both come back, each when it is reconsidered.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;
using platform::json::JsonValue;

struct RegtestNode {
  RunPlace place;
  Process process{{"-c", (kConfigDir / "regtest.toml").string(), "start"},
                  child_environment(place.dir.path(), place.overrides())};
  JsonValue call(const std::string& method, const std::string& params = "[]") {
    return rpc_result(place, method, params);
  }
  // The whole answer of a call that may fail.
  std::string raw_call(const std::string& method, const std::string& params) {
    return rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params);
  }
  std::string best() { return call("getbestblockhash").string; }
  // The hash of the one block a `generate` call for one block mined.
  std::string mine_one() {
    const JsonValue mined = call("generate", "[1]");
    if (mined.array.size() != 1) return {};
    return mined.array[0].string;
  }
};

std::string quoted(const std::string& hash) { return "[\"" + hash + "\"]"; }

// The block's height and confirmations as `getblock` reports them; -2 for a missing field.
std::pair<long long, long long> height_and_confirmations(RegtestNode& node, const std::string& hash) {
  const JsonValue block = node.call("getblock", "[\"" + hash + "\",1]");
  const auto number = [&](const char* name) -> long long {
    const JsonValue* v = block.find(name);
    if (v == nullptr) return -2;
    if (v->kind == JsonValue::Kind::UInt) return static_cast<long long>(v->uint);
    if (v->kind == JsonValue::Kind::Int) return v->sint;
    return -2;
  };
  const JsonValue* answered = block.find("hash");
  EXPECT_TRUE(answered != nullptr && answered->string == hash) << hash;
  return {number("height"), number("confirmations")};
}

TEST(NorladInvalidate, TwoBranchesSetAsideAtOneHeightBothComeBack) {
  RegtestNode node;
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  ASSERT_EQ(node.call("generate", "[3]").array.size(), 3u) << node.process.output();
  const std::string first = node.best();
  const std::string parent = node.call("getblockhash", "[2]").string;
  ASSERT_EQ(first.size(), 64u);

  // The first branch's tip is set aside; a competing block is mined at its height and set aside too.
  EXPECT_TRUE(node.call("invalidateblock", quoted(first)).is_null());
  ASSERT_EQ(node.best(), parent);
  const std::string second = node.mine_one();
  ASSERT_EQ(second.size(), 64u) << node.process.output();
  ASSERT_NE(second, first);
  ASSERT_EQ(node.best(), second);
  EXPECT_TRUE(node.call("invalidateblock", quoted(second)).is_null());
  ASSERT_EQ(node.best(), parent);

  // Each branch comes back when it is reconsidered, whichever was set aside last.
  const JsonValue first_back = node.call("reconsiderblock", quoted(first));
  ASSERT_EQ(first_back.array.size(), 1u) << node.process.output();
  EXPECT_EQ(first_back.array[0].array.size(), 32u);
  EXPECT_EQ(node.best(), first);
  EXPECT_EQ(height_and_confirmations(node, first), std::make_pair(3LL, 1LL));

  const JsonValue second_back = node.call("reconsiderblock", quoted(second));
  ASSERT_EQ(second_back.array.size(), 1u) << node.process.output();
  // Setting the first aside again leaves the second's branch best.
  EXPECT_TRUE(node.call("invalidateblock", quoted(first)).is_null());
  EXPECT_EQ(node.best(), second);
  EXPECT_EQ(height_and_confirmations(node, second), std::make_pair(3LL, 1LL));

  // Reconsidered once more, the first is back; a block that is not set aside is refused with -1.
  ASSERT_EQ(node.call("reconsiderblock", quoted(first)).array.size(), 1u);
  const std::string again = node.raw_call("reconsiderblock", quoted(second));
  EXPECT_NE(again.find("Block with hash " + second + " was not previously invalidated"), std::string::npos) << again;
  EXPECT_NE(again.find("\"code\":-1"), std::string::npos) << again;

  // Mining goes on from the best of the two branches.
  const std::string tip = node.best();
  ASSERT_TRUE(tip == first || tip == second) << tip;
  const std::string next = node.mine_one();
  ASSERT_EQ(next.size(), 64u) << node.process.output();
  EXPECT_EQ(height_and_confirmations(node, next), std::make_pair(4LL, 1LL));
  EXPECT_EQ(height_and_confirmations(node, tip).second, 2LL);
  EXPECT_EQ(node.process.stop(SIGINT), 0) << node.process.output();
}

}  // namespace
