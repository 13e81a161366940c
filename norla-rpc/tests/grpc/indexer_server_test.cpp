// The indexer server end to end over a regtest state: GetBlock by height and hash with every refusal, the
// chain-tip and non-finalized block streams, the mempool stream with its end, routing of unknown methods,
// malformed request bytes, reflection and the endpoint's bind failure.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "grpc_test_support.hpp"
#include "span_capture.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_rpc/indexer/server.hpp"
#include "proto/indexer.grpc.pb.h"
#include "reflection_v1.grpc.pb.h"

namespace {

using namespace grpc_test;
namespace idx = norla_rpc::indexer;
namespace rpc = norla::indexer::rpc;
using norla_chain::transaction::MempoolTxId;

// Each test gets its own regtest state, mempool feed and in-process server, and talks to it over a
// real loopback connection. The state starts with blocks 0 to 4, of which 0 to 2 are finalized and
// 3 and 4 are not. The state and the feed are declared before the server built on them, so they
// are destroyed after it.
struct IndexerFixture : ::testing::Test {
  RegtestState state;
  norla_rpc::node::mempool::ChangeSender feed;
  std::unique_ptr<idx::ServerTask> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<rpc::Indexer::Stub> stub;

  void SetUp() override {
    // Port 0 lets the operating system pick a free port, so a test does not depend on one fixed
    // port being unused.
    auto started = idx::init(norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0),
                             idx::IndexerHandles{*state.reader, *state.watcher, feed});
    // A fatal failure in SetUp skips the test body, so no test runs with a null stub.
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started.value().task);
    // The reported address must carry the port really bound, not the 0 that was asked for, because
    // the channel below is built from it.
    ASSERT_NE(started.value().local_addr.port, 0);
    EXPECT_EQ(server->local_addr(), started.value().local_addr);
    channel = grpc::CreateChannel(server->local_addr().to_string(), grpc::InsecureChannelCredentials());
    stub = rpc::Indexer::NewStub(channel);
  }
  // Stops the server while the state and the feed still exist. If SetUp failed before the server
  // was assigned, the reset acts on null and does nothing.
  void TearDown() override { server.reset(); }

  // Bounds a call so that a stream which never delivers makes Read return false and fails the test
  // instead of hanging it. The deadline is an absolute time counted from this call, so it covers
  // the whole stream and not each read.
  static void deadline(grpc::ClientContext& ctx, int seconds = 20) {
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
  }

  // Makes one unary call with a context of its own, since a gRPC client context cannot be reused
  // for a second call. The status is returned unchecked because the refusal tests need it as much
  // as the successful ones.
  grpc::Status get_block(const std::string& hash_or_height, rpc::BlockAndHash* out) {
    grpc::ClientContext ctx;
    deadline(ctx);
    rpc::BlockRequest req;
    req.set_hash_or_height(hash_or_height);
    return stub->GetBlock(&ctx, req, out);
  }
};

// Encodes a height as four bytes, most significant first: 4 becomes 00 00 00 04 and 0x80000000
// becomes 80 00 00 00. The initializer list keeps the zero bytes, which a C string would end at.
std::string be_height(std::uint32_t h) {
  return std::string{static_cast<char>(h >> 24), static_cast<char>(h >> 16), static_cast<char>(h >> 8),
                     static_cast<char>(h)};
}

// Gives the serialized block as a string, so it compares directly with the protobuf bytes field
// that carries it.
std::string block_bytes(const Block& b) {
  auto v = norla_chain::block::block_to_bytes(b);
  return std::string(v.begin(), v.end());
}

// Does not use the fixture, whose SetUp would start the server before the capture exists and so
// lose the start-up events.
TEST(IndexerServer, StartsInsideItsInitSpanAndTracesNoRequests) {
  RegtestState state;
  norla_rpc::node::mempool::ChangeSender feed;
  grpc_test::SpanCapture capture;
  auto started = idx::init(norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0),
                           idx::IndexerHandles{*state.reader, *state.watcher, feed});
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto server = std::move(started.value().task);
  auto stub = rpc::Indexer::NewStub(grpc::CreateChannel(server->local_addr().to_string(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  rpc::BlockRequest req;
  req.set_hash_or_height(be_height(1));
  rpc::BlockAndHash out;
  // One request is really served, so the check for request spans at the end has something that
  // could have left one.
  EXPECT_TRUE(stub->GetBlock(&ctx, req, &out).ok());
  server.reset();
  // Only the server's own lines: the state's background tasks log into the same capture whenever they run.
  std::vector<std::string> events;
  for (auto& e : capture.events())
    if (e.find(" norla_rpc::indexer::") != std::string::npos) events.push_back(std::move(e));
  // Fatal, because the next checks index the first two events.
  ASSERT_GE(events.size(), 2u);
  // The first event shows the requested address with port 0. The second shows the port that was
  // chosen, which varies, so only its beginning is compared: rfind with position 0 matches at the
  // start or not at all.
  EXPECT_EQ(events[0], "init: norla_rpc::indexer::server: Trying to open indexer RPC endpoint at 127.0.0.1:0...");
  EXPECT_EQ(events[1].rfind("init: norla_rpc::indexer::server: Opened RPC endpoint at 127.0.0.1:", 0), 0u) << events[1];
  for (const auto& c : capture.closed()) EXPECT_EQ(c.find("glimmerd_grpc_request"), std::string::npos) << c;
}

// The request has one bytes field, and its length selects the meaning: 4 bytes are a height and 32
// bytes a hash. The cases cross both forms with finalized and non-finalized blocks, so each lookup
// is tried on either side of the boundary at height 2.
TEST_F(IndexerFixture, GetBlockAnswersBestChainBlocksByHeightAndDisplayOrderHash) {
  struct Case {
    const char* name;
    std::string request;
    std::size_t height;
  };
  // The index into state.blocks is the block's height, so a case needs only that number to find
  // its expected answer.
  const std::vector<Case> cases = {
      {"genesis by height", be_height(0), 0},
      {"finalized block by height", be_height(2), 2},
      {"non-finalized block by height", be_height(4), 4},
      {"finalized block by hash", display_bytes(state.blocks[1]->hash()), 1},
      {"non-finalized block by hash", display_bytes(state.blocks[3]->hash()), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rpc::BlockAndHash answer;
    auto st = get_block(c.request, &answer);
    ASSERT_TRUE(st.ok()) << st.error_message();
    // The answer carries the hash in display order, also when the request gave a height.
    EXPECT_EQ(answer.hash(), display_bytes(state.blocks[c.height]->hash()));
    EXPECT_EQ(answer.data(), block_bytes(*state.blocks[c.height]));
  }
}

// Shows the order of the checks: first the length, then the height range, then the lookup. The
// first two give INVALID_ARGUMENT with the offending number in the message, the lookup gives
// NOT_FOUND.
TEST_F(IndexerFixture, GetBlockRefusesBadLengthsHeightsAndUnknownBlocks) {
  struct Case {
    const char* name;
    std::string request;
    grpc::StatusCode code;
    std::string message;
  };
  // The lengths sit right beside the two valid ones, 4 and 32. The heights do the same at the
  // range limit: 0x7fffffff passes the range check and is merely not found, while 0x80000000, one
  // more, is refused as out of range.
  const std::vector<Case> cases = {
      {"empty", "", grpc::StatusCode::INVALID_ARGUMENT,
       "block request must be a 32-byte hash or a 4-byte height, got 0 bytes"},
      {"3 bytes", std::string(3, '\0'), grpc::StatusCode::INVALID_ARGUMENT,
       "block request must be a 32-byte hash or a 4-byte height, got 3 bytes"},
      {"5 bytes", std::string(5, '\0'), grpc::StatusCode::INVALID_ARGUMENT,
       "block request must be a 32-byte hash or a 4-byte height, got 5 bytes"},
      {"31 bytes", std::string(31, '\1'), grpc::StatusCode::INVALID_ARGUMENT,
       "block request must be a 32-byte hash or a 4-byte height, got 31 bytes"},
      {"33 bytes", std::string(33, '\1'), grpc::StatusCode::INVALID_ARGUMENT,
       "block request must be a 32-byte hash or a 4-byte height, got 33 bytes"},
      {"height with the top bit", be_height(0x80000000u), grpc::StatusCode::INVALID_ARGUMENT,
       "block height out of range: 2147483648"},
      {"largest height", be_height(0x7fffffffu), grpc::StatusCode::NOT_FOUND, "block not found"},
      {"height above the tip", be_height(10), grpc::StatusCode::NOT_FOUND, "block not found"},
      // The order inside the header is not the display order.
      {"hash in serialized order", serialized_bytes(state.blocks[2]->hash()), grpc::StatusCode::NOT_FOUND,
       "block not found"},
      {"unknown hash", std::string(32, '\x42'), grpc::StatusCode::NOT_FOUND, "block not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rpc::BlockAndHash answer;
    auto st = get_block(c.request, &answer);
    EXPECT_EQ(st.error_code(), c.code);
    EXPECT_EQ(st.error_message(), c.message);
  }
}

TEST_F(IndexerFixture, ChainTipStreamSendsTheTipAndEachNewOne) {
  grpc::ClientContext ctx;
  deadline(ctx);
  auto reader = stub->ChainTipChange(&ctx, rpc::Empty{});
  // Returns once the server has sent its headers, so the stream is open before the next block is
  // committed.
  reader->WaitForInitialMetadata();
  auto b5 = state.commit_next(5);
  rpc::BlockHashAndHeight m;
  bool seen = false;
  // The tip at height 4 may or may not arrive before height 5, so the loop accepts both. It also
  // ends if Read returns false at the deadline, and then seen stays false.
  while (!seen && reader->Read(&m)) {
    ASSERT_EQ(m.hash().size(), 32u);
    if (m.height() == 5) {
      EXPECT_EQ(m.hash(), display_bytes(b5->hash()));
      seen = true;
    } else {
      EXPECT_EQ(m.height(), 4u);  // the tip when the stream opened
      EXPECT_EQ(m.hash(), display_bytes(state.blocks[4]->hash()));
    }
  }
  EXPECT_TRUE(seen);
  // The stream has no end of its own, so the client cancels it, and Finish must report just that
  // cancellation.
  ctx.TryCancel();
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(IndexerFixture, TwoChainTipSubscribersReceiveTheSameTipsIndependently) {
  grpc::ClientContext a_ctx, b_ctx;
  deadline(a_ctx);
  deadline(b_ctx);
  auto a = stub->ChainTipChange(&a_ctx, rpc::Empty{});
  auto b = stub->ChainTipChange(&b_ctx, rpc::Empty{});
  a->WaitForInitialMetadata();
  b->WaitForInitialMetadata();
  (void)state.commit_next(5);
  // Both blocks are committed before either subscriber reads, so a subscriber may see 4, 5, 6, or
  // 4, 6, or only 6. The test asks only that heights do not go down and that 6 is reached.
  auto b6 = state.commit_next(6);
  for (auto* reader : {a.get(), b.get()}) {
    rpc::BlockHashAndHeight m;
    std::uint32_t last = 0;
    // Stops at height 6 without another read, which would wait on an idle stream. After the loop m
    // still holds the last message, whose hash is compared below.
    while (last < 6 && reader->Read(&m)) {
      EXPECT_GE(m.height(), last);  // several quick changes may come as one message, never out of order
      last = m.height();
    }
    EXPECT_EQ(last, 6u);
    EXPECT_EQ(m.hash(), display_bytes(b6->hash()));
  }
  a_ctx.TryCancel();
  b_ctx.TryCancel();
  (void)a->Finish();
  (void)b->Finish();
}

// Reads at most n messages and then stops, because one more read on an open stream would block. A
// shorter result means the stream ended or ran into its deadline, so callers check the size before
// they index.
std::vector<rpc::BlockAndHash> read_blocks(grpc::ClientReader<rpc::BlockAndHash>& reader, std::size_t n) {
  std::vector<rpc::BlockAndHash> out;
  rpc::BlockAndHash m;
  while (out.size() < n && reader.Read(&m)) out.push_back(m);
  return out;
}

// The known tips tell the server what the client already has, and the first burst holds only what
// lies above them. The cases cover no tip, a tip in the middle, an unknown hash and a list of the
// largest accepted size.
TEST_F(IndexerFixture, NonFinalizedStreamSendsBlocksAfterTheKnownTipsThenNewBlocks) {
  struct Case {
    const char* name;
    std::vector<std::string> known;
    std::vector<std::size_t> first_heights;
  };
  // Builds 99 distinct unknown hashes and puts the one real hash last, which makes exactly 100.
  // The stream then starts at block 4 only if the list is accepted and its last entry is used.
  std::vector<std::string> hundred;
  for (int i = 0; i < 99; ++i) hundred.push_back(std::string(31, '\x07') + static_cast<char>(i));
  hundred.push_back(display_bytes(state.blocks[3]->hash()));
  const std::vector<Case> cases = {
      {"no known tip: every non-finalized block", {}, {3, 4}},
      {"known tip at 3", {display_bytes(state.blocks[3]->hash())}, {4}},
      {"unknown hashes act as none", {std::string(32, '\x55')}, {3, 4}},
      {"exactly 100 hashes", hundred, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::ClientContext ctx;
    deadline(ctx);
    rpc::NonFinalizedStateChangeRequest req;
    for (const auto& k : c.known) req.add_chain_tip_hashes(k);
    auto reader = stub->NonFinalizedStateChange(&ctx, req);
    auto got = read_blocks(*reader, c.first_heights.size());
    ASSERT_EQ(got.size(), c.first_heights.size());
    // Blocks must come in rising height, parent before child, as first_heights lists them.
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& expected = *state.blocks[c.first_heights[i]];
      EXPECT_EQ(got[i].hash(), display_bytes(expected.hash()));
      EXPECT_EQ(got[i].data(), block_bytes(expected));
    }
    ctx.TryCancel();
    (void)reader->Finish();
  }

  // A new block reaches an open stream after its first burst.
  grpc::ClientContext ctx;
  deadline(ctx);
  rpc::NonFinalizedStateChangeRequest req;
  // The client already knows the current tip, so the first burst is empty and the first message
  // can only be the block committed below.
  req.add_chain_tip_hashes(display_bytes(state.blocks[4]->hash()));
  auto reader = stub->NonFinalizedStateChange(&ctx, req);
  reader->WaitForInitialMetadata();
  auto b5 = state.commit_next(9);
  auto got = read_blocks(*reader, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hash(), display_bytes(b5->hash()));
  EXPECT_EQ(got[0].data(), block_bytes(*b5));
  ctx.TryCancel();
  (void)reader->Finish();
}

// Two blocks compete at the same height, and only one is on the best chain. GetBlock answers for
// the best chain alone, while the non-finalized stream covers both chains.
TEST_F(IndexerFixture, SideChainBlocksAreStreamedButNotServedByGetBlock) {
  auto side = state.commit_side_block(3);
  // Two chains of equal work above block 3; the fork choice decides which is best.
  const auto best = *state.watcher->chain_tip_hash();
  // Picks the losing block whichever way the fork choice went, so the test does not depend on how
  // the tie is broken.
  const auto& other = best == side->hash() ? *state.blocks[4] : *side;
  ASSERT_TRUE(best == side->hash() || best == state.blocks[4]->hash());

  rpc::BlockAndHash answer;
  // The block is held in the non-finalized state, yet off the best chain it gets the same answer
  // as an unknown hash.
  auto st = get_block(display_bytes(other.hash()), &answer);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "block not found");
  ASSERT_TRUE(get_block(display_bytes(best), &answer).ok());

  // Known best tip: its own chain has nothing new, the other chain is walked from its tip down to the
  // finalized blocks, so block 3 goes out (once) with it.
  grpc::ClientContext ctx;
  deadline(ctx);
  rpc::NonFinalizedStateChangeRequest req;
  req.add_chain_tip_hashes(display_bytes(best));
  auto reader = stub->NonFinalizedStateChange(&ctx, req);
  auto got = read_blocks(*reader, 2);
  // Two messages are expected: the shared parent at height 3, then the losing block on top of it.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hash(), display_bytes(state.blocks[3]->hash()));
  EXPECT_EQ(got[1].hash(), display_bytes(other.hash()));
  EXPECT_EQ(got[1].data(), block_bytes(other));
  ctx.TryCancel();
  (void)reader->Finish();
}

TEST_F(IndexerFixture, NonFinalizedStreamEndsUnavailableWhenTheStateShutsDown) {
  grpc::ClientContext ctx;
  deadline(ctx);
  rpc::NonFinalizedStateChangeRequest req;
  // With the current tip known there is nothing to send, so the stream is idle when the state goes
  // away.
  req.add_chain_tip_hashes(display_bytes(state.blocks[4]->hash()));
  auto reader = stub->NonFinalizedStateChange(&ctx, req);
  // The stream has to be open before the shutdown, since the test is about ending a running stream
  // and not about refusing a new one.
  reader->WaitForInitialMetadata();
  state.service.reset();  // the block write thread, the only writer of the non-finalized state, ends
  rpc::BlockAndHash m;
  // False without a message: the stream goes straight to its final status, which Finish then
  // returns.
  EXPECT_FALSE(reader->Read(&m));
  const auto st = reader->Finish();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(st.error_message(), "non-finalized state change channel has closed");
}

// A list is refused as a whole, before any block is sent. One bad entry is enough, even after a
// good one.
TEST_F(IndexerFixture, NonFinalizedStreamRefusesTooManyOrMalformedKnownTips) {
  struct Case {
    const char* name;
    std::vector<std::string> known;
    std::string message;
  };
  // All 101 entries also have a bad length, so the message about the count shows which check comes
  // first.
  std::vector<std::string> too_many(101, std::string(3, 'x'));  // counted before any length is looked at
  const std::vector<Case> cases = {
      {"101 hashes", too_many, "too many chain tip hashes: got 101, expected at most 100"},
      {"31-byte hash", {std::string(31, '\1')}, "invalid block hash length: expected 32 bytes, got 31"},
      {"empty entry after a good one", {std::string(32, '\1'), ""}, "invalid block hash length: expected 32 bytes, got 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::ClientContext ctx;
    deadline(ctx);
    rpc::NonFinalizedStateChangeRequest req;
    for (const auto& k : c.known) req.add_chain_tip_hashes(k);
    auto reader = stub->NonFinalizedStateChange(&ctx, req);
    rpc::BlockAndHash m;
    // A streaming call cannot return an error when it is opened, so a refusal shows as a first
    // Read that fails, with the reason in Finish.
    EXPECT_FALSE(reader->Read(&m));
    auto st = reader->Finish();
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(st.error_message(), c.message);
  }
}

// Builds an id in serialized byte order with few bytes set, so a reversal is easy to see. For a
// witnessed id with digest_last 3 the digest runs d0, zeros, 03 here and must arrive as 03, zeros,
// d0. A legacy id ignores digest_last and keeps its digest untouched.
MempoolTxId tx_id(MempoolTxId::Kind kind, std::uint8_t first, std::uint8_t digest_last = 0) {
  MempoolTxId id{kind, {}, {}};
  id.id.bytes[0] = first;
  if (kind == MempoolTxId::Kind::Witnessed) {
    id.auth_digest.bytes[0] = 0xd0;
    id.auth_digest.bytes[31] = digest_last;
  }
  return id;
}

// Wraps ids of one kind into a single change. They go in by range insert, so callers do not count
// on the given order being kept.
norla_rpc::node::mempool::MempoolChange change(norla_rpc::node::mempool::MempoolChange::Kind kind,
                                                  std::vector<MempoolTxId> ids) {
  norla_rpc::node::mempool::MempoolChange c;
  c.kind = kind;
  c.ids.insert(ids.begin(), ids.end());
  return c;
}

using ChangeKind = norla_rpc::node::mempool::MempoolChange::Kind;

// Three changes with 1, 1 and 3 ids must come out as five messages, each with one id and the kind
// of its change. Separate changes keep the order in which they were sent.
TEST_F(IndexerFixture, MempoolStreamSendsOneMessagePerChangedId) {
  grpc::ClientContext ctx;
  deadline(ctx);
  auto reader = stub->MempoolChange(&ctx, rpc::Empty{});
  reader->WaitForInitialMetadata();  // subscribed

  feed.send(change(ChangeKind::Added, {tx_id(MempoolTxId::Kind::Witnessed, 1, 3)}));
  feed.send(change(ChangeKind::Invalidated, {tx_id(MempoolTxId::Kind::Legacy, 2)}));
  feed.send(change(ChangeKind::Mined, {tx_id(MempoolTxId::Kind::Legacy, 0x10), tx_id(MempoolTxId::Kind::Legacy, 0x11),
                                       tx_id(MempoolTxId::Kind::Witnessed, 0x12, 4)}));

  std::vector<rpc::MempoolChangeMessage> got;
  rpc::MempoolChangeMessage m;
  while (got.size() < 5 && reader->Read(&m)) got.push_back(m);
  ASSERT_EQ(got.size(), 5u);
  // Ids and digests in display order: the serialized first byte comes last.
  EXPECT_EQ(got[0].change_type(), rpc::MempoolChangeMessage::ADDED);
  // The serialized id starts with 01, so in display order that byte is the last of the 32.
  EXPECT_EQ(got[0].tx_hash(), std::string(31, '\0') + '\1');
  EXPECT_EQ(got[0].auth_digest(), std::string(1, '\3') + std::string(30, '\0') + '\xd0');
  // Each 32-byte field costs a tag byte and a length byte, which gives 68 in all. A change type
  // written to the wire would add two more.
  EXPECT_EQ(got[0].ByteSizeLong(), 2u + 32 + 2 + 32);  // ADDED is the default: no field 1 on the wire
  EXPECT_EQ(got[1].change_type(), rpc::MempoolChangeMessage::INVALIDATED);
  EXPECT_EQ(got[1].tx_hash(), std::string(31, '\0') + '\2');
  // A legacy transaction has no digest, and the field is left empty rather than filled with 32
  // zero bytes.
  EXPECT_TRUE(got[1].auth_digest().empty());
  // The three mined ids may arrive in any order within their change, so they are collected in a
  // set and told apart by their last byte.
  std::set<char> mined;
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(got[i].change_type(), rpc::MempoolChangeMessage::MINED);
    mined.insert(got[i].tx_hash().back());
    // Only 0x12 was built as witnessed, so only its message has a digest.
    EXPECT_EQ(got[i].auth_digest().size(), got[i].tx_hash().back() == 0x12 ? 32u : 0u);
  }
  EXPECT_EQ(mined, (std::set<char>{0x10, 0x11, 0x12}));
  ctx.TryCancel();
  (void)reader->Finish();
}

// Sends hand-made paths and bodies through raw_unary, because the generated stub can produce
// neither a wrong method name nor malformed protobuf. Routing failures give UNIMPLEMENTED,
// decoding failures INTERNAL, and a body that decodes is left to the method to judge.
TEST_F(IndexerFixture, UnknownMethodsAreUnimplementedAndMalformedBytesAreRefused) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    grpc::StatusCode code;
    std::string message;  // checked when not empty
  };
  const std::string decode = "failed to decode Protobuf message: ";
  // A tag byte is the field number times 8 plus the wire type. So 0x0a is field 1 with a length,
  // 0x0f is field 1 with the undefined type 7, 0x2c is field 5 as an end group, and 0x28 is field
  // 5 as a varint. The bad varint has eleven continuing bytes, where ten is the most a varint may
  // have.
  const std::vector<Case> cases = {
      {"method name in the wrong case", "/norla.indexer.rpc.Indexer/getBlock", "", grpc::StatusCode::UNIMPLEMENTED, ""},
      {"unknown service", "/norla.indexer.rpc.Nothing/GetBlock", "", grpc::StatusCode::UNIMPLEMENTED, ""},
      {"light-wallet method on the indexer", "/dravo.wallet.sdk.rpc.CompactTxStreamer/GetLatestBlock", "",
       grpc::StatusCode::UNIMPLEMENTED, ""},
      // Field 1 claims 10 bytes and the body ends after 2.
      {"truncated field", "/norla.indexer.rpc.Indexer/GetBlock", std::string("\x0a\x0a\x01\x02", 4),
       grpc::StatusCode::INTERNAL, decode + "BlockRequest.hash_or_height: buffer underflow"},
      {"invalid wire type", "/norla.indexer.rpc.Indexer/GetBlock", std::string("\x0f\x01", 2), grpc::StatusCode::INTERNAL,
       decode + "invalid wire type value: 7"},
      {"bad varint", "/norla.indexer.rpc.Indexer/ChainTipChange",
       std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12), grpc::StatusCode::INTERNAL,
       decode + "invalid varint"},
      {"unexpected end group", "/norla.indexer.rpc.Indexer/GetBlock", std::string("\x2c", 1), grpc::StatusCode::INTERNAL,
       decode + "unexpected end group tag"},
      // Decodes (an unknown field is skipped) and is refused by the method.
      {"unknown field and no hash", "/norla.indexer.rpc.Indexer/GetBlock", std::string("\x28\x01", 2),
       grpc::StatusCode::INVALID_ARGUMENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = raw_unary(channel, c.method, c.body);
    EXPECT_EQ(r.status.error_code(), c.code) << r.status.error_message();
    // For the rows with an empty message only the status code is fixed.
    if (!c.message.empty()) {
      EXPECT_EQ(r.status.error_message(), c.message);
    }
  }
  // The message size limit is 4 MiB: one byte more is refused before the method, exactly the limit decodes.
  auto body_of = [](std::size_t total) {
    // The payload is what remains of the total after 1 tag byte and 4 length bytes. Four length
    // bytes are right only for payloads from 2^21 to 2^28 - 1, which holds for both sizes used
    // below.
    const std::size_t n = total - 5;  // tag and a 4-byte length varint
    std::string b = "\x0a";
    // A varint holds seven bits per byte, lowest first, with the top bit set while more follow.
    // For a total of 4194304, n is 4194299 and the five leading bytes are 0a fb ff ff 01.
    b += static_cast<char>(0x80 | (n & 0x7f));
    b += static_cast<char>(0x80 | ((n >> 7) & 0x7f));
    b += static_cast<char>(0x80 | ((n >> 14) & 0x7f));
    b += static_cast<char>((n >> 21) & 0x7f);
    return b + std::string(n, '\0');
  };
  auto over = raw_unary(channel, "/norla.indexer.rpc.Indexer/GetBlock", body_of(4194305));
  EXPECT_EQ(over.status.error_code(), grpc::StatusCode::OUT_OF_RANGE);
  EXPECT_EQ(over.status.error_message(),
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
  auto at = raw_unary(channel, "/norla.indexer.rpc.Indexer/GetBlock", body_of(4194304));
  EXPECT_EQ(at.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // The count in the message is the payload without its five leading bytes, 4194304 - 5, so the
  // body was decoded in full and reached the method.
  EXPECT_EQ(at.status.error_message(), "block request must be a 32-byte hash or a 4-byte height, got 4194299 bytes");

  // The server still answers.
  rpc::BlockAndHash answer;
  // The same channel still serves a normal request after all the refused ones.
  EXPECT_TRUE(get_block(be_height(1), &answer).ok());
}

// The client leaving an idle stream stops its task while the server runs on: the task's own wake-up (the
// channel's receiver closing) is the sync point, seen through the event it logs as it ends.
TEST_F(IndexerFixture, ACancelledStreamReleasesItsTaskAtOnce) {
  // Installed before the streams open, so the closing event of each task is caught.
  grpc_test::SpanCapture capture;
  // Cancels, confirms that the client side saw the cancellation, then waits for the event that the
  // server task logs. The reader is a generic parameter because the three streams have different
  // message types.
  auto check = [&](const char* gone, grpc::ClientContext& ctx, auto& reader) {
    ctx.TryCancel();
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_TRUE(capture.wait_for_event(gone)) << gone;
  };
  {
    grpc::ClientContext ctx;
    // The longer deadline keeps the call's own time limit from ending the stream, so that the
    // cancel is what stops the task.
    deadline(ctx, 60);
    auto reader = stub->ChainTipChange(&ctx, rpc::Empty{});
    rpc::BlockHashAndHeight tip;
    ASSERT_TRUE(reader->Read(&tip));  // the task has sent the tip and now waits for the next one
    check("client disconnected, dropping chain_tip_change task", ctx, reader);
  }
  {
    grpc::ClientContext ctx;
    deadline(ctx, 60);
    // No known tips are given, and the blocks this makes the server send are never read. The task
    // must still end on the cancel.
    rpc::NonFinalizedStateChangeRequest req;
    auto reader = stub->NonFinalizedStateChange(&ctx, req);
    reader->WaitForInitialMetadata();
    check("client disconnected, dropping non_finalized_state_change task", ctx, reader);
  }
  {
    grpc::ClientContext ctx;
    deadline(ctx, 60);
    auto reader = stub->MempoolChange(&ctx, rpc::Empty{});
    // Nothing is sent on the feed, so this task is waiting for its first change when the client
    // leaves.
    reader->WaitForInitialMetadata();
    check("client disconnected, dropping mempool_change task", ctx, reader);
  }
  // The server still streams.
  grpc::ClientContext ctx;
  deadline(ctx);
  auto reader = stub->ChainTipChange(&ctx, rpc::Empty{});
  rpc::BlockHashAndHeight tip;
  // No block is committed here: a new subscriber gets the current tip at once, which shows that
  // the server still accepts streams.
  EXPECT_TRUE(reader->Read(&tip));
  ctx.TryCancel();
  (void)reader->Finish();
}

TEST_F(IndexerFixture, ACallWithoutItsRequestMessageIsRefusedAlikeByUnaryAndStreamingMethods) {
  // The unary result is the reference. Its code is fixed as INTERNAL, and its text is not spelled
  // out but must be the same for the streaming methods.
  const auto unary = call_without_message(channel, "/norla.indexer.rpc.Indexer/GetBlock");
  EXPECT_EQ(unary.error_code(), grpc::StatusCode::INTERNAL);
  for (const char* method : {"/norla.indexer.rpc.Indexer/ChainTipChange", "/norla.indexer.rpc.Indexer/MempoolChange",
                             "/norla.indexer.rpc.Indexer/NonFinalizedStateChange"}) {
    SCOPED_TRACE(method);
    const auto st = call_without_message(channel, method);
    EXPECT_EQ(st.error_code(), unary.error_code());
    EXPECT_EQ(st.error_message(), unary.error_message());
  }
}

// The server accepts no compressed request, whatever the algorithm, and names the algorithm in its
// refusal. The same height request is answered at the end of the test without compression, so
// compression alone is the reason.
TEST_F(IndexerFixture, CompressedRequestsAreRefused) {
  struct Case {
    grpc_compression_algorithm algorithm;
    std::string hash_or_height;
    const char* message;
  };
  // A body far past the transport's limit that compresses to a few kilobytes: refused as compressed, so the
  // server never inflated it.
  const std::vector<Case> cases = {
      {GRPC_COMPRESS_DEFLATE, be_height(1), "Content is compressed with `deflate` which isn't supported"},
      {GRPC_COMPRESS_GZIP, be_height(1), "Content is compressed with `gzip` which isn't supported"},
      {GRPC_COMPRESS_GZIP, std::string(32u << 20, '\0'), "Content is compressed with `gzip` which isn't supported"},
  };
  // The last case is 32 MiB of zeros, eight times the 4 MiB message limit. A size check on the
  // inflated body would give OUT_OF_RANGE, so UNIMPLEMENTED tells the two apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    grpc::ClientContext ctx;
    deadline(ctx);
    // Compression is set on this call's context and not on the channel, which leaves later calls
    // on the channel uncompressed.
    ctx.set_compression_algorithm(c.algorithm);
    rpc::BlockRequest req;
    req.set_hash_or_height(c.hash_or_height);
    rpc::BlockAndHash answer;
    const auto st = stub->GetBlock(&ctx, req, &answer);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(st.error_message(), c.message);
  }
  {
    grpc::ClientContext ctx;
    deadline(ctx);
    ctx.set_compression_algorithm(GRPC_COMPRESS_GZIP);
    // The streaming path has to refuse as well, even though its request message is empty.
    auto reader = stub->ChainTipChange(&ctx, rpc::Empty{});
    rpc::BlockHashAndHeight m;
    EXPECT_FALSE(reader->Read(&m));
    const auto st = reader->Finish();
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(st.error_message(), "Content is compressed with `gzip` which isn't supported");
  }
  // Uncompressed requests on the same channel still work.
  rpc::BlockAndHash answer;
  EXPECT_TRUE(get_block(be_height(1), &answer).ok());
  grpc::ClientContext ctx;
  deadline(ctx);
  auto reader = stub->ChainTipChange(&ctx, rpc::Empty{});
  rpc::BlockHashAndHeight m;
  ASSERT_TRUE(reader->Read(&m));
  EXPECT_EQ(m.hash().size(), 32u);
  ctx.TryCancel();
  (void)reader->Finish();
}

// Reflection runs over one bidirectional stream, used here in lock step: each written request is
// followed by one read. The request kinds share a oneof, so setting the next kind clears the one
// before and req can be reused.
TEST_F(IndexerFixture, ReflectionListsExactlyTheIndexerAndReflectionServices) {
  auto refl = grpc::reflection::v1::ServerReflection::NewStub(channel);
  grpc::ClientContext ctx;
  deadline(ctx);
  auto stream = refl->ServerReflectionInfo(&ctx);
  grpc::reflection::v1::ServerReflectionRequest req;
  grpc::reflection::v1::ServerReflectionResponse resp;

  req.set_list_services("");
  ASSERT_TRUE(stream->Write(req));
  ASSERT_TRUE(stream->Read(&resp));
  std::vector<std::string> names;
  for (const auto& s : resp.list_services_response().service()) names.push_back(s.name());
  // Sorted because the order of the listed services is not part of what is tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"grpc.reflection.v1.ServerReflection", "norla.indexer.rpc.Indexer"}));

  // A nested enum is asked for, so the lookup must resolve inner symbols and answer with the file
  // that declares them.
  req.set_file_containing_symbol("norla.indexer.rpc.MempoolChangeMessage.ChangeType");
  ASSERT_TRUE(stream->Write(req));
  ASSERT_TRUE(stream->Read(&resp));
  // Exactly one file comes back, and it is parsed from its serialized bytes below.
  ASSERT_EQ(resp.file_descriptor_response().file_descriptor_proto_size(), 1);
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(resp.file_descriptor_response().file_descriptor_proto(0)));
  EXPECT_EQ(file.name(), "proto/indexer.proto");
  EXPECT_EQ(file.package(), "norla.indexer.rpc");
  EXPECT_EQ(file.message_type_size(), 6);

  // A failed lookup is an error response inside the stream and not the end of the call, so the
  // following requests can still be written. The first name is a real-looking service that this
  // endpoint does not offer.
  for (const char* missing : {"dravo.wallet.sdk.rpc.CompactTxStreamer", "no.such.Symbol"}) {
    req.set_file_containing_symbol(missing);
    ASSERT_TRUE(stream->Write(req));
    ASSERT_TRUE(stream->Read(&resp));
    EXPECT_EQ(resp.error_response().error_code(), static_cast<int>(grpc::StatusCode::NOT_FOUND)) << missing;
  }
  req.set_file_by_filename("service.proto");
  ASSERT_TRUE(stream->Write(req));
  ASSERT_TRUE(stream->Read(&resp));
  EXPECT_EQ(resp.error_response().error_code(), static_cast<int>(grpc::StatusCode::NOT_FOUND));
  // Closes the client's side so that the server can end the stream. Finish then gives OK, as the
  // failed lookups do not affect the call's status.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
}

// The fixture's server still holds its address, whose port is the real one and not 0, so a second
// bind must collide. init has to report this as an error result and not hand back a server.
TEST_F(IndexerFixture, ASecondServerOnTheSameAddressFailsToBind) {
  auto again = idx::init(server->local_addr(), idx::IndexerHandles{*state.reader, *state.watcher, feed});
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("failed to open indexer RPC endpoint at " + server->local_addr().to_string()),
            std::string::npos)
      << again.error().message;
  // The operating system's reason must be kept in the message next to the address, so that an
  // operator sees both what failed and why.
  EXPECT_NE(again.error().message.find("Address already in use"), std::string::npos) << again.error().message;
}

}  // namespace
