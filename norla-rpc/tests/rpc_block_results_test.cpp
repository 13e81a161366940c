/*
 * Pins the JSON text of the block, header, treestate and subtree replies. Each test fills the
 * structs by hand and compares the whole output, so key order, number format and the treatment of
 * unset optionals are fixed along with the values. The hashes come from counting(), whose bytes
 * all differ, and comparing each one with kReversed or kAsHeld shows which byte order that field
 * uses.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/types/block_results.hpp"

using namespace norla_rpc;

namespace {

// 00 01 02 ... 1f: written reversed as 1f1e...00.
Hash32 counting(std::uint8_t from = 0) {
  // A start of 1 gives 01 to 20 hex, which differs from the default at each position, so the
  // previous and next block hashes cannot be confused.
  Hash32 h;
  for (std::size_t i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(from + i);
  return h;
}
// The order used for block commitments, final roots and the nonce.
const std::string kAsHeld = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The order used for block hashes, the merkle root and transaction ids.
const std::string kReversed = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";

}  // namespace

// Unset optional fields drop out of the object, while trees stays as an empty object. nTx is not
// set here: it follows from the one entry in tx.
TEST(RpcBlockResults, GenesisBlockAtVerbosityOne) {
  GetBlockResponseObject b;
  b.hash = counting();
  b.confirmations = 10;
  b.height = 0;
  b.tx.push_back(counting());
  EXPECT_EQ(to_json(b), R"({"hash":")" + kReversed + R"(","confirmations":10,"height":0,"nTx":1,"tx":[")" + kReversed +
                            R"("],"trees":{}})");
}

TEST(RpcBlockResults, FullBlockObjectKeepsKeyOrderAndByteOrders) {
  auto b = std::make_shared<GetBlockResponseObject>();
  b->hash = counting();
  // Confirmations are signed, and -1 is written as it stands.
  b->confirmations = -1;
  b->size = 1500;
  b->height = 7;
  b->version = 4;
  b->merkle_root = counting();
  b->block_commitments = counting();
  b->final_velmont_root = counting();
  b->final_tesmara_root = counting();
  // The two forms an entry can take: a hash, written as a quoted reversed id, and a string of
  // finished JSON, inserted without quotes or escaping.
  b->tx = {counting(), std::string(R"({"txid":"x"})")};
  b->time = 1700000000;
  b->nonce = counting();
  b->solution = std::vector<std::uint8_t>{0xab, 0x01};
  // Written as eight hex digits; the header test below uses 0000000a to show the zero padding.
  b->bits = 0x1f07ffff;
  b->difficulty = 1.0;
  b->chain_supply = ValuePoolBalance{"", 1, true, std::nullopt};
  // A pool amount appears twice, as the integer count and as that count times 1e-8, so 1 gives
  // 1e-8. The delta keys are present because a delta is set, and they keep its sign.
  b->value_pools = std::vector<ValuePoolBalance>{ValuePoolBalance{"transparent", 1, true, -1}};
  b->nsm_value_balance = ValuePoolBalance{"nsm", 0, false, std::nullopt};
  b->trees.velmont = 5;
  b->trees.tesmara = 6;
  b->previous_block_hash = counting();
  b->next_block_hash = counting(1);
  JsonWriter w;
  write_get_block(w, GetBlock(b));
  EXPECT_EQ(w.str(),
            R"({"hash":")" + kReversed + R"(","confirmations":-1,"size":1500,"height":7,"version":4,"merkleroot":")" +
                kReversed + R"(","blockcommitments":")" + kAsHeld + R"(","finalvelmontroot":")" + kAsHeld +
                R"(","finaltesmararoot":")" + kAsHeld + R"(","nTx":2,"tx":[")" + kReversed +
                R"(",{"txid":"x"}],"time":1700000000,"nonce":")" + kAsHeld +
                R"(","solution":"ab01","bits":"1f07ffff","difficulty":1.0,)"
                R"("chainSupply":{"chainValue":1e-8,"chainValueDrib":1,"monitored":true},)"
                R"("valuePools":[{"id":"transparent","chainValue":1e-8,"chainValueDrib":1,"monitored":true,"valueDelta":-1e-8,"valueDeltaDrib":-1}],)"
                R"("nsmValueBalance":{"id":"nsm","chainValue":0.0,"chainValueDrib":0,"monitored":false},)"
                R"("trees":{"velmont":{"size":5},"tesmara":{"size":6}},"previousblockhash":")" +
                kReversed + R"(","nextblockhash":"201f1e1d1c1b1a191817161514131211100f0e0d0c0b0a090807060504030201"})");
  // The raw form of a block is one quoted hex string and not an object.
  JsonWriter raw;
  write_get_block(raw, GetBlock(std::vector<std::uint8_t>{0x00, 0xff}));
  EXPECT_EQ(raw.str(), R"("00ff")");
}

TEST(RpcBlockResults, HeaderHeightAndHashTreestateAndSubtrees) {
  GetBlockHeaderObject h;
  h.hash = counting();
  h.confirmations = 1;
  h.height = 2;
  h.version = 4;
  h.merkle_root = counting();
  h.block_commitments = counting();
  h.final_velmont_root = counting();
  h.time = 5;
  h.nonce = counting();
  h.solution = {0x01};
  h.bits = 0x0000000a;
  h.difficulty = 0.5;
  h.previous_block_hash = counting();
  EXPECT_EQ(to_json(h), R"({"hash":")" + kReversed + R"(","confirmations":1,"height":2,"version":4,"merkleroot":")" +
                            kReversed + R"(","blockcommitments":")" + kAsHeld + R"(","finalvelmontroot":")" + kAsHeld +
                            R"(","time":5,"nonce":")" + kAsHeld + R"(","solution":"01","bits":"0000000a","difficulty":0.5,)"
                            R"("previousblockhash":")" + kReversed + R"("})");

  GetBlockHeightAndHashResponse hh{3, counting()};
  // In this reply the hash is an array of 32 decimal numbers in held order, so the expected text
  // is built as 0,1,...,31.
  std::string ints;
  for (int i = 0; i < 32; ++i) {
    if (i) ints += ',';
    ints += std::to_string(i);
  }
  EXPECT_EQ(to_json(hh), R"({"height":3,"hash":[)" + ints + "]}");

  // Velmont is left untouched and still gets its key with empty commitments, whereas mulvec and
  // harvenel have no key until they are set below.
  GetTreestateResponse t;
  t.hash = counting();
  t.height = 9;
  t.time = 10;
  t.tesmara.final_root = std::vector<std::uint8_t>{0xaa};
  t.tesmara.final_state = std::vector<std::uint8_t>{0x01, 0x02};
  EXPECT_EQ(to_json(t), R"({"hash":")" + kReversed + R"(","height":9,"time":10,"velmont":{"commitments":{}},)"
                            R"("tesmara":{"commitments":{"finalRoot":"aa","finalState":"0102"}}})");
  t.mulvec = TreeCommitments{};
  // A state that is set but empty is written as "", while the root without a value loses its key.
  t.harvenel = TreeCommitments{std::nullopt, std::vector<std::uint8_t>{}};
  EXPECT_EQ(to_json(t), R"({"hash":")" + kReversed + R"(","height":9,"time":10,"mulvec":{"commitments":{}},"velmont":{"commitments":{}},)"
                            R"("tesmara":{"commitments":{"finalRoot":"aa","finalState":"0102"}},"harvenel":{"commitments":{"finalState":""}}})");

  // 65535 is the largest 16-bit index, and an empty list is still written as [].
  GetSubtreesByIndexResponse s{"tesmara", 65535, {}};
  EXPECT_EQ(to_json(s), R"({"pool":"tesmara","start_index":65535,"subtrees":[]})");
  s.subtrees = {{"ab12", 100}, {"cd", 200}};
  EXPECT_EQ(to_json(s), R"({"pool":"tesmara","start_index":65535,"subtrees":[{"root":"ab12","end_height":100},{"root":"cd","end_height":200}]})");
}
