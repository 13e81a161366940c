/*
 * Drives compact block relay over in-memory connections, from the announcement to the finished
 * download. A receiver fills a compact block from its mempool, asks for the rest with getblocktxn
 * and answers the download with the rebuilt block, or fetches the full block if too much is
 * missing. Pair joins two nodes for the whole exchange, while other tests put a scripted remote on
 * one side to control the order of messages. A ping sent after a message is the usual fence: its
 * pong shows that the earlier message has been handled. Metrics and permits outlive a single test,
 * so they are compared with values taken beforehand.
 */
#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_network/peer/compact_relay.hpp"
#include "peer_test_fixture.hpp"
#include "platform/metrics.hpp"

using namespace peer_test;

namespace {

// The tag seeds the transactions and also goes into the nonce, so that blocks with different tags
// get different hashes. The Merkle root is computed from the final transactions.
std::shared_ptr<const norla_chain::block::Block> relay_block(std::size_t txs, std::uint8_t tag) {
  auto b = chain_test::transparent_block(txs, tag);
  auto h = std::make_shared<norla_chain::block::Header>(*b.header);
  h->nonce[0] = tag;
  h->merkle_root = norla_chain::block::merkle_root(b.transactions);
  b.header = h;
  return std::make_shared<const norla_chain::block::Block>(std::move(b));
}

// The range is half open: from 1 to 11 gives the ten transactions 1 to 10 and leaves out the
// coinbase at 0.
std::vector<UnminedTx> unmined_of(const norla_chain::block::Block& b, std::size_t from, std::size_t to) {
  std::vector<UnminedTx> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(norla_chain::transaction::unmined_tx_new(b.transactions[i]));
  return out;
}

// variant_index is the position of a request type in the NetworkRequest variant. Reordering that
// variant changes the meaning of the numbers 2, 3 and 13 used in these tests.
std::size_t count_of(ScriptedInbound& in, std::size_t variant_index) {
  std::size_t n = 0;
  for (const auto& r : in.requests()) n += r.index() == variant_index;
  return n;
}

// Polls on real time, even when the node runs on a manual clock. It returns at the first match, so
// the ten seconds are spent in full only when the request never comes.
bool saw(ScriptedInbound& in, std::size_t variant_index) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& r : in.requests())
      if (r.index() == variant_index) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A sender S and a receiver R that both relay compact blocks. R runs on a manual clock, so its 2-second wait
// for blocktxn cannot run out on a slow machine (the time-out has tests of its own).
struct Pair {
  // The nodes are declared before the clients, so the clients are destroyed first.
  Node s, r;
  ClientPtr s_client, r_client;
  Pair() {
    // Both flags are set before the handshakes start, and the check of compact_blocks further down
    // depends on them.
    s.config.compact_block_relay = r.config.compact_block_relay = true;
    r.use_manual_clock();
    auto [a, b] = memory_duplex(s.clock, r.clock, 1 << 20);
    auto fs = s.handshake().call(HandshakeRequest{a, ConnectedAddr::in(PeerSocketAddr::v4(2, 2, 2, 2, 40000)),
                                                  std::make_unique<Tracker>(s.counts)});
    auto fr = r.handshake().call(HandshakeRequest{b, ConnectedAddr::out(PeerSocketAddr::v4(1, 1, 1, 1, 8233)),
                                                  std::make_unique<Tracker>(r.counts)});
    // Both handshakes are started before either is waited for. Each side needs messages from the
    // other, so waiting for S before starting R would not finish.
    auto rs = fs.get();
    auto rr = fr.get();
    EXPECT_TRUE(rs.ok() && rr.ok());
    // A constructor can't use ASSERT, so it returns with both clients null. Tests therefore check
    // r_client before anything else; the two are set together, so one check is enough.
    if (!rs.ok() || !rr.ok()) return;
    s_client = std::move(rs).value();
    r_client = std::move(rr).value();
    EXPECT_TRUE(s_client->connection_info()->compact_blocks);
    // A ping answered by R arrives after R's sendcmpct, so S has taken the high-bandwidth request by then.
    auto p = s_client->call(req::Ping{1});
    EXPECT_TRUE(wait(p).ok());
  }
  // Hands S the sending half of a oneshot and waits up to five seconds for the outcome. If no
  // reply arrives, the result is a ConnectionDropped error, so a lost reply can't pass for
  // success. The deadline is taken from steady_clock because S, unlike R, keeps its ordinary
  // clock.
  platform::Status<SharedPeerError> advertise(const norla_network::BlockHash& h) {
    auto [tx, rx] = oneshot<platform::Status<SharedPeerError>>();
    EXPECT_TRUE(s_client->try_advertise(BlockAdvert{h, std::move(tx)}));
    std::optional<platform::Status<SharedPeerError>> reply;
    rx.recv_until(*s.clock, std::chrono::steady_clock::now() + 5s, reply);
    return reply.value_or(platform::err(SharedPeerError(PeerError(PeerError::Kind::ConnectionDropped))));
  }
};

// The inbound answers of a node that knows `block` and holds `candidates` in its mempool.
std::function<platform::Result<NetworkResponse, InboundError>(const NetworkRequest&)> serving(
    std::shared_ptr<const norla_chain::block::Block> block, std::vector<UnminedTx> candidates) {
  // The captures are copies, so the block and the candidates live as long as the answer function
  // does. A null `block` is allowed only for a node that is never asked for blocks by hash, since
  // that branch dereferences it.
  return [block, candidates](const NetworkRequest& r) -> platform::Result<NetworkResponse, InboundError> {
    if (const auto* b = std::get_if<req::BlocksByHash>(&r)) {
      std::vector<BlockItem> items;
      // Gives one item per requested hash in the order asked, and reports a hash other than the
      // known one as missing instead of failing the request.
      for (const auto& h : b->hashes)
        items.push_back(h == block->hash() ? BlockItem::available(block, std::nullopt) : BlockItem::missing(h));
      return NetworkResponse(rsp::Blocks{std::move(items)});
    }
    if (std::holds_alternative<req::CompactBlockTransactions>(r)) return NetworkResponse(rsp::CompactBlockTransactions{candidates});
    return NetworkResponse(rsp::Nil{});
  };
}

// Returns null after recording a failure, so callers have to test the pointer before using it.
// Only a single available block delivered as EarlyBlocks is accepted; another kind of response
// counts as a failure even if it carries the block.
std::shared_ptr<const norla_chain::block::Block> downloaded(const PeerResult& r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error().message();
    return nullptr;
  }
  const auto* early = std::get_if<rsp::EarlyBlocks>(&r.value());
  if (!early || early->items.size() != 1 || !early->items[0].is_available()) {
    ADD_FAILURE() << "expected one early block, got " << command(r.value());
    return nullptr;
  }
  return std::get<0>(early->items[0].value).first;
}

// The node's end of the stream, holding the node's connection in its getblocktxn send until the node's reader
// has taken in the whole answer: a connection thread that loses the processor right after the send.
class AnswerBeforeSendReturns final : public PeerStream {
 public:
  explicit AnswerBeforeSendReturns(SharedPeerStream inner) : inner_(std::move(inner)) {}

  platform::Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buf, std::optional<Instant> deadline) override {
    {
      // The reader reads again only after decoding (and handing on) all it had.
      std::lock_guard lk(mu_);
      // This looks at bytes from earlier reads. Testing right after the inner read would signal
      // too soon, before the connection had decoded what it was given.
      if (armed_ && frame_complete()) {
        answer_taken_ = true;
        cv_.notify_all();
      }
    }
    // The inner read can block, so it runs without the lock. Holding mu_ here would stop write_all
    // from arming the stream.
    auto n = inner_->read_some(buf, deadline);
    if (n.ok()) {
      std::lock_guard lk(mu_);
      // Bytes read before the request are not recorded. The recording must begin at a frame
      // boundary, which is why the test drains the node's side with a ping first.
      if (armed_) received_.insert(received_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return n;
  }

  platform::Status<IoError> write_all(std::span<const std::uint8_t> bytes, std::optional<Instant> deadline) override {
    // One frame per write: the command follows the 4-byte magic.
    constexpr std::string_view kRequest("getblocktxn\0", 12);
    // The size test keeps the comparison inside the buffer. The view is given its length of 12, so
    // it includes the zero after the 11 letters and matches the whole command field.
    const bool request = bytes.size() >= 24 && std::equal(kRequest.begin(), kRequest.end(), bytes.begin() + 4);
    if (request) {
      std::lock_guard lk(mu_);
      // Arming comes before the inner write, because the answer may be read before that write
      // returns, and its bytes would then go unrecorded.
      armed_ = true;
    }
    auto w = inner_->write_all(bytes, deadline);
    if (request && w.ok()) {
      std::unique_lock lk(mu_);
      // Waiting releases mu_, which lets the reader come in and set answer_taken_. If ten seconds
      // pass without it, held_ stays false and the test reports that the intended order did not
      // occur.
      held_ = cv_.wait_for(lk, std::chrono::seconds(10), [&] { return answer_taken_; });  // a safety limit only
    }
    return w;
  }
  void shutdown_write() override { inner_->shutdown_write(); }
  // Closing also wakes a writer that is still waiting, so the end of a connection isn't delayed by
  // the ten-second limit.
  void close() override {
    inner_->close();
    std::lock_guard lk(mu_);
    answer_taken_ = true;
    cv_.notify_all();
  }

  // True once the getblocktxn send was held until its answer had been read.
  bool held() {
    std::lock_guard lk(mu_);
    return held_;
  }

 private:
  // The bytes read since the request hold at least one whole frame.
  bool frame_complete() const {
    // A frame has a 24-byte header with the body length at bytes 16 to 19, low byte first, so the
    // loop starts at the highest. Bytes 2C 01 00 00 give 300, and the frame is complete at 324
    // bytes.
    if (received_.size() < 24) return false;
    std::size_t len = 0;
    for (int i = 3; i >= 0; --i) len = len << 8 | received_[16 + static_cast<std::size_t>(i)];
    return received_.size() >= 24 + len;
  }
  SharedPeerStream inner_;
  // Guards the three flags and received_, which the reading and the writing side both touch.
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false, answer_taken_ = false, held_ = false;
  std::vector<std::uint8_t> received_;
};

}  // namespace

TEST(PeerCompactRelay, BlocktxnReadBeforeTheRequestSendReturnsIsKept) {
  Node node;
  node.use_manual_clock();  // no time-out and no fallback: only the blocktxn can answer the download
  node.config.compact_block_relay = true;
  auto block = relay_block(20, 8);
  // The mempool holds transactions 1 to 10 and the node knows no block, so half the block has to
  // come from the remote.
  node.inbound->answer = serving(nullptr, unmined_of(*block, 1, 11));
  auto [a, b] = memory_duplex(node.clock, platform::system_clock(), 1 << 20);
  // The wrapper goes around the node's end of the stream, so it is the node's own sends and reads
  // that are held and watched.
  auto held = std::make_shared<AnswerBeforeSendReturns>(a);
  auto c = complete_handshake(start_over(node, held, b, ConnectedAddr::out(PeerSocketAddr::v4(1, 2, 3, 4, 8233))),
                              remote_version(170190, PeerServices::NODE_NETWORK | PeerServices::NODE_COMPACT_BLOCKS));
  ASSERT_TRUE(c.client);
  ASSERT_TRUE(c.client->connection_info()->compact_blocks);
  {
    platform::MutexLock lk(c.remote->framed.codec->mu);
    c.remote->framed.codec->codec.set_compact_blocks(true);
  }
  // Taking the sendcmpct here keeps it out of the later next() call, which checks exactly which
  // message comes first.
  ASSERT_TRUE(c.remote->expect<msg::SendCompact>().has_value());
  auto compact = from_block_if_smaller(block, 0x0102'0304'0506'0708ULL);
  ASSERT_TRUE(compact.has_value());
  c.remote->send(Message(msg::CompactBlock{std::make_shared<const CompactBlock>(std::move(*compact))}));
  // The pong follows the admission, and leaves nothing unread on the node's side.
  c.remote->send(Message(msg::Ping{1}));
  ASSERT_TRUE(c.remote->expect<msg::Pong>().has_value());
  ASSERT_EQ(count_of(*node.inbound, 3), 1u) << "the compact block was admitted";

  auto f = c.client->call(req::BlockDownload{block->hash(), std::nullopt});
  auto ask = c.remote->expect<msg::GetBlockTransactions>();
  ASSERT_TRUE(ask.has_value());
  BlockTransactions answer{block->hash(), {}};
  // The asked indexes are positions in the whole block, so they can be used on its transaction
  // list directly. Of 21 transactions, the coinbase and ten known ones are held, which leaves ten.
  for (auto i : ask->request.indexes) answer.transactions.push_back(block->transactions[i]);
  EXPECT_EQ(answer.transactions.size(), block->transactions.size() - 11) << "all but the coinbase and the known ones";
  c.remote->send(Message(msg::BlockTransactions{std::move(answer)}));
  c.remote->send(Message(msg::Ping{2}));
  // The node handles its messages in order: by its pong, the blocktxn has answered the download.
  auto next = c.remote->next();
  // The message is taken with next() and not expect(), so a second request sent ahead of the pong
  // would be noticed here.
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<msg::Pong>(*next)) << "got " << command(*next);
  EXPECT_TRUE(held->held()) << "the answer came in while the request's send had not returned";
  // try_get does not wait. The pong has shown that the blocktxn was handled, so the result must be
  // there already.
  auto r = f.try_get();
  ASSERT_TRUE(r.has_value()) << "the blocktxn read before the send returned was dropped";
  auto got = downloaded(*r);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->hash(), block->hash());
}

TEST(PeerCompactRelay, BlockRebuiltFromMempoolAndBlocktxn) {
  Pair pair;
  ASSERT_TRUE(pair.r_client);
  auto block = relay_block(20, 1);
  pair.s.inbound->answer = serving(block, {});
  pair.r.inbound->answer = serving(nullptr, unmined_of(*block, 1, 11));  // half the transactions are known
  // The counters belong to the whole process and may not exist before the first count, hence
  // value_or(0) and the comparison with the value plus one.
  const auto admitted = platform::metrics::counter_value("norla.net.compact_block.admitted").value_or(0);
  const auto rebuilt = platform::metrics::counter_value("norla.net.compact_block.rebuilt").value_or(0);

  ASSERT_TRUE(pair.advertise(block->hash()).ok());
  // On failure the requests both nodes saw are listed, which shows how far the announcement got.
  // Waiting for this request also comes before the counter is read, as the admission happens on
  // another thread.
  if (!saw(*pair.r.inbound, 3)) {
    for (const auto& r : pair.r.inbound->requests()) ADD_FAILURE() << "seen " << command(r);
    for (const auto& r : pair.s.inbound->requests()) ADD_FAILURE() << "S seen " << command(r);
    return;
  }
  EXPECT_EQ(platform::metrics::counter_value("norla.net.compact_block.admitted").value_or(0), admitted + 1);

  // The client has to report itself ready before the next call, so each download is preceded by
  // this poll.
  ASSERT_TRUE(poll_until_done(*pair.r_client).ready());
  auto f = pair.r_client->call(req::BlockDownload{block->hash(), std::nullopt});
  auto got = downloaded(wait(f));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->hash(), block->hash());
  EXPECT_EQ(got->transactions.size(), block->transactions.size());
  EXPECT_EQ(platform::metrics::counter_value("norla.net.compact_block.rebuilt").value_or(0), rebuilt + 1);
  bool checked = false;
  for (const auto& r : pair.r.inbound->requests()) checked |= std::holds_alternative<req::CheckCompactBlock>(r);
  EXPECT_TRUE(checked);

  // A second download of the same block within 15 seconds is answered from the rebuilt entry.
  ASSERT_TRUE(poll_until_done(*pair.r_client).ready());
  // This asks by BlocksByHash, not BlockDownload, yet downloaded() accepts nothing but an early
  // block, so the answer has to come from the rebuilt entry.
  auto again = pair.r_client->call(req::BlocksByHash{{block->hash()}});
  EXPECT_NE(downloaded(wait(again)), nullptr);

  // S looks the block up once for its own announcement. A getdata from R would make it two.
  EXPECT_EQ(count_of(*pair.s.inbound, 2), 1u) << "S served the missing transactions from its snapshot, not a getdata";

  // The next advertisement within the serving window goes out as a plain inv.
  auto second = relay_block(3, 2);
  // S now has to know the second block. The first snapshot is still held, and that is what turns
  // this announcement into an inv.
  pair.s.inbound->answer = serving(second, {});
  ASSERT_TRUE(pair.advertise(second->hash()).ok());
  ASSERT_TRUE(saw(*pair.r.inbound, 13)) << "R sees an inv: AdvertiseBlock";
}

TEST(PeerCompactRelay, TooManyMissingFallsBackToTheFullBlock) {
  Pair pair;
  ASSERT_TRUE(pair.r_client);
  auto block = relay_block(20, 3);
  pair.s.inbound->answer = serving(block, {});
  // With an empty mempool all 20 transactions after the coinbase are missing, which is too many to
  // ask for one by one.
  pair.r.inbound->answer = serving(nullptr, {});
  // Taken before the advertisement, so the comparison at the end covers the permit used for this
  // compact block.
  const auto free_before = free_admission_permits();
  ASSERT_TRUE(pair.advertise(block->hash()).ok());
  if (!saw(*pair.r.inbound, 3)) {
    for (const auto& r : pair.r.inbound->requests()) ADD_FAILURE() << "seen " << command(r);
    for (const auto& r : pair.s.inbound->requests()) ADD_FAILURE() << "S seen " << command(r);
    return;
  }
  ASSERT_TRUE(poll_until_done(*pair.r_client).ready());
  auto f = pair.r_client->call(req::BlockDownload{block->hash(), std::nullopt});
  auto got = downloaded(wait(f));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->hash(), block->hash());
  // Compare the rebuilt case, where the same count is one: the second lookup is the full block
  // being fetched.
  EXPECT_EQ(count_of(*pair.s.inbound, 2), 2u) << "the announcement lookup, then the getdata";
  EXPECT_EQ(free_admission_permits(), free_before) << "the admission permit went back";
}

TEST(PeerCompactRelay, CacheAndPermits) {
  RelayCache cache;
  // The cache is given the time as an argument, so an hour can pass here without waiting or a
  // manual clock.
  const Instant now = std::chrono::steady_clock::now();
  EXPECT_EQ(cache.relay_cache_deadline(now), now + RELAY_ENTRY_LIFETIME);
  auto block = relay_block(2, 4);
  auto permit = try_serving_permit();
  ASSERT_TRUE(permit);
  // Read while the permit is already held, so its return raises the count to free + 1.
  const auto free = free_serving_permits();
  // The empty first field marks the snapshot as not yet delivered. mark_delivered starts its
  // lifetime and sets the budgets checked below.
  cache.serving = RelayCache::Serving{std::nullopt, block, std::move(permit)};
  EXPECT_EQ(cache.relay_cache_deadline(now), now + RELAY_ENTRY_LIFETIME) << "an undelivered snapshot has no deadline";
  cache.expire_relay_cache(now + std::chrono::hours(1));
  EXPECT_TRUE(cache.serving.has_value()) << "and never expires";
  cache.mark_delivered(now);
  EXPECT_EQ(cache.serve_byte_budget, 2'000'000u);
  EXPECT_EQ(cache.serve_request_budget, 2u);
  // The deadline itself already counts as expired: delivery at now, expiry at exactly now plus the
  // lifetime.
  cache.expire_relay_cache(now + RELAY_ENTRY_LIFETIME);
  EXPECT_FALSE(cache.serving.has_value());
  EXPECT_EQ(free_serving_permits(), free + 1) << "expiry returns the permit";

  // Five hashes, 0 to 4, go into a list that keeps four, so 0 is pushed out and 4 stays.
  for (std::uint8_t i = 0; i < 5; ++i) cache.remember_announcement(norla_network::BlockHash{{i}});
  EXPECT_FALSE(cache.is_known_to_peer(norla_network::BlockHash{{0}})) << "only the last four are kept";
  EXPECT_TRUE(cache.is_known_to_peer(norla_network::BlockHash{{4}}));

  // The loop ends when no permit is left. The count matches the limit only if nobody else holds
  // one, so a permit kept by an earlier test would show up here. Clearing the vector gives them
  // back.
  std::vector<RelayPermit> held;
  while (auto p = try_admission_permit()) held.push_back(std::move(p));
  EXPECT_EQ(held.size(), ADMISSION_PERMITS);
  held.clear();
  EXPECT_EQ(free_admission_permits(), ADMISSION_PERMITS);
}

TEST(PeerCompactRelay, ServingSnapshotAnswersWithinItsBudget) {
  Node node;
  node.use_manual_clock();
  node.config.compact_block_relay = true;
  auto block = relay_block(10, 5);
  node.inbound->answer = serving(block, {});
  auto c = connect(node, remote_version(170190, PeerServices::NODE_NETWORK | PeerServices::NODE_COMPACT_BLOCKS));
  {
    platform::MutexLock lk(c.remote->framed.codec->mu);
    c.remote->framed.codec->codec.set_compact_blocks(true);  // the remote relays compact blocks too
  }
  ASSERT_TRUE(c.client->connection_info()->compact_blocks);
  ASSERT_TRUE(c.remote->expect<msg::SendCompact>().has_value());
  // This asks for the high-bandwidth form, and the pong after it proves the node has taken it in.
  // Advertising earlier could find the node without that request.
  c.remote->send(Message(msg::SendCompact{true, 1}));
  c.remote->send(Message(msg::Ping{1}));
  ASSERT_TRUE(c.remote->expect<msg::Pong>().has_value());

  auto [tx, rx] = oneshot<platform::Status<SharedPeerError>>();
  ASSERT_TRUE(c.client->try_advertise(BlockAdvert{block->hash(), std::move(tx)}));
  auto announced = c.remote->expect<msg::CompactBlock>();
  ASSERT_TRUE(announced.has_value()) << "a high-bandwidth peer gets the compact form";
  EXPECT_EQ(announced->block->header->hash(), block->hash());

  // Each request is followed by a ping: the next message shows whether the request was answered.
  Nonce nonce = 10;
  // The same state object is shared by the remote's codec and the ask helper, so the helper can
  // announce the blocktxn it expects before sending a request.
  auto relay_state = std::make_shared<CompactRelayState>();
  {
    platform::MutexLock lk(c.remote->framed.codec->mu);
    c.remote->framed.codec->codec.set_compact_relay_state(relay_state);
  }
  auto ask = [&](std::vector<std::uint64_t> indexes) -> std::optional<std::size_t> {
    {
      // The remote's codec takes a blocktxn only for its own outstanding request.
      platform::WriterLock lk(relay_state->lock);
      // The expected count is read from `indexes` here, before the vector is moved into the
      // message below. The writer lock is released before sending.
      relay_state->pending = PendingBlockTransactions{block->hash(), indexes.size(), std::chrono::steady_clock::now() + 10s};
    }
    c.remote->send(Message(msg::GetBlockTransactions{BlockTransactionsRequest{block->hash(), std::move(indexes)}}));
    c.remote->send(Message(msg::Ping{++nonce}));
    auto m = c.remote->next();
    if (!m) {
      ADD_FAILURE() << "connection ended";
      return std::nullopt;
    }
    // An answered request leaves its pong unread, so it is taken here; otherwise the next ask
    // would find an old pong and report no answer. A pong arriving first means the node let the
    // request go by.
    if (auto* bt = std::get_if<msg::BlockTransactions>(&*m)) {
      EXPECT_TRUE(c.remote->expect<msg::Pong>().has_value());
      return bt->response.transactions.size();
    }
    EXPECT_TRUE(std::holds_alternative<msg::Pong>(*m));
    return std::nullopt;
  };
  // (Repeated or decreasing indexes cannot be written: the wire form is differential.)
  EXPECT_EQ(ask({}), std::nullopt) << "no index";
  // The block has 11 transactions at indexes 0 to 10, so 11 is the first one past the end.
  EXPECT_EQ(ask({11}), std::nullopt) << "past the block";
  // The budget is two answered requests. This one and {4} use it up, so {5} gets nothing although
  // its index is valid.
  EXPECT_EQ(ask({1, 2}), std::optional<std::size_t>(2)) << "bad requests used no budget";
  EXPECT_EQ(ask({4}), std::optional<std::size_t>(1));
  EXPECT_EQ(ask({5}), std::nullopt) << "two answers per snapshot";

  // A second advertisement while the snapshot is held goes out as inv.
  auto [tx2, rx2] = oneshot<platform::Status<SharedPeerError>>();
  // Nothing has expired, since the manual clock has not moved, so the first snapshot still holds
  // its place.
  ASSERT_TRUE(c.client->try_advertise(BlockAdvert{relay_block(2, 6)->hash(), std::move(tx2)}));
  EXPECT_TRUE(c.remote->expect<msg::Inv>().has_value());
}

TEST(PeerCompactRelay, SnapshotExpiresAfterFifteenSeconds) {
  Node node;
  node.use_manual_clock();
  node.config.compact_block_relay = true;
  auto block = relay_block(10, 7);
  node.inbound->answer = serving(block, {});
  auto c = connect(node, remote_version(170190, PeerServices::NODE_NETWORK | PeerServices::NODE_COMPACT_BLOCKS));
  {
    platform::MutexLock lk(c.remote->framed.codec->mu);
    c.remote->framed.codec->codec.set_compact_blocks(true);  // the remote relays compact blocks too
  }
  ASSERT_TRUE(c.remote->expect<msg::SendCompact>().has_value());
  c.remote->send(Message(msg::SendCompact{true, 1}));
  c.remote->send(Message(msg::Ping{1}));
  ASSERT_TRUE(c.remote->expect<msg::Pong>().has_value());
  // Worked out before the advertisement. The manual clock stands still until advance, so this
  // equals the delivery time plus the lifetime.
  const Instant expiry = node.manual->now() + RELAY_ENTRY_LIFETIME;
  auto [tx, rx] = oneshot<platform::Status<SharedPeerError>>();
  ASSERT_TRUE(c.client->try_advertise(BlockAdvert{block->hash(), std::move(tx)}));
  ASSERT_TRUE(c.remote->expect<msg::CompactBlock>().has_value());
  // Advancing must wait until the node is sleeping on this very deadline. If the clock moved
  // before the delivery was recorded, the lifetime would start from the later time and the
  // snapshot would still be valid.
  ASSERT_TRUE(node.manual->wait_for_waiter(expiry)) << "the snapshot's lifetime runs from the delivery";
  node.manual->advance(RELAY_ENTRY_LIFETIME);
  // Index 1 is inside the block and no budget has been spent, so expiry is the one reason left for
  // getting no answer.
  c.remote->send(Message(msg::GetBlockTransactions{BlockTransactionsRequest{block->hash(), {1}}}));
  c.remote->send(Message(msg::Ping{2}));
  auto m = c.remote->next();
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(std::holds_alternative<msg::Pong>(*m)) << "an expired snapshot answers nothing";
}
