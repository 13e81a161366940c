/*
 * Pins the exact JSON text that to_json produces for the balance and state responses, so key
 * names, key order and the choice between leaving out and nulling an unset value are all checked.
 * The first test covers a flat balance response and a state response left mostly at its defaults.
 * The second fills a pool record and an SPV record in stages, then nests both in one state
 * response and looks for fragments of the result.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/types/block_results.hpp"
#include "norla_rpc/methods/types/zavi_results.hpp"

using namespace norla_rpc;

TEST(RpcZaviResults, BalanceAndBaseState) {
  EXPECT_EQ(to_json(GetZaviAddressBalanceResponse{5, 7, "bh", "p1"}),
            R"({"balance_units":5,"height":7,"blockhash":"bh","policy_id":"p1"})");
  GetZaviStateResponse base;
  base.height = 7;
  base.blockhash = "bh";
  base.policy_id = "p1";
  EXPECT_EQ(to_json(base),
            R"({"liabilities_sats":0,"withdrawal":null,"reserve_utxo":null,"private_pool":null,"height":7,"blockhash":"bh",)"
            R"("policy_id":"p1","balance_units":0,"utxos":[],"next_after":null,"bitcoin_outpoint_used":null,"spv_v2":null})");
}

TEST(RpcZaviResults, NestedRecordsOmitOrNullAsEachKeySays) {
  // The five trailing optionals are unset, and their keys vanish from the pool's text instead of
  // appearing as null.
  PrivatePoolState pool{1, 100, "p", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(pool), R"({"version":1,"activation_height":100,"policy_id":"p","active":false})");
  pool.tree_root = "r";
  pool.private_units = 2;
  pool.commitment_count = 3;
  pool.deposit_right_root = "d";
  pool.deposit_right_count = 4;
  EXPECT_EQ(to_json(pool),
            R"({"version":1,"activation_height":100,"policy_id":"p","active":false,"tree_root":"r","private_units":2,)"
            R"("commitment_count":3,"deposit_right_root":"d","deposit_right_count":4})");

  SpvV2State spv;
  spv.policy_id = "p";
  spv.mode = "v2";
  // Shared by both SPV checks because the ancestors key comes before this run of keys when the
  // list has entries and is left out when it is empty.
  const std::string tail =
      R"("policy_id":"p","activation_height":0,"frozen":false,"first_bitcoin_height":0,"bitcoin_height":0,"bitcoin_time":0,)"
      R"("bitcoin_blockhash":"","bitcoin_chainwork":"","mode":"v2",)";
  EXPECT_EQ(to_json(spv), "{" + tail + R"("bitcoin_header_known":null,"multisig_deposits":null,"private_deposits":null})");
  spv.bitcoin_ancestors = {{800000, "h", "cw", 386089497}};
  spv.bitcoin_header_known = true;
  spv.multisig_deposits = parse_json(R"({"count":2})").value();
  EXPECT_EQ(to_json(spv), R"({"bitcoin_ancestors":[{"height":800000,"hash":"h","chainwork":"cw","bits":386089497}],)" + tail +
                              R"("bitcoin_header_known":true,"multisig_deposits":{"count":2},"private_deposits":null})");

  GetZaviStateResponse full;
  // Keys are given out of order, z before a and y before b; the expected text has them sorted at
  // both levels.
  full.withdrawal = parse_json(R"([{"z":1,"a":{"y":2,"b":3}}])").value();
  full.private_pool = pool;
  full.utxos = {{"o1", "t1", 10}};
  full.next_after = "o1";
  // A set false must print as false, since null already stands for an output nobody asked about.
  full.bitcoin_outpoint_used = false;
  full.spv_v2 = spv;
  const std::string text = to_json(full);
  EXPECT_NE(text.find(R"("withdrawal":[{"a":{"b":3,"y":2},"z":1}],"reserve_utxo":null,"private_pool":{"version":1,)"), std::string::npos);
  EXPECT_NE(text.find(R"("utxos":[{"id":"o1","address":"t1","sats":10}],"next_after":"o1","bitcoin_outpoint_used":false,"spv_v2":{)"),
            std::string::npos);
}
