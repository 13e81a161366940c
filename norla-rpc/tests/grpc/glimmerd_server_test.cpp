// The light-wallet server end to end over a regtest state, with the node's JSON-RPC methods and the mempool
// replaced by recording fakes: latest block, compact blocks and their refusals, block ranges in both
// directions and past the tip, transactions from the chain and the mempool, sending, tree states, subtree
// roots, server information, Ping, reflection and malformed requests.
#include <gtest/gtest.h>

#include <algorithm>

#include "grpc_test_support.hpp"
#include "span_capture.hpp"
#include "norla_rpc/glimmerd/server.hpp"
#include "platform/hex.hpp"
#include "reflection_v1.grpc.pb.h"
#include "service.grpc.pb.h"

namespace {

using namespace grpc_test;
namespace lw = norla_rpc::glimmerd;
namespace sdk_rpc = dravo::wallet::sdk::rpc;
namespace mp = norla_rpc::node::mempool;

// Stands in for the node's JSON-RPC methods: each override hands back a field that a test may
// replace, and most also leave a line in calls or keep their arguments in a last_ field. The lock
// covers calls alone, so tests set the answers and read the records only between finished
// requests, never while one is running.
struct FakeNode final : lw::NodeMethods {
  std::mutex m;
  std::vector<std::string> calls;
  platform::Result<std::string, lw::RpcError> sent = std::string(64, 'a');
  platform::Result<lw::TreeStateAnswer, lw::RpcError> tree = lw::TreeStateAnswer{};
  platform::Result<std::vector<lw::SubtreeAnswer>, lw::RpcError> subtrees = std::vector<lw::SubtreeAnswer>{};
  std::optional<std::uint16_t> last_limit;

  void record(std::string c) {
    std::lock_guard l(m);
    calls.push_back(std::move(c));
  }
  platform::Result<std::string, lw::RpcError> send_raw_transaction(const std::string& hex) override {
    record("sendrawtransaction " + hex);
    return sent;
  }
  platform::Result<lw::TreeStateAnswer, lw::RpcError> z_gettreestate(const std::string& s) override {
    record("z_gettreestate " + s);
    return tree;
  }
  // The limit is kept apart from the recorded line because an absent limit and a number must stay
  // distinguishable.
  platform::Result<std::vector<lw::SubtreeAnswer>, lw::RpcError> z_getsubtreesbyindex(
      const std::string& pool, std::uint16_t start, std::optional<std::uint16_t> limit) override {
    record("z_getsubtreesbyindex " + pool + " " + std::to_string(start));
    last_limit = limit;
    return subtrees;
  }
  // This leaves no entry in calls, so a test can compare the whole list against the tree state
  // requests alone. The heights 4 and 7 differ so that swapping them shows, and the branch id
  // starts with a zero digit to test its padding.
  platform::Result<lw::BlockchainInfoAnswer, lw::RpcError> getblockchaininfo() override {
    return lw::BlockchainInfoAnswer{"test", 4, 7, 0x0aabbccd};
  }
  platform::Result<lw::InfoAnswer, lw::RpcError> getinfo() override {
    // The span test looks for this line to prove that the node method runs inside the request's
    // span.
    platform::log::info("norla_rpc::glimmerd::test", "getinfo asked");
    return lw::InfoAnswer{"v4.1.1-877212414", "/Pellworth:4.1.1/"};
  }
  platform::Result<std::vector<std::string>, lw::RpcError> txids = std::vector<std::string>{};
  std::optional<std::uint32_t> last_start, last_end;
  platform::Result<std::vector<std::string>, lw::RpcError> getaddresstxids(const std::vector<std::string>& addresses,
                                                                          std::optional<std::uint32_t> start,
                                                                          std::optional<std::uint32_t> end) override {
    // at(0) throws on an empty list, so the server has to pass at least one address here.
    record("getaddresstxids " + addresses.at(0));
    last_start = start;
    last_end = end;
    return txids;
  }
  platform::Result<lw::BalanceAnswer, lw::RpcError> balance = lw::BalanceAnswer{1234, 5678};
  std::vector<std::string> last_addresses;
  platform::Result<lw::BalanceAnswer, lw::RpcError> getaddressbalance(const std::vector<std::string>& a) override {
    record("getaddressbalance");
    last_addresses = a;
    return balance;
  }
  platform::Result<std::vector<lw::UtxoAnswer>, lw::RpcError> utxos = std::vector<lw::UtxoAnswer>{};
  platform::Result<std::vector<lw::UtxoAnswer>, lw::RpcError> getaddressutxos(const std::vector<std::string>& a,
                                                                              std::uint64_t start,
                                                                              std::uint32_t max) override {
    record("getaddressutxos " + std::to_string(a.size()) + " " + std::to_string(start) + " " + std::to_string(max));
    return utxos;
  }
};

// Runs a real server on a loopback port over a regtest state and talks to it through a generated
// client stub. The server reaches the fakes through the handles given in SetUp, so a test steers
// it by changing node, the mempool fields or changes while it runs. The mempool fields are shared
// with server threads and need mempool_lock.
struct GlimmerdFixture : ::testing::Test {
  RegtestState state;
  std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
  // The fake mempool's transactions, in its answer order.
  std::mutex mempool_lock;
  std::vector<norla_chain::transaction::UnminedTx> mempool_txs;
  // When set, this answers every mempool request, whatever mempool_txs holds.
  std::optional<norla_rpc::node::mempool::MempoolServiceError> mempool_error;
  void set_mempool(std::vector<norla_chain::transaction::UnminedTx> txs) {
    std::lock_guard l(mempool_lock);
    mempool_txs = std::move(txs);
  }
  // Tests announce mempool changes through this sender; the server is given it in SetUp.
  mp::ChangeSender changes;
  std::unique_ptr<lw::ServerTask> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<sdk_rpc::CompactTxStreamer::Stub> stub;

  void SetUp() override {
    // Answers a full listing with all transactions, and a lookup by mined or unmined id with the
    // matching ones, in the order of mempool_txs. A request of another kind gets an empty list.
    // The closure holds the fixture's this pointer, so the server must stop before the fixture
    // goes away.
    lw::MempoolCall mempool = [this](mp::MempoolRequest req) -> platform::Result<mp::MempoolResponse, mp::MempoolServiceError> {
      std::lock_guard l(mempool_lock);
      if (mempool_error) return platform::err(*mempool_error);
      if (std::holds_alternative<mp::request::FullTransactions>(req)) {
        mp::FullTransactionList all;
        for (const auto& t : mempool_txs) {
          mp::VerifiedMempoolTx v;
          v.accepted.unmined = t;
          all.transactions.push_back(std::move(v));
        }
        return mp::MempoolResponse(std::move(all));
      }
      mp::response::TransactionList found;
      for (const auto& t : mempool_txs) {
        if (const auto* by_mined = std::get_if<mp::request::TransactionsByMinedId>(&req)) {
          if (by_mined->ids.count(t.id.mined_id()) != 0) found.txs.push_back(t);
        } else if (const auto* by_id = std::get_if<mp::request::TransactionsByUnminedId>(&req)) {
          if (by_id->ids.count(t.id) != 0) found.txs.push_back(t);
        }
      }
      return mp::MempoolResponse(std::move(found));
    };
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
    // channel below asks the server for the port it really got.
    auto started = lw::init(norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0),
                            lw::LightWalletHandles{node, *state.reader, mempool, *state.watcher, changes,
                                                   Network::default_regtest()});
    // A failed assertion here keeps the test body from running, so no test uses a null stub.
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started.value().task);
    channel = grpc::CreateChannel(server->local_addr().to_string(), grpc::InsecureChannelCredentials());
    stub = sdk_rpc::CompactTxStreamer::NewStub(channel);
  }
  // Stops the server while the state, the fakes and the mempool closure's target are all still
  // alive. Resetting twice does no harm, which lets a test stop the server earlier itself.
  void TearDown() override { server.reset(); }

  // Each call needs a context of its own, since gRPC does not allow reuse. The 20 second deadline
  // turns a hang into a failed status. A temporary from here lives until the end of the full
  // expression, which is enough for a unary call; a stream needs a named one that outlives its
  // reader.
  static std::unique_ptr<grpc::ClientContext> ctx() {
    auto c = std::make_unique<grpc::ClientContext>();
    c->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    return c;
  }
  static sdk_rpc::BlockID by_height(std::uint64_t h) {
    sdk_rpc::BlockID id;
    id.set_height(h);
    return id;
  }
  static sdk_rpc::BlockID by_hash(const std::string& h) {
    sdk_rpc::BlockID id;
    id.set_hash(h);
    return id;
  }
  // An empty optional leaves that end out of the message altogether, which differs from sending an
  // empty BlockID. The blocks read before the end are returned along with the status, so a stream
  // that fails midway can be checked for both.
  std::pair<std::vector<sdk_rpc::CompactBlock>, grpc::Status> range(std::optional<sdk_rpc::BlockID> start,
                                                                std::optional<sdk_rpc::BlockID> end, bool nullifiers = false) {
    sdk_rpc::BlockRange req;
    if (start) *req.mutable_start() = *start;
    if (end) *req.mutable_end() = *end;
    auto c = ctx();
    auto reader = nullifiers ? stub->GetBlockRangeNullifiers(c.get(), req) : stub->GetBlockRange(c.get(), req);
    std::vector<sdk_rpc::CompactBlock> got;
    sdk_rpc::CompactBlock b;
    while (reader->Read(&b)) got.push_back(b);
    // The read loop has drained the stream by now, so Finish has only the final status left to
    // fetch.
    return {got, reader->Finish()};
  }
};

TEST_F(GlimmerdFixture, LatestBlockIsTheBestTipWithItsSerializedHash) {
  sdk_rpc::BlockID id;
  ASSERT_TRUE(stub->GetLatestBlock(ctx().get(), sdk_rpc::ChainSpec{}, &id).ok());
  // The fixture's chain holds the blocks 0 to 4, and many expectations below rest on 4 being the
  // tip.
  EXPECT_EQ(id.height(), 4u);
  EXPECT_EQ(id.hash(), serialized_bytes(state.blocks[4]->hash()));
}

TEST_F(GlimmerdFixture, CompactBlocksByHeightOrHashAndTheirRefusals) {
  // The lowest block that a height can name, one in the middle, and the tip.
  for (std::size_t h : {1u, 2u, 4u}) {
    for (bool hash : {false, true}) {
      SCOPED_TRACE(std::to_string(h) + (hash ? " by hash" : " by height"));
      sdk_rpc::CompactBlock b;
      // With both, the hash decides: the height given here names another block.
      auto id = hash ? by_hash(serialized_bytes(state.blocks[h]->hash())) : by_height(h);
      // Block 1 is given the height 2, and blocks 2 and 4 are given the height 1, so a server that
      // followed the height would return the wrong block.
      if (hash) id.set_height(h == 1 ? 2 : 1);
      ASSERT_TRUE(stub->GetBlock(ctx().get(), id, &b).ok());
      EXPECT_EQ(b.height(), h);
      EXPECT_EQ(b.hash(), serialized_bytes(state.blocks[h]->hash()));
      EXPECT_EQ(b.prevhash(), serialized_bytes(state.blocks[h - 1]->hash()));
      EXPECT_EQ(b.time(), static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                          state.blocks[h]->header->time.time_since_epoch())
                                                          .count()));
      EXPECT_TRUE(b.header().empty());
      EXPECT_EQ(b.vtx_size(), 0);  // transparent-only blocks
      EXPECT_TRUE(b.has_chainmetadata());
      EXPECT_EQ(b.protoversion(), 0u);
    }
  }
  // The genesis block is reachable by its hash only.
  sdk_rpc::CompactBlock genesis;
  // A height of 0 cannot be told from an unset one in this message, so block 0 needs its hash.
  ASSERT_TRUE(stub->GetBlockNullifiers(ctx().get(), by_hash(serialized_bytes(state.blocks[0]->hash())), &genesis).ok());
  EXPECT_EQ(genesis.height(), 0u);

  struct Case {
    const char* name;
    sdk_rpc::BlockID id;
    grpc::StatusCode code;
    std::string message;
  };
  // The first three ids are refused by their form alone, the last two only because no block
  // matches. The display-order hash has the right length of 32 bytes but is reversed, so it is
  // well formed and simply not found.
  const std::vector<Case> cases = {
      {"height 0 and no hash", by_height(0), grpc::StatusCode::INVALID_ARGUMENT, "block id must specify a hash or a height"},
      {"31-byte hash", by_hash(std::string(31, 'x')), grpc::StatusCode::INVALID_ARGUMENT, "block hash must be 32 bytes, got 31"},
      {"height 2^31", by_height(2147483648u), grpc::StatusCode::INVALID_ARGUMENT, "block height out of range: 2147483648"},
      {"above the tip", by_height(5), grpc::StatusCode::NOT_FOUND, "block not found"},
      {"hash in display order", by_hash(display_bytes(state.blocks[2]->hash())), grpc::StatusCode::NOT_FOUND,
       "block not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdk_rpc::CompactBlock b;
    // The nullifier variant has to refuse the same ids with the same code and text.
    for (bool nullifiers : {false, true}) {
      auto st = nullifiers ? stub->GetBlockNullifiers(ctx().get(), c.id, &b) : stub->GetBlock(ctx().get(), c.id, &b);
      EXPECT_EQ(st.error_code(), c.code);
      EXPECT_EQ(st.error_message(), c.message);
    }
  }
}

// Blocks are sent until the first missing one, and the stream then ends with NOT_FOUND. For 2 to
// 10 that gives 2, 3 and 4 before block 5 is missed. For 6 down to 3 the very first block is
// missing, so nothing is sent although 3 and 4 exist.
TEST_F(GlimmerdFixture, BlockRangesRunInBothDirectionsAndEndWithNotFoundPastTheTip) {
  struct Case {
    const char* name;
    std::uint64_t start, end;
    std::vector<std::uint64_t> heights;
    grpc::StatusCode code;
  };
  const std::vector<Case> cases = {
      {"upward", 1, 3, {1, 2, 3}, grpc::StatusCode::OK},
      {"downward", 4, 1, {4, 3, 2, 1}, grpc::StatusCode::OK},
      {"one block", 3, 3, {3}, grpc::StatusCode::OK},
      {"past the tip", 2, 10, {2, 3, 4}, grpc::StatusCode::NOT_FOUND},
      {"starting past the tip, downward", 6, 3, {}, grpc::StatusCode::NOT_FOUND},
  };
  for (const auto& c : cases) {
    for (bool nullifiers : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (nullifiers ? " (nullifiers)" : ""));
      auto [blocks, st] = range(by_height(c.start), by_height(c.end), nullifiers);
      std::vector<std::uint64_t> heights;
      for (const auto& b : blocks) {
        heights.push_back(b.height());
        // Comparing hashes as well shows that each message carries the block of its height, not
        // just a matching number.
        EXPECT_EQ(b.hash(), serialized_bytes(state.blocks[b.height()]->hash()));
      }
      EXPECT_EQ(heights, c.heights);
      EXPECT_EQ(st.error_code(), c.code);
      if (c.code == grpc::StatusCode::NOT_FOUND) {
        EXPECT_EQ(st.error_message(), "block not found");
      }
    }
  }
}

// Both ends are checked before any block goes out, so even a good start followed by a bad end
// yields an empty stream. A range takes heights only, although GetBlock accepts hashes.
TEST_F(GlimmerdFixture, BlockRangesRefuseMissingHashOrZeroEndsBeforeStreaming) {
  const auto hash = by_hash(serialized_bytes(state.blocks[2]->hash()));
  struct Case {
    const char* name;
    std::optional<sdk_rpc::BlockID> start, end;
    std::string message;
  };
  // The start at height 0 gets the message for an empty id, because a zero height counts as no
  // height at all.
  const std::vector<Case> cases = {
      {"no start", std::nullopt, by_height(2), "start block not specified"},
      {"no end", by_height(2), std::nullopt, "end block not specified"},
      {"start by hash", hash, by_height(3), "start block must be specified as a height"},
      {"end by hash", by_height(1), hash, "end block must be specified as a height"},
      {"start at genesis", by_height(0), by_height(2), "block id must specify a hash or a height"},
      {"end height out of range", by_height(1), by_height(1ull << 31), "block height out of range: 2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [blocks, st] = range(c.start, c.end);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(st.error_message(), c.message);
  }
}

TEST_F(GlimmerdFixture, TransactionsComeFromTheBestChainThenTheMempool) {
  const auto& mined = state.blocks[2]->transactions[1];  // a transfer at height 2
  const auto mined_bytes = mined->to_serialized().bytes();
  tx_fixtures::Rng r(3);
  auto pending = std::make_shared<const norla_chain::transaction::Transaction>(
      norla_chain::transaction::Transaction::from_data(tx_fixtures::v4(r)));
  // This transaction is only in the fake mempool and never in a block, so finding it proves that
  // the lookup moves on after the chain.
  set_mempool({norla_chain::transaction::unmined_tx_new(pending)});
  const auto pending_bytes = pending->to_serialized().bytes();

  // Looks a transaction up by the raw bytes of its hash in internal order.
  auto get = [&](const std::string& hash, sdk_rpc::RawTransaction* out) {
    sdk_rpc::TxFilter f;
    f.set_hash(hash);
    return stub->GetTransaction(ctx().get(), f, out);
  };
  sdk_rpc::RawTransaction t;
  // The transaction hash is wrapped in a block hash only to reuse serialized_bytes; the value
  // stays that of the transaction.
  ASSERT_TRUE(get(serialized_bytes(norla_chain::block::Hash{mined->hash().bytes}), &t).ok());
  EXPECT_EQ(t.height(), 2u);  // the mempool is not asked for a mined transaction
  EXPECT_EQ(t.data(), std::string(mined_bytes.begin(), mined_bytes.end()));

  ASSERT_TRUE(get(std::string(pending->hash().bytes.begin(), pending->hash().bytes.end()), &t).ok());
  // Height 0 marks a transaction that is not mined yet.
  EXPECT_EQ(t.height(), 0u);
  EXPECT_EQ(t.data(), std::string(pending_bytes.begin(), pending_bytes.end()));

  auto st = get(std::string(32, '\x11'), &t);
  // NOT_FOUND needs a miss in both places: the chain and a mempool that answered.
  EXPECT_EQ(st.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "transaction not found");

  sdk_rpc::TxFilter block_and_index;  // only the hash is read
  *block_and_index.mutable_block() = by_height(2);
  // A block and an index do not replace the hash: the empty hash field is refused for its length
  // of 0.
  block_and_index.set_index(1);
  st = stub->GetTransaction(ctx().get(), block_and_index, &t);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st.error_message(), "transaction hash must be 32 bytes, got 0");

  {
    // The lock is released before the next request, because the mempool closure takes the same
    // lock on a server thread; holding it across the call would block until the deadline.
    std::lock_guard l(mempool_lock);
    mempool_error = norla_rpc::node::mempool::mempool_service_error::NotActive{};
  }
  // The same unknown hash gave NOT_FOUND above. With the mempool failing, the server cannot tell
  // whether the transaction exists, so it reports an internal error instead.
  st = get(std::string(32, '\x11'), &t);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(st.error_message(), "failed to query mempool: mempool is not active: wait for Norla to sync to the tip");
}

TEST_F(GlimmerdFixture, SideChainTransactionsCarryTheSideChainHeightUnlessTheMempoolHasThem) {
  // The side block competes with block 4 for the tip.
  auto side = state.commit_side_block(5);
  const auto best = *state.watcher->chain_tip_hash();
  // Either of the two blocks may have become the best, so the test takes its transaction from the
  // one that lost.
  const auto& other = best == side->hash() ? *state.blocks[4] : *side;
  const auto& tx = other.transactions[0];
  sdk_rpc::TxFilter f;
  f.set_hash(std::string(tx->hash().bytes.begin(), tx->hash().bytes.end()));
  sdk_rpc::RawTransaction t;
  ASSERT_TRUE(stub->GetTransaction(ctx().get(), f, &t).ok());
  // This is 2^64 - 1, the value of -1 in an unsigned 64-bit field, and it marks a transaction
  // found only on a side chain.
  EXPECT_EQ(t.height(), 18446744073709551615ull);
  // Once the mempool holds the same transaction, its answer wins over the side chain's and the
  // height falls back to 0.
  set_mempool({norla_chain::transaction::unmined_tx_new(tx)});
  ASSERT_TRUE(stub->GetTransaction(ctx().get(), f, &t).ok());
  EXPECT_EQ(t.height(), 0u);
  const auto b = tx->to_serialized().bytes();
  EXPECT_EQ(t.data(), std::string(b.begin(), b.end()));
}

TEST_F(GlimmerdFixture, SendTransactionReportsTheNodeMethodsOutcomeInsideTheResponse) {
  sdk_rpc::RawTransaction req;
  // The explicit length keeps both bytes as raw data; the node method must receive them as the hex
  // text 01ab.
  req.set_data(std::string("\x01\xab", 2));
  sdk_rpc::SendResponse resp;
  ASSERT_TRUE(stub->SendTransaction(ctx().get(), req, &resp).ok());
  // On success the error message field carries the transaction id that the node method returned.
  EXPECT_EQ(resp.errorcode(), 0);
  EXPECT_EQ(resp.errormessage(), std::string(64, 'a'));
  EXPECT_EQ(node->calls.back(), "sendrawtransaction 01ab");

  // A rejection by the node is still a successful gRPC call: code and message travel inside the
  // response, so a client has to look at errorcode as well as the status.
  node->sent = platform::err(lw::RpcError{-22, "failed to parse transaction"});
  ASSERT_TRUE(stub->SendTransaction(ctx().get(), req, &resp).ok());
  EXPECT_EQ(resp.errorcode(), -22);
  EXPECT_EQ(resp.errormessage(), "failed to parse transaction");

  // One byte over the limit of 2,000,000. Unlike a rejection by the node, this comes back as a
  // gRPC status.
  req.set_data(std::string(2'000'001, '\0'));
  auto st = stub->SendTransaction(ctx().get(), req, &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st.error_message(), "transaction too large: the limit is 2000000 bytes");
}

// A height is passed on as decimal text and a hash as its hex string. The latest state is asked
// for by the tip's hash, not its height, which names one block even if the best chain changes in
// between.
TEST_F(GlimmerdFixture, TreeStatesAskTheNodeByHeightHashOrTip) {
  lw::TreeStateAnswer a;
  a.hash = state.blocks[3]->hash();
  a.height = 3;
  a.time = 1700000000;
  // Tesmara stays unset here while Harvenel is present without a state. Both must come out as an
  // empty string, and only Velmont as the hex 01ff.
  a.velmont = lw::Bytes{0x01, 0xff};
  a.harvenel = std::optional<lw::Bytes>{};  // a Harvenel part without a state
  node->tree = a;

  sdk_rpc::TreeState by_h, by_hash_state, latest;
  ASSERT_TRUE(stub->GetTreeState(ctx().get(), by_height(3), &by_h).ok());
  ASSERT_TRUE(stub->GetTreeState(ctx().get(), by_hash(serialized_bytes(a.hash)), &by_hash_state).ok());
  ASSERT_TRUE(stub->GetLatestTreeState(ctx().get(), sdk_rpc::Empty{}, &latest).ok());
  const std::vector<std::string> expected_calls = {"z_gettreestate 3", "z_gettreestate " + a.hash.to_string(),
                                                   "z_gettreestate " + state.blocks[4]->hash().to_string()};
  EXPECT_EQ(node->calls, expected_calls);
  // The whole messages are compared as bytes, so asking by height or by hash may not differ in any
  // field.
  EXPECT_EQ(by_h.SerializeAsString(), by_hash_state.SerializeAsString());
  EXPECT_EQ(by_h.network(), "test");
  EXPECT_EQ(by_h.height(), 3u);
  EXPECT_EQ(by_h.hash(), a.hash.to_string());
  EXPECT_EQ(by_h.time(), 1700000000u);
  EXPECT_EQ(by_h.velmonttree(), "01ff");
  EXPECT_EQ(by_h.tesmaratree(), "");
  EXPECT_EQ(by_h.harveneltree(), "");

  sdk_rpc::TreeState t;
  auto st = stub->GetTreeState(ctx().get(), by_height(0), &t);
  EXPECT_EQ(st.error_message(), "block id must specify a hash or a height");
  // For this method the node's error -8 means that the block is missing and becomes NOT_FOUND,
  // while other codes such as -1 become INTERNAL. The mapping depends on the method: for unspent
  // outputs the same -8 becomes INVALID_ARGUMENT.
  node->tree = platform::err(lw::RpcError{-8, "block height not in best chain"});
  st = stub->GetTreeState(ctx().get(), by_height(9), &t);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "block height not in best chain");
  node->tree = platform::err(lw::RpcError{-1, "state failure"});
  st = stub->GetTreeState(ctx().get(), by_height(9), &t);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
}

TEST_F(GlimmerdFixture, SubtreeRootsNameTheirCompletingBlocksInDisplayOrder) {
  // The second root starts with a zero digit, so its first byte must come out as 0x0b.
  const std::string root_a(64, 'a'), root_b = "0b" + std::string(62, '0');
  // The third root is not hex. The stream has to send the two before it, fail there, and never
  // reach the valid fourth entry.
  node->subtrees = std::vector<lw::SubtreeAnswer>{{root_a, 2}, {root_b, 4}, {"zz", 4}, {root_a, 1}};
  sdk_rpc::GetSubtreeRootsArg arg;
  arg.set_shieldedprotocol(sdk_rpc::harvenel);
  arg.set_startindex(65535);
  // 70000 does not fit in 16 bits. It must be capped at 65535; plain truncation would give 4464
  // and cut the list short without notice.
  arg.set_maxentries(70000);
  auto c = ctx();
  auto reader = stub->GetSubtreeRoots(c.get(), arg);
  std::vector<sdk_rpc::SubtreeRoot> got;
  sdk_rpc::SubtreeRoot m;
  while (reader->Read(&m)) got.push_back(m);
  auto st = reader->Finish();
  EXPECT_EQ(node->calls.back(), "z_getsubtreesbyindex harvenel 65535");
  EXPECT_EQ(node->last_limit, std::optional<std::uint16_t>(65535));
  ASSERT_EQ(got.size(), 2u);  // the bad root ends the stream
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(st.error_message(), "invalid subtree root hex");
  EXPECT_EQ(got[0].roothash(), std::string(32, '\xaa'));
  EXPECT_EQ(got[0].completingblockheight(), 2u);
  // The completing block's hash is in display order here, whereas GetLatestBlock and GetBlock
  // return the serialized order.
  EXPECT_EQ(got[0].completingblockhash(), display_bytes(state.blocks[2]->hash()));
  EXPECT_EQ(got[1].roothash()[0], '\x0b');
  EXPECT_EQ(got[1].completingblockhash(), display_bytes(state.blocks[4]->hash()));

  struct Case {
    const char* name;
    int protocol;
    std::uint32_t start;
    std::string message;
  };
  // The case with two faults fixes the order of the checks: the protocol is judged before the
  // start index. 65536 is the first start index that no longer fits.
  const std::vector<Case> cases = {
      {"protocol 3", 3, 0, "unknown shielded protocol"},
      {"protocol 3 with a bad start", 3, 70000, "unknown shielded protocol"},
      {"start index 65536", 0, 65536, "start index must fit in 16 bits"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The cast puts a number on the wire that the enum does not name. Proto3 keeps such values, so
    // the server itself has to refuse them.
    arg.set_shieldedprotocol(static_cast<sdk_rpc::ShieldedProtocol>(k.protocol));
    arg.set_startindex(k.start);
    auto cc = ctx();
    auto rd = stub->GetSubtreeRoots(cc.get(), arg);
    EXPECT_FALSE(rd->Read(&m));
    auto s = rd->Finish();
    EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(s.error_message(), k.message);
  }
  // No limit for maxEntries 0, and a completing height above the tip.
  node->subtrees = std::vector<lw::SubtreeAnswer>{{root_a, 9}};
  arg.set_shieldedprotocol(sdk_rpc::velmont);
  arg.set_startindex(0);
  arg.set_maxentries(0);
  auto c2 = ctx();
  auto rd = stub->GetSubtreeRoots(c2.get(), arg);
  EXPECT_FALSE(rd->Read(&m));
  st = rd->Finish();
  // Zero entries means no limit, so the node method must get an empty optional and not the number
  // 0.
  EXPECT_EQ(node->last_limit, std::nullopt);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "completing block not found");
}

TEST_F(GlimmerdFixture, ServerInformationPingAndMempoolListing) {
  sdk_rpc::GlimmerdInfo info;
  ASSERT_TRUE(stub->GetGlimmerdInfo(ctx().get(), sdk_rpc::Empty{}, &info).ok());
  // The version and the dravod build below both come from the build field of the node's getinfo
  // answer.
  EXPECT_EQ(info.version(), "v4.1.1-877212414");
  EXPECT_EQ(info.vendor(), "DravoFoundation/norla");
  EXPECT_TRUE(info.taddrsupport());
  EXPECT_EQ(info.chainname(), "test");
  EXPECT_EQ(info.velmontactivationheight(), Network::default_regtest().velmont_activation_height());
  EXPECT_EQ(info.consensusbranchid(), "0aabbccd");  // zero-padded to 8 digits
  // The two heights must keep their places: 4 is the node's block count and 7 its estimate.
  EXPECT_EQ(info.blockheight(), 4u);
  EXPECT_EQ(info.estimatedheight(), 7u);
  EXPECT_EQ(info.dravodbuild(), "v4.1.1-877212414");
  EXPECT_EQ(info.dravodsubversion(), "/Pellworth:4.1.1/");
  EXPECT_TRUE(info.gitcommit().empty() && info.donationaddress().empty());

  sdk_rpc::PingResponse pong;
  auto st = stub->Ping(ctx().get(), sdk_rpc::Duration{}, &pong);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), "Ping is disabled");

  sdk_rpc::Exclude exclude;
  // One entry more than the limit of 20,000. The entries' content does not matter, because the
  // count alone leads to the refusal.
  for (int i = 0; i < 20001; ++i) exclude.mutable_txid()->Add()->push_back('x');
  auto c = ctx();
  auto reader = stub->GetMempoolTx(c.get(), exclude);
  sdk_rpc::CompactTx tx;
  EXPECT_FALSE(reader->Read(&tx));
  st = reader->Finish();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st.error_message(), "too many exclude entries: the limit is 20000");
  exclude.mutable_txid()->RemoveLast();  // exactly 20,000: accepted
  auto c2 = ctx();
  reader = stub->GetMempoolTx(c2.get(), exclude);
  // The fake mempool is empty, so no message arrives here either; only the OK status tells this
  // apart from the refusal above.
  EXPECT_FALSE(reader->Read(&tx));
  EXPECT_TRUE(reader->Finish().ok());
}

// Sends hand-made request bytes past the generated stub, which could not produce them, and checks
// both the status code and the decoder's exact text. The second half uses the reflection service
// on the same channel.
TEST_F(GlimmerdFixture, MalformedRequestsUnknownMethodsAndReflection) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    grpc::StatusCode code;
    std::string message;  // checked when not empty
  };
  const std::string svc = "/dravo.wallet.sdk.rpc.CompactTxStreamer/";
  const std::string decode = "failed to decode Protobuf message: ";
  // A field's key is its number times 8 plus its wire type. 0x0a is thus field 1 as
  // length-delimited, where height wants a varint, and 0x0e is field 1 with the invalid type 6.
  // 0x12 0x20 0x01 announces 32 bytes for field 2 but brings one. 0x38 is field 7, which BlockID
  // lacks: it is skipped, and the id left empty is then refused by the method. Bodies with a zero
  // byte need the explicit length, or the string would end there.
  const std::vector<Case> cases = {
      {"method name in the wrong case", svc + "getLatestBlock", "", grpc::StatusCode::UNIMPLEMENTED, ""},
      {"indexer method on the light-wallet server", "/norla.indexer.rpc.Indexer/GetBlock", "",
       grpc::StatusCode::UNIMPLEMENTED, ""},
      // BlockID.height sent length-delimited.
      {"wrong wire type", svc + "GetBlock", std::string("\x0a\x01\x00", 3), grpc::StatusCode::INTERNAL,
       decode + "BlockId.height: invalid wire type: LengthDelimited (expected Varint)"},
      {"wrong wire type one message down", svc + "GetBlockRange", std::string("\x0a\x02\x0a\x00", 4),
       grpc::StatusCode::INTERNAL,
       decode + "BlockId.height: BlockRange.start: invalid wire type: LengthDelimited (expected Varint)"},
      {"invalid wire type", svc + "GetBlock", std::string("\x0e\x00", 2), grpc::StatusCode::INTERNAL,
       decode + "invalid wire type value: 6"},
      {"wire type 7", svc + "GetLatestBlock", std::string("\x0f", 1), grpc::StatusCode::INTERNAL,
       decode + "invalid wire type value: 7"},
      {"tag 0", svc + "GetBlock", std::string("\x00\x01", 2), grpc::StatusCode::INTERNAL, decode + "invalid tag value: 0"},
      {"truncated varint", svc + "GetBlock", std::string("\x08\xff", 2), grpc::StatusCode::INTERNAL,
       decode + "BlockId.height: invalid varint"},
      {"truncated field", svc + "GetTreeState", std::string("\x12\x20\x01", 3), grpc::StatusCode::INTERNAL,
       decode + "BlockId.hash: buffer underflow"},
      {"invalid UTF-8", svc + "GetAddressUtxos", std::string("\x0a\x02\xff\xfe", 4), grpc::StatusCode::INTERNAL,
       decode + "GetAddressUtxosArg.addresses: invalid string value: data is not UTF-8 encoded"},
      {"camel-case field", svc + "GetAddressUtxos", std::string("\x10\x80", 2), grpc::StatusCode::INTERNAL,
       decode + "GetAddressUtxosArg.start_height: invalid varint"},
      {"unknown field decodes and is refused by the method", svc + "GetBlock", std::string("\x38\x05", 2),
       grpc::StatusCode::INVALID_ARGUMENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = raw_unary(channel, c.method, c.body);
    EXPECT_EQ(r.status.error_code(), c.code) << r.status.error_message();
    // An empty message means that only the code is compared for this case.
    if (!c.message.empty()) {
      EXPECT_EQ(r.status.error_message(), c.message);
    }
  }

  auto refl = grpc::reflection::v1::ServerReflection::NewStub(channel);
  auto rc = ctx();
  auto stream = refl->ServerReflectionInfo(rc.get());
  grpc::reflection::v1::ServerReflectionRequest req;
  grpc::reflection::v1::ServerReflectionResponse resp;
  req.set_list_services("");
  // List and file requests share one bidirectional stream, and each write is followed by a read of
  // its answer.
  ASSERT_TRUE(stream->Write(req));
  ASSERT_TRUE(stream->Read(&resp));
  std::vector<std::string> names;
  for (const auto& s : resp.list_services_response().service()) names.push_back(s.name());
  std::sort(names.begin(), names.end());
  // The list is exact, so adding a service to this server requires a change here.
  EXPECT_EQ(names,
            (std::vector<std::string>{"dravo.wallet.sdk.rpc.CompactTxStreamer", "grpc.reflection.v1.ServerReflection"}));
  // The service file comes with the compact formats it imports.
  req.set_file_by_filename("service.proto");
  ASSERT_TRUE(stream->Write(req));
  ASSERT_TRUE(stream->Read(&resp));
  EXPECT_EQ(resp.file_descriptor_response().file_descriptor_proto_size(), 2);
  // Closing the client's side lets the server end the stream, and only then can Finish return OK.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
}

// Builds a mempool transaction from random fixture data: version 4 with shielded parts, or version
// 1 with transparent ones only. The generator moves on with each call, so transactions made from
// one generator differ.
norla_chain::transaction::UnminedTx unmined(tx_fixtures::Rng& r, bool shielded) {
  auto data = shielded ? tx_fixtures::v4(r) : tx_fixtures::v1(r);
  return norla_chain::transaction::unmined_tx_new(
      std::make_shared<const norla_chain::transaction::Transaction>(norla_chain::transaction::Transaction::from_data(data)));
}

// Gives the serialized transaction as a string, the form in which RawTransaction carries its data.
std::string bytes_of(const norla_chain::transaction::UnminedTx& t) {
  auto b = t.transaction->to_serialized().bytes();
  return std::string(b.begin(), b.end());
}

TEST_F(GlimmerdFixture, MempoolListingShowsShieldedTransactionsMinusExcludedOnes) {
  tx_fixtures::Rng r(21);
  auto shielded = unmined(r, true), transparent = unmined(r, false);
  // The transparent transaction comes first on purpose: the shielded one is at position 1 in the
  // mempool and must still be listed with index 0.
  set_mempool({transparent, shielded});
  // Returns the listing for the given exclusion entries and expects the stream itself to succeed
  // each time.
  auto list = [&](std::vector<std::string> exclude) {
    sdk_rpc::Exclude req;
    for (auto& e : exclude) req.add_txid(e);
    auto c = ctx();
    auto reader = stub->GetMempoolTx(c.get(), req);
    std::vector<sdk_rpc::CompactTx> got;
    sdk_rpc::CompactTx m;
    while (reader->Read(&m)) got.push_back(m);
    EXPECT_TRUE(reader->Finish().ok());
    return got;
  };
  auto got = list({});
  ASSERT_EQ(got.size(), 1u);  // the transparent one is never listed
  const auto& id = shielded.id.mined_id().bytes;
  EXPECT_EQ(got[0].hash(), std::string(id.begin(), id.end()));
  EXPECT_EQ(got[0].index(), 0u);
  EXPECT_EQ(got[0].spends_size(), 2);
  EXPECT_EQ(got[0].outputs_size(), 2);
  // An entry may be a part of an id. This one is the single last byte of the internal order, which
  // is the first byte in display order, and it is enough to hide the transaction.
  EXPECT_TRUE(list({std::string(1, static_cast<char>(id[31]))}).empty());
}

// The server first sends the mempool as it stands, then waits for announcements and looks their
// ids up, leaving out what it has already sent.
TEST_F(GlimmerdFixture, MempoolStreamSendsEachTransactionOnceAndEndsAtTheNextBlock) {
  tx_fixtures::Rng r(22);
  auto a = unmined(r, true), b = unmined(r, false), c = unmined(r, true);
  set_mempool({a, b});
  auto cctx = ctx();
  auto reader = stub->GetMempoolStream(cctx.get(), sdk_rpc::Empty{});
  std::vector<sdk_rpc::RawTransaction> got;
  sdk_rpc::RawTransaction m;
  while (got.size() < 2 && reader->Read(&m)) got.push_back(m);
  // Only two messages are read at first, since a third read would wait for a change that the test
  // has not made yet.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data(), bytes_of(a));
  EXPECT_EQ(got[1].data(), bytes_of(b));
  EXPECT_EQ(got[0].height(), 0u);

  // An announcement of a new and an already sent transaction: only the new one follows.
  set_mempool({a, b, c});
  mp::MempoolChange added;
  added.kind = mp::MempoolChange::Kind::Added;
  added.ids = {a.id, c.id};
  // The mempool must hold the new transaction before this call. An announcement carries ids only,
  // and the server looks them up when it arrives, so announcing first could find nothing to send.
  changes.send(added);
  // The next message is the new transaction, which also shows that the announced but already sent
  // one was passed over.
  ASSERT_TRUE(reader->Read(&m));
  EXPECT_EQ(m.data(), bytes_of(c));

  // The next block ends the stream without an error.
  (void)state.commit_next(7);
  EXPECT_FALSE(reader->Read(&m));
  EXPECT_TRUE(reader->Finish().ok());
}

TEST_F(GlimmerdFixture, AddressTransactionsStreamTheListedIdsFromTheBestChain) {
  const auto& t2 = state.blocks[2]->transactions[1];
  const auto& t1 = state.blocks[1]->transactions[0];
  // The ids are listed with the later block first, and the stream must keep the node's order:
  // height 2, then height 1.
  node->txids = std::vector<std::string>{t2->hash().to_hex(), t1->hash().to_hex()};
  // Builds a filter with one of three kinds of range: missing, present with no ends, or present
  // with one or both ends. A missing range is refused, while a present one with no ends is
  // accepted and means the whole chain.
  auto filter = [](std::optional<sdk_rpc::BlockID> start, std::optional<sdk_rpc::BlockID> end, bool with_range = true) {
    sdk_rpc::TransparentAddressBlockFilter f;
    f.set_address("tmAddress");
    if (with_range) {
      // Touching the range is enough to mark it as present, even when neither end gets set.
      f.mutable_range();
      if (start) *f.mutable_range()->mutable_start() = *start;
      if (end) *f.mutable_range()->mutable_end() = *end;
    }
    return f;
  };
  // The two methods take the same filter and must behave alike; the flag picks which one is
  // called.
  auto run = [&](const sdk_rpc::TransparentAddressBlockFilter& f, bool txids) {
    auto c = ctx();
    auto reader = txids ? stub->GetTaddressTxids(c.get(), f) : stub->GetTaddressTransactions(c.get(), f);
    std::vector<sdk_rpc::RawTransaction> got;
    sdk_rpc::RawTransaction m;
    while (reader->Read(&m)) got.push_back(m);
    return std::make_pair(got, reader->Finish());
  };
  for (bool txids : {true, false}) {
    auto [got, st] = run(filter(by_height(0), std::nullopt), txids);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(node->calls.back(), "getaddresstxids tmAddress");
    EXPECT_EQ(node->last_start, std::nullopt);  // height 0 is no bound
    EXPECT_EQ(node->last_end, std::nullopt);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].height(), 2u);
    EXPECT_EQ(got[1].height(), 1u);
    const auto b = t2->to_serialized().bytes();
    EXPECT_EQ(got[0].data(), std::string(b.begin(), b.end()));
  }
  // 4294967295 is the largest 32-bit height and passes unchanged. One more, in the cases below, is
  // refused instead of wrapping round to 0, which would mean no bound.
  auto [got, st] = run(filter(by_height(2), by_height(4294967295ull)), true);
  EXPECT_EQ(node->last_start, std::optional<std::uint32_t>(2));
  EXPECT_EQ(node->last_end, std::optional<std::uint32_t>(4294967295u));

  struct Case {
    const char* name;
    sdk_rpc::TransparentAddressBlockFilter f;
    std::string message;
  };
  // A valid height is set beside the hash to show that the mere presence of a hash is refused
  // here, unlike in GetBlock, where it takes precedence.
  auto hashed = by_hash(std::string(32, '\1'));
  hashed.set_height(3);
  const std::vector<Case> cases = {
      {"no range", filter(std::nullopt, std::nullopt, false), "block range not specified"},
      {"start by hash", filter(hashed, std::nullopt), "block range must be specified by height"},
      {"end height 2^32", filter(std::nullopt, by_height(4294967296ull)), "block height out of range: 4294967296"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [g, s] = run(c.f, false);
    EXPECT_TRUE(g.empty());
    EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(s.error_message(), c.message);
  }

  // A listed id that left the best chain, or is not an id, ends the stream after the ones before it.
  for (const auto& [bad, code, message] :
       std::vector<std::tuple<std::string, grpc::StatusCode, std::string>>{
           {std::string(64, '7'), grpc::StatusCode::NOT_FOUND, "transaction not found"},
           {"xyz", grpc::StatusCode::INTERNAL, "transaction ids must be valid hex strings"}}) {
    // The bad id stands between two good ones, so exactly one transaction arrives and the last is
    // never sent. A well-formed id that is not found and a malformed one differ only in the final
    // status.
    node->txids = std::vector<std::string>{t1->hash().to_hex(), bad, t2->hash().to_hex()};
    auto [g, s] = run(filter(std::nullopt, std::nullopt), true);
    EXPECT_EQ(g.size(), 1u);
    EXPECT_EQ(s.error_code(), code);
    EXPECT_EQ(s.error_message(), message);
  }
  // The node's error -5, its answer to a bad address, becomes INVALID_ARGUMENT.
  node->txids = platform::err(lw::RpcError{-5, "invalid address"});
  auto [g, s] = run(filter(std::nullopt, std::nullopt), true);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(s.error_message(), "invalid address");
}

// A listed request leaves judging the addresses to the node method, while the streamed one parses
// each address itself. Both allow 10,000 addresses.
TEST_F(GlimmerdFixture, BalancesOfListedAndStreamedAddresses) {
  sdk_rpc::AddressList list;
  list.add_addresses("anything");  // checked by the node's method
  sdk_rpc::Balance bal;
  ASSERT_TRUE(stub->GetTaddressBalance(ctx().get(), list, &bal).ok());
  // Only the balance is passed on; the received total of 5678 has no part in the reply.
  EXPECT_EQ(bal.valuedrib(), 1234);

  node->balance = platform::err(lw::RpcError{-5, "Invalid address: anything"});
  auto st = stub->GetTaddressBalance(ctx().get(), list, &bal);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st.error_message(), "Invalid address: anything");
  node->balance = platform::err(lw::RpcError{-1, "state failure"});
  EXPECT_EQ(stub->GetTaddressBalance(ctx().get(), list, &bal).error_code(), grpc::StatusCode::INTERNAL);
  // The list already holds one address, so this brings it to 10,001, one over the limit.
  for (int i = 0; i < 10000; ++i) list.add_addresses("x");
  st = stub->GetTaddressBalance(ctx().get(), list, &bal);
  EXPECT_EQ(st.error_message(), "too many addresses: the limit is 10000");

  node->balance = lw::BalanceAnswer{99, 100};
  const std::string good = finalized_test::address(1).to_string();
  // Sends the addresses one by one and returns the balance together with the final status. A
  // failed write means that the server has already ended the call, so the loop stops and the
  // reason comes from Finish.
  auto stream = [&](const std::vector<std::string>& addresses) {
    auto c = ctx();
    sdk_rpc::Balance out;
    auto writer = stub->GetTaddressBalanceStream(c.get(), &out);
    for (const auto& a : addresses) {
      sdk_rpc::Address m;
      m.set_address(a);
      if (!writer->Write(m)) break;
    }
    writer->WritesDone();
    auto s = writer->Finish();
    return std::make_pair(out.valuedrib(), s);
  };
  auto [value, s1] = stream({good, good});
  ASSERT_TRUE(s1.ok()) << s1.error_message();
  EXPECT_EQ(value, 99);
  // The same address sent twice must reach the node method twice, in the order sent.
  EXPECT_EQ(node->last_addresses, (std::vector<std::string>{good, good}));  // duplicates stay
  auto [v2, s2] = stream({good, "not an address"});
  EXPECT_EQ(s2.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(s2.error_message(), "invalid transparent address");
  // Exactly 10,000 addresses still pass, and one more is refused, so the limit is inclusive.
  auto [v3, s3] = stream(std::vector<std::string>(10000, good));
  EXPECT_TRUE(s3.ok());
  auto [v4, s4] = stream(std::vector<std::string>(10001, good));
  EXPECT_EQ(s4.error_message(), "too many addresses: the limit is 10000");
}

// Tries the three call shapes in turn: a unary call, a server stream and a client stream. Each
// must be refused with the same status and text, and the last part shows that the first two work
// without compression.
TEST_F(GlimmerdFixture, CompressedRequestsAreRefusedBeforeTheMethodRuns) {
  const std::string refused = "Content is compressed with `gzip` which isn't supported";
  // An ordinary context whose outgoing messages are gzip-compressed.
  auto gzip = [] {
    auto c = ctx();
    c->set_compression_algorithm(GRPC_COMPRESS_GZIP);
    return c;
  };
  sdk_rpc::BlockID latest;
  auto c1 = gzip();
  auto st = stub->GetLatestBlock(c1.get(), sdk_rpc::ChainSpec{}, &latest);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), refused);

  sdk_rpc::BlockRange range_req;
  *range_req.mutable_start() = by_height(1);
  *range_req.mutable_end() = by_height(2);
  auto c2 = gzip();
  auto reader = stub->GetBlockRange(c2.get(), range_req);
  sdk_rpc::CompactBlock block;
  // The refusal arrives as a status with no block before it.
  EXPECT_FALSE(reader->Read(&block));
  st = reader->Finish();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), refused);

  auto c3 = gzip();
  sdk_rpc::Balance out;
  auto writer = stub->GetTaddressBalanceStream(c3.get(), &out);
  sdk_rpc::Address a;
  a.set_address(finalized_test::address(1).to_string());
  (void)writer->Write(a);  // may fail once the server has answered
  (void)writer->WritesDone();
  st = writer->Finish();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), refused);
  // No address list has reached the fake node, so the refused client stream never got as far as
  // the balance method.
  EXPECT_TRUE(node->last_addresses.empty());

  // Uncompressed, each answers.
  EXPECT_TRUE(stub->GetLatestBlock(ctx().get(), sdk_rpc::ChainSpec{}, &latest).ok());
  auto [blocks, range_status] = range(by_height(1), by_height(2));
  EXPECT_TRUE(range_status.ok()) << range_status.error_message();
  EXPECT_EQ(blocks.size(), 2u);
}

TEST_F(GlimmerdFixture, UnspentOutputsAsAListAndAsAStream) {
  lw::UtxoAnswer u;
  u.address = "tmOwner";
  u.txid.fill(0x42);
  u.index = 3;
  u.script = {0x76, 0xa9};
  u.value = 5000;
  u.height = 2;
  // The second output differs only in index and height, so mixing up the two entries would show.
  lw::UtxoAnswer v = u;
  v.index = 0;
  v.height = 4;
  node->utxos = std::vector<lw::UtxoAnswer>{u, v};
  sdk_rpc::GetAddressUtxosArg arg;
  arg.add_addresses("tmOwner");
  arg.set_startheight(2);
  arg.set_maxentries(10);
  sdk_rpc::GetAddressUtxosReplyList list;
  ASSERT_TRUE(stub->GetAddressUtxos(ctx().get(), arg, &list).ok());
  // The recorded line reads as one address, start height 2 and at most 10 entries.
  EXPECT_EQ(node->calls.back(), "getaddressutxos 1 2 10");
  ASSERT_EQ(list.addressutxos_size(), 2);
  const auto& first = list.addressutxos(0);
  EXPECT_EQ(first.address(), "tmOwner");
  EXPECT_EQ(first.txid(), std::string(32, '\x42'));
  EXPECT_EQ(first.index(), 3);
  EXPECT_EQ(first.script(), std::string("\x76\xa9", 2));
  EXPECT_EQ(first.valuedrib(), 5000);
  EXPECT_EQ(first.height(), 2u);
  // Written in field-number order: txid first, the address (field 6) last.
  const auto wire = first.SerializeAsString();
  EXPECT_EQ(wire[0], '\x0a');
  // The tail is 9 bytes long: the key 0x32 for field 6 (6 times 8 plus type 2), the length 7, and
  // the 7 characters of the address.
  EXPECT_EQ(wire.substr(wire.size() - 9), std::string("\x32\x07tmOwner", 9));

  auto c = ctx();
  auto reader = stub->GetAddressUtxosStream(c.get(), arg);
  sdk_rpc::GetAddressUtxosReply m;
  std::vector<std::string> streamed;
  while (reader->Read(&m)) streamed.push_back(m.SerializeAsString());
  EXPECT_TRUE(reader->Finish().ok());
  // The stream must deliver the same messages, byte for byte and in the same order, as the list.
  EXPECT_EQ(streamed, (std::vector<std::string>{list.addressutxos(0).SerializeAsString(),
                                                list.addressutxos(1).SerializeAsString()}));

  node->utxos = platform::err(lw::RpcError{-8, "maxEntries must be at most 5000"});
  auto st = stub->GetAddressUtxos(ctx().get(), arg, &list);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st.error_message(), "maxEntries must be at most 5000");
}

}  // namespace

namespace {

// Lines and closed spans of the request span only.
std::vector<std::string> request_spans(const std::vector<std::string>& all) {
  // Spans are matched by how their text begins, so spans with other names that the capture also
  // collects are left out.
  std::vector<std::string> out;
  for (const auto& s : all)
    if (s.rfind("glimmerd_grpc_request", 0) == 0) out.push_back(s);
  return out;
}

// Makes one call of each outcome and then compares the spans: success, a unary refusal, a stream
// refused at the start, and a stream that ran to its end. The expected texts are exact, including
// the order of the span's fields.
TEST_F(GlimmerdFixture, EveryRequestRunsInItsRequestSpan) {
  // The capture must exist before the first request, or that request's span and log line would be
  // missed.
  grpc_test::SpanCapture capture;
  sdk_rpc::GlimmerdInfo info;
  ASSERT_TRUE(stub->GetGlimmerdInfo(ctx().get(), sdk_rpc::Empty{}, &info).ok());
  sdk_rpc::PingResponse pong;
  EXPECT_EQ(stub->Ping(ctx().get(), sdk_rpc::Duration{}, &pong).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // A server stream refused before its first message: the status is in the response head.
  sdk_rpc::Exclude exclude;
  exclude.mutable_txid()->Reserve(20001);
  // Exceeds the limit of 20,000 to get the refusal before any message is sent.
  for (int i = 0; i < 20001; ++i) exclude.mutable_txid()->Add()->push_back('x');
  {
    auto c = ctx();
    auto reader = stub->GetMempoolTx(c.get(), exclude);
    sdk_rpc::CompactTx tx;
    EXPECT_FALSE(reader->Read(&tx));
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  }
  // A stream that sent its head first ends with a status in the trailers, which is not recorded.
  const auto [blocks, status] = range(by_height(1), by_height(2));
  EXPECT_TRUE(status.ok());
  // Stopping the server first makes the captured lists complete before they are read.
  server.reset();  // every call has finished and its span closed

  const std::string common = "{otel.kind=server rpc.method=";
  const auto events = capture.events();
  // The captured text is the span with its fields, followed by the log line, so finding it proves
  // that the fake's message was logged inside the request's span.
  const std::string asked = "glimmerd_grpc_request" + common + "GetGlimmerdInfo rpc.system=grpc}: norla_rpc::glimmerd::test: getinfo asked";
  EXPECT_NE(std::find(events.begin(), events.end(), asked), events.end()) << ::testing::PrintToString(events);
  // Spans close as the server lets go of each call, which may trail the client's next call.
  auto closed = request_spans(capture.closed());
  // The order of closing is not fixed, so both sides are compared in alphabetical order.
  std::sort(closed.begin(), closed.end());
  // The status field appears only on the two refusals: 3 is INVALID_ARGUMENT and 12 is
  // UNIMPLEMENTED. The two calls that succeeded carry none.
  EXPECT_EQ(closed,
            (std::vector<std::string>{
                "glimmerd_grpc_request" + common + "GetBlockRange rpc.system=grpc}",
                "glimmerd_grpc_request" + common + "GetGlimmerdInfo rpc.system=grpc}",
                "glimmerd_grpc_request" + common + "GetMempoolTx rpc.system=grpc rpc.grpc.status_code=3}",
                "glimmerd_grpc_request" + common + "Ping rpc.system=grpc rpc.grpc.status_code=12}",
            }));
}

}  // namespace
