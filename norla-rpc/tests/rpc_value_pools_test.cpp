/*
 * Checks how value pool balances become JSON, how they add up to the chain supply, and how
 * shielded pools are named. Balances are set pool by pool on a ValueBalance, turned into entries
 * by value_pool_list or chain_supply, and compared as complete text, so pool order and number
 * format are fixed too.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/types/value_pools.hpp"
#include "platform/panic.hpp"

using namespace norla_rpc;
using norla_chain::Amount;
using norla_chain::NegativeAllowed;
using norla_chain::NonNegative;
using norla_chain::value_balance::ValueBalance;

namespace {

std::string list_json(const std::vector<ValuePoolBalance>& pools) {
  JsonWriter w;
  write_value_pool_list(w, pools);
  return std::move(w).take();
}

// The value must lie within the range of its amount type, since the result is unwrapped without a
// check. Negative figures have to go through na.
Amount<NonNegative> nn(std::int64_t v) { return Amount<NonNegative>::from_i64(v).value(); }
Amount<NegativeAllowed> na(std::int64_t v) { return Amount<NegativeAllowed>::from_i64(v).value(); }

}  // namespace

TEST(RpcValuePools, ListWithoutDeltas) {
  auto chain = ValueBalance<NonNegative>::from_transparent(nn(150000000));
  chain.set_nsm(nn(77));  // not one of the six
  // The adjacent raw strings join into one text. All six pools are listed even at zero, and
  // monitored is true only for the one with a balance.
  EXPECT_EQ(list_json(value_pool_list(chain)),
            R"([{"id":"transparent","chainValue":1.5,"chainValueDrib":150000000,"monitored":true},)"
            R"({"id":"mulvec","chainValue":0.0,"chainValueDrib":0,"monitored":false},)"
            R"({"id":"velmont","chainValue":0.0,"chainValueDrib":0,"monitored":false},)"
            R"({"id":"tesmara","chainValue":0.0,"chainValueDrib":0,"monitored":false},)"
            R"({"id":"lockbox","chainValue":0.0,"chainValueDrib":0,"monitored":false},)"
            R"({"id":"harvenel","chainValue":0.0,"chainValueDrib":0,"monitored":false}])");
}

TEST(RpcValuePools, ListWithDeltasPutsThemOnEveryEntry) {
  ValueBalance<NonNegative> chain;
  chain.set_mulvec(nn(1));
  chain.set_velmont(nn(12000));
  chain.set_tesmara(nn(2100000000000000));
  chain.set_deferred(nn(5));
  chain.set_harvenel(nn(100000000));
  ValueBalance<NegativeAllowed> delta;
  // Transparent has a delta but a zero chain value, and its monitored flag stays false: the flag
  // follows the balance, not the change. Pools without a delta of their own still get 0.0 and 0.
  delta.set_transparent(na(-150000000));
  delta.set_mulvec(na(1));
  EXPECT_EQ(list_json(value_pool_list(chain, delta)),
            R"([{"id":"transparent","chainValue":0.0,"chainValueDrib":0,"monitored":false,"valueDelta":-1.5,"valueDeltaDrib":-150000000},)"
            R"({"id":"mulvec","chainValue":1e-8,"chainValueDrib":1,"monitored":true,"valueDelta":1e-8,"valueDeltaDrib":1},)"
            R"({"id":"velmont","chainValue":0.00012,"chainValueDrib":12000,"monitored":true,"valueDelta":0.0,"valueDeltaDrib":0},)"
            R"({"id":"tesmara","chainValue":21000000.0,"chainValueDrib":2100000000000000,"monitored":true,"valueDelta":0.0,"valueDeltaDrib":0},)"
            R"({"id":"lockbox","chainValue":5e-8,"chainValueDrib":5,"monitored":true,"valueDelta":0.0,"valueDeltaDrib":0},)"
            R"({"id":"harvenel","chainValue":1.0,"chainValueDrib":100000000,"monitored":true,"valueDelta":0.0,"valueDeltaDrib":0}])");
}

TEST(RpcValuePools, ChainSupplySumsTheSixPools) {
  EXPECT_EQ(chain_supply(ValueBalance<NonNegative>()).to_json(), R"({"chainValue":0.0,"chainValueDrib":0,"monitored":false})");
  ValueBalance<NonNegative> chain;
  chain.set_transparent(nn(100000000));
  chain.set_harvenel(nn(50000000));
  chain.set_nsm(nn(1000));  // left out of the supply
  EXPECT_EQ(chain_supply(chain).to_json(), R"({"chainValue":1.5,"chainValueDrib":150000000,"monitored":true})");
  // Exactly the money maximum is fine; one drib beyond is a broken invariant.
  ValueBalance<NonNegative> max;
  // 2000000000000000 + 100000000000000 = 2100000000000000, which is the maximum. Each pool is
  // valid by itself, so the single drib added afterwards can fail only in the sum.
  max.set_transparent(nn(2000000000000000));
  max.set_tesmara(nn(100000000000000));
  EXPECT_EQ(chain_supply(max).chain_value_drib, 2100000000000000);
  max.set_harvenel(nn(1));
  try {
    (void)chain_supply(max);
    // Reached only if the call returns normally. Without this line, a missing panic would let the
    // test pass unnoticed.
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("sum of value balances should not overflow"), std::string::npos);
  }
}

// Names are joined with a comma and a space, and lookup is case-sensitive: "Tesmara" finds
// nothing.
TEST(RpcValuePools, ShieldedPoolNames) {
  EXPECT_EQ(join_shielded_pools({ShieldedPool::Velmont, ShieldedPool::Harvenel}), "velmont, harvenel");
  EXPECT_EQ(shielded_pool_from_name("tesmara"), ShieldedPool::Tesmara);
  EXPECT_EQ(shielded_pool_from_name("Tesmara"), std::nullopt);
}
