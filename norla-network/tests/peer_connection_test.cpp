#include <sstream>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "peer_test_fixture.hpp"
#include "platform/metrics.hpp"

using namespace peer_test;

namespace {

// Blocks with distinct headers (the fixture header is shared).
std::shared_ptr<const norla_chain::block::Block> block_with(std::size_t n, std::uint64_t seed) {
  auto b = chain_test::transparent_block(n, seed);
  auto h = std::make_shared<norla_chain::block::Header>(*b.header);
  h->nonce[0] = static_cast<std::uint8_t>(seed);
  h->nonce[1] = static_cast<std::uint8_t>(n);
  b.header = h;
  return std::make_shared<const norla_chain::block::Block>(std::move(b));
}

UnminedTx unmined(std::uint64_t seed) {
  tx_fixtures::Rng r(seed);
  return norla_chain::transaction::unmined_tx_new(chain_test::share(tx_fixtures::v1(r)));
}

template <class T>
T response_as(const PeerResult& r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error().message();
    return T{};
  }
  const T* v = std::get_if<T>(&r.value());
  if (!v) {
    ADD_FAILURE() << "other response: " << command(r.value());
    return T{};
  }
  return *v;
}

ResponseFuture ready_call(Client& c, NetworkRequest r) {
  EXPECT_TRUE(poll_until_done(c).ready());
  return c.call(std::move(r));
}

}  // namespace

TEST(PeerConnection, BlocksByHashCollectsAnswersInArrivalOrder) {
  Node node;
  auto c = connect(node);
  auto a = block_with(1, 1), b = block_with(2, 2), other = block_with(3, 3);
  auto f = ready_call(*c.client, req::BlocksByHash{{a->hash(), b->hash()}});
  auto gd = c.remote->expect<msg::GetData>();
  ASSERT_TRUE(gd.has_value());
  ASSERT_EQ(gd->items.size(), 2u);
  c.remote->send(Message(msg::Block{b}));
  c.remote->send(Message(msg::Block{other}));  // not requested: handled as unsolicited, request keeps waiting
  c.remote->send(Message(msg::Block{a}));
  const auto blocks = response_as<rsp::Blocks>(wait(f));
  ASSERT_EQ(blocks.items.size(), 2u);
  EXPECT_EQ(std::get<0>(blocks.items[0].value).first->hash(), b->hash());
  EXPECT_EQ(std::get<0>(blocks.items[1].value).first->hash(), a->hash());
  EXPECT_EQ(std::get<0>(blocks.items[0].value).second, PeerSocketAddr::v4(1, 2, 3, 4, 8233)) << "attributed to the peer";
}

TEST(PeerConnection, NotFoundAnswers) {
  Node node;
  auto c = connect(node);
  auto a = block_with(1, 1), b = block_with(2, 2), d = block_with(3, 3);

  // Nothing received: the requester gets NotFoundResponse naming what was pending.
  auto f1 = ready_call(*c.client, req::BlocksByHash{{a->hash()}});
  ASSERT_TRUE(c.remote->expect<msg::GetData>().has_value());
  c.remote->send(Message(msg::NotFound{{InventoryHash::block(d->hash())}}));  // not pending: no answer
  c.remote->send(Message(msg::NotFound{{InventoryHash::block(a->hash())}}));
  auto r1 = wait(f1);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().kind(), PeerError::Kind::NotFoundResponse);
  EXPECT_EQ(r1.error().message(),
            "Remote peer could not find any of the items: " + inventory_list_debug({InventoryHash::block(a->hash())}));

  // Part of an answer: the received block, then the missing ones.
  auto f2 = ready_call(*c.client, req::BlocksByHash{{a->hash(), b->hash(), d->hash()}});
  ASSERT_TRUE(c.remote->expect<msg::GetData>().has_value());
  c.remote->send(Message(msg::Block{b}));
  c.remote->send(Message(msg::NotFound{{InventoryHash::block(a->hash())}}));
  const auto blocks = response_as<rsp::Blocks>(wait(f2));
  ASSERT_EQ(blocks.items.size(), 3u);
  EXPECT_TRUE(blocks.items[0].is_available());
  EXPECT_FALSE(blocks.items[1].is_available());
  EXPECT_FALSE(blocks.items[2].is_available());
}

TEST(PeerConnection, TransactionsHeadersAndMempool) {
  Node node;
  auto c = connect(node);
  const UnminedTx t1 = unmined(1), t2 = unmined(2);
  auto f = ready_call(*c.client, req::TransactionsById{{t1.id, t2.id}});
  auto gd = c.remote->expect<msg::GetData>();
  ASSERT_TRUE(gd.has_value());
  EXPECT_EQ(gd->items.size(), 2u);
  c.remote->send(Message(msg::Tx{t2}));
  c.remote->send(Message(msg::Tx{t1}));
  const auto txs = response_as<rsp::Transactions>(wait(f));
  ASSERT_EQ(txs.items.size(), 2u);
  EXPECT_EQ(std::get<0>(txs.items[0].value).first.id, t2.id);

  auto h = ready_call(*c.client, req::FindHeaders{{block_with(1, 1)->hash()}, std::nullopt});
  ASSERT_TRUE(c.remote->expect<msg::GetHeaders>().has_value());
  c.remote->send(Message(msg::Headers{{CountedHeader{block_with(1, 1)->header}}}));
  EXPECT_EQ(response_as<rsp::BlockHeaders>(wait(h)).headers.size(), 1u);

  auto m = ready_call(*c.client, req::MempoolTransactionIds{});
  ASSERT_TRUE(c.remote->expect<msg::Mempool>().has_value());
  c.remote->send(Message(msg::Inv{{InventoryHash::block(block_with(1, 1)->hash()), InventoryHash::tx(t1.id.id)}}));
  c.remote->send(Message(msg::Inv{{InventoryHash::tx(t1.id.id)}}));
  EXPECT_EQ(response_as<rsp::TransactionIds>(wait(m)).ids.size(), 1u) << "a mixed inv is not the answer";
}

TEST(PeerConnection, RequestsAnsweredWithoutThePeer) {
  Node node;
  auto c = connect(node);
  struct Case {
    NetworkRequest request;
    std::optional<PeerError::Kind> error;
  };
  const std::vector<Case> cases = {
      {req::PollPeerSet{}, std::nullopt},
      {req::AdvertiseBlockToAll{}, PeerError::Kind::AdvertRequiresDedicatedService},
      {req::AdvertiseBlock{}, PeerError::Kind::AdvertRequiresDedicatedService},
      {req::CheckCompactBlock{}, PeerError::Kind::InboundOnlyRequest},
      {req::AdvertiseCompactBlock{}, PeerError::Kind::InboundOnlyRequest},
  };
  for (const auto& cs : cases) {
    auto f = ready_call(*c.client, cs.request);
    auto r = wait(f);
    if (cs.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), *cs.error);
    } else {
      EXPECT_TRUE(r.ok());
    }
  }
  // The connection stays usable, and nothing reached the peer before the ping.
  auto p = ready_call(*c.client, req::Ping{5});
  auto ping = c.remote->next();
  ASSERT_TRUE(ping.has_value());
  ASSERT_TRUE(std::holds_alternative<msg::Ping>(*ping));
  c.remote->send(Message(msg::Pong{4}));  // another ping's answer is discarded
  c.remote->send(Message(msg::Pong{5}));
  EXPECT_TRUE(std::holds_alternative<rsp::Pong>(wait(p).value()));
}

TEST(PeerConnection, PeersFromTheAddressCache) {
  Node node;
  auto c = connect(node);
  // The alternate address of the version message is cached, so the first request needs no traffic.
  auto first = ready_call(*c.client, req::Peers{});
  const auto cached = response_as<rsp::Peers>(wait(first));
  ASSERT_EQ(cached.addrs.size(), 1u);
  EXPECT_EQ(cached.addrs[0].addr, PeerSocketAddr::v4(5, 6, 7, 8, 8233));

  auto second = ready_call(*c.client, req::Peers{});
  ASSERT_TRUE(c.remote->expect<msg::GetAddr>().has_value());
  msg::Addr addr;
  for (int i = 0; i < 50; ++i)
    addr.addrs.push_back(gossiped_record(PeerSocketAddr::v4(10, 0, 0, static_cast<std::uint8_t>(i), 8233),
                                         PeerServices::from_bits_truncate(1), norla_chain::DateTime32(1)));
  c.remote->send(Message(addr));
  EXPECT_EQ(response_as<rsp::Peers>(wait(second)).addrs.size(), 37u);
  auto third = ready_call(*c.client, req::Peers{});
  EXPECT_EQ(response_as<rsp::Peers>(wait(third)).addrs.size(), 13u) << "the rest stayed cached";
}

TEST(PeerConnection, UnsolicitedMessagesReachTheInboundService) {
  Node node;
  auto blk = block_with(1, 1);
  const UnminedTx t = unmined(3);
  node.inbound->answer = [&](const NetworkRequest& r) -> platform::Result<NetworkResponse, InboundError> {
    if (const auto* b = std::get_if<req::BlocksByHash>(&r)) {
      std::vector<BlockItem> items;
      for (const auto& h : b->hashes) items.push_back(h == blk->hash() ? BlockItem::available(blk, std::nullopt) : BlockItem::missing(h));
      return NetworkResponse(rsp::Blocks{std::move(items)});
    }
    if (std::holds_alternative<req::FindBlocks>(r)) return NetworkResponse(rsp::BlockHashes{});
    return NetworkResponse(rsp::Nil{});
  };
  auto c = connect(node);
  const norla_network::BlockHash unknown{{9}};
  c.remote->send(Message(msg::GetData{{InventoryHash::block(blk->hash()), InventoryHash::block(unknown),
                                      InventoryHash::block(blk->hash())}}));
  auto got = c.remote->expect<msg::Block>();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->block->hash(), blk->hash());
  auto nf = c.remote->expect<msg::NotFound>();
  ASSERT_TRUE(nf.has_value());
  ASSERT_EQ(nf->items.size(), 1u);

  c.remote->send(Message(msg::GetBlocks{{blk->hash()}, std::nullopt}));
  auto empty = c.remote->expect<msg::NotFound>();
  ASSERT_TRUE(empty.has_value()) << "an empty hash list goes out as an empty notfound";
  EXPECT_TRUE(empty->items.empty());

  c.remote->send(Message(msg::Ping{42}));
  auto pong = c.remote->expect<msg::Pong>();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->nonce, 42u);

  c.remote->send(Message(msg::Inv{{InventoryHash::block(blk->hash()), InventoryHash::tx(t.id.id)}}));
  c.remote->send(Message(msg::Tx{t}));
  c.remote->send(Message(msg::Ping{43}));  // a marker: everything before it has been served
  ASSERT_TRUE(c.remote->expect<msg::Pong>().has_value());

  const auto seen = node.inbound->requests();
  ASSERT_EQ(seen.size(), 4u);
  const auto* blocks = std::get_if<req::BlocksByHash>(&seen[0]);
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(blocks->hashes.size(), 2u) << "repeated hashes are asked for once";
  EXPECT_TRUE(std::holds_alternative<req::FindBlocks>(seen[1]));
  const auto* adv = std::get_if<req::AdvertiseTransactionIds>(&seen[2]);
  ASSERT_NE(adv, nullptr);
  EXPECT_EQ(adv->ids.size(), 1u);
  EXPECT_EQ(adv->advertiser, PeerSocketAddr::v4(1, 2, 3, 4, 8233));
  EXPECT_TRUE(std::holds_alternative<req::PushTransaction>(seen[3]));
}

// Ids a peer names more than once are asked for once, in the order first named.
TEST(PeerConnection, RepeatedTransactionIdsAreAskedForOnce) {
  Node node;
  auto c = connect(node);
  const UnminedId a = unmined(1).id, b = unmined(2).id, d = unmined(3).id;
  auto tx_entry = [](const UnminedId& id) { return InventoryHash::tx(id.id); };
  c.remote->send(Message(msg::Inv{{tx_entry(a), tx_entry(b), tx_entry(a), tx_entry(d), tx_entry(b)}}));
  c.remote->send(Message(msg::GetData{{tx_entry(d), tx_entry(d), tx_entry(a)}}));
  c.remote->send(Message(msg::Ping{7}));  // a marker: everything before it has been served
  ASSERT_TRUE(c.remote->expect<msg::Pong>().has_value());

  const auto seen = node.inbound->requests();
  ASSERT_EQ(seen.size(), 2u);
  const auto* adv = std::get_if<req::AdvertiseTransactionIds>(&seen[0]);
  ASSERT_NE(adv, nullptr);
  EXPECT_EQ(adv->ids, (std::vector<UnminedId>{a, b, d}));
  const auto* wanted = std::get_if<req::TransactionsById>(&seen[1]);
  ASSERT_NE(wanted, nullptr);
  EXPECT_EQ(wanted->ids, (std::vector<UnminedId>{d, a}));
}

TEST(PeerConnection, AnsweringInventoryIsReported) {
  Node node;
  auto listener = node.inv.subscribe();
  auto c = connect(node);
  auto blk = block_with(1, 1);
  c.remote->send(Message(msg::Inv{{InventoryHash::block(blk->hash())}}));
  c.remote->send(Message(msg::NotFound{{InventoryHash::tx(unmined(1).id.id)}}));
  c.remote->send(Message(msg::Ping{1}));
  ASSERT_TRUE(c.remote->expect<msg::Pong>().has_value());
  auto first = listener.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, InventoryStatus::Available);
  EXPECT_EQ(first->addr, PeerSocketAddr::v4(1, 2, 3, 4, 8233));
  auto second = listener.try_recv();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, InventoryStatus::Missing);
}

TEST(PeerConnection, PeerFailuresEndTheConnection) {
  struct Case {
    const char* name;
    std::function<void(Remote&)> peer;
    std::string error;
    bool stream_ended = true;  // the reader saw the stream fail or end, and tells the address book at once
  };
  const std::vector<Case> cases = {
      {"bad checksum",
       [](Remote& r) {
         std::vector<std::uint8_t> bytes;
         Codec codec;
         ASSERT_TRUE(codec.encode(Message(msg::Ping{1}), bytes).ok());
         bytes.back() ^= 0xFF;
         ASSERT_TRUE(r.framed.stream->write_all(bytes, std::nullopt).ok());
       },
       "Serialization error: parse error: supplied message checksum does not match computed checksum"},
      {"truncated body then close",
       [](Remote& r) {
         std::vector<std::uint8_t> bytes;
         Codec codec;
         ASSERT_TRUE(codec.encode(Message(msg::Ping{1}), bytes).ok());
         bytes.erase(bytes.end() - 3, bytes.end());
         ASSERT_TRUE(r.framed.stream->write_all(bytes, std::nullopt).ok());
         r.framed.stream->shutdown_write();
       },
       "Serialization error: io error: bytes remaining on stream"},
      {"closed", [](Remote& r) { r.framed.stream->shutdown_write(); }, "Peer closed connection"},
      {"handshake again", [](Remote& r) { r.send(Message(msg::Verack{})); },
       "Remote peer sent handshake messages after handshake", false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Node node;
    auto c = connect(node);
    auto pending = ready_call(*c.client, req::FindBlocks{{}, std::nullopt});
    ASSERT_TRUE(c.remote->expect<msg::GetBlocks>().has_value());
    cs.peer(*c.remote);
    auto r = wait(pending);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), cs.error);
    auto e = failure_of(*c.client);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), cs.error) << "the client reports the connection's first error";
    // A call on the failed client completes at once with the stored error.
    auto late = c.client->call(req::Ping{1});
    auto lr = wait(late);
    ASSERT_FALSE(lr.ok());
    EXPECT_EQ(lr.error().message(), cs.error);
    // The report is sent before the connection hears of the end, so it is there now: a closed socket does
    // not leave the peer listed as live until its last answer ages out.
    if (cs.stream_ended) {
      const auto changes = node.changes();
      EXPECT_TRUE(std::any_of(changes.begin(), changes.end(),
                              [](const MetaAddrChange& ch) { return ch.is<change::UpdateFailed>(); }));
    }
  }
}

TEST(PeerConnection, RequestTimeouts) {
  Node node;
  node.use_manual_clock();
  auto c = connect(node);
  auto a = block_with(1, 1), b = block_with(2, 2), d = block_with(3, 3);

  // A block request with one of three blocks received answers with that block only.
  const Instant blocks_due = node.manual->now() + std::chrono::seconds(10);  // three hashes: a 10-second timer
  auto f = ready_call(*c.client, req::BlocksByHash{{a->hash(), b->hash(), d->hash()}});
  ASSERT_TRUE(c.remote->expect<msg::GetData>().has_value());
  ASSERT_TRUE(node.manual->wait_for_waiter(blocks_due)) << "the timer is armed";
  const auto parked = node.manual->waits_parked(blocks_due);
  c.remote->send(Message(msg::Block{b}));
  ASSERT_TRUE(node.manual->wait_for_waiter(blocks_due, parked + 1)) << "the block is taken and the timer kept";
  EXPECT_FALSE(f.try_get().has_value());
  node.manual->advance(std::chrono::seconds(10));
  const auto blocks = response_as<rsp::Blocks>(wait(f));
  ASSERT_EQ(blocks.items.size(), 1u);
  EXPECT_TRUE(blocks.items[0].is_available());

  // An unanswered request times out after 20 seconds and the connection stays open.
  const Instant headers_due = node.manual->now() + std::chrono::seconds(20);
  auto g = ready_call(*c.client, req::FindHeaders{{}, std::nullopt});
  ASSERT_TRUE(c.remote->expect<msg::GetHeaders>().has_value());
  ASSERT_TRUE(node.manual->wait_for_waiter(headers_due));
  node.manual->advance(std::chrono::seconds(19));
  ASSERT_TRUE(node.manual->wait_for_waiter(headers_due)) << "the connection saw 19 seconds pass and kept waiting";
  EXPECT_FALSE(g.try_get().has_value());
  node.manual->advance(std::chrono::seconds(1));
  auto gr = wait(g);
  ASSERT_FALSE(gr.ok());
  EXPECT_EQ(gr.error().message(), "Receiving client response timed out");
  c.remote->send(Message(msg::Headers{}));  // late: unsolicited now

  // An unanswered ping fails the whole connection.
  const Instant pong_due = node.manual->now() + std::chrono::seconds(20);
  auto p = ready_call(*c.client, req::Ping{9});
  ASSERT_TRUE(c.remote->expect<msg::Ping>().has_value());
  ASSERT_TRUE(node.manual->wait_for_waiter(pong_due)) << "the timer starts once the send has completed";
  node.manual->advance(std::chrono::seconds(20));
  auto pr = wait(p);
  ASSERT_FALSE(pr.ok());
  EXPECT_EQ(pr.error().kind(), PeerError::Kind::ConnectionReceiveTimeout);
  auto e = failure_of(*c.client);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind(), PeerError::Kind::ConnectionReceiveTimeout);
}

TEST(PeerConnection, CancelledRequestFreesTheConnection) {
  Node node;
  auto c = connect(node);
  {
    auto f = ready_call(*c.client, req::FindHeaders{{}, std::nullopt});
    ASSERT_TRUE(c.remote->expect<msg::GetHeaders>().has_value());
  }  // the requester loses interest
  auto p = ready_call(*c.client, req::Ping{7});
  ASSERT_TRUE(c.remote->expect<msg::Ping>().has_value());
  c.remote->send(Message(msg::Pong{7}));
  EXPECT_TRUE(wait(p).ok());
}

TEST(PeerConnection, HeartbeatPingsAndReportsFailure) {
  Node node;
  node.use_manual_clock();
  const Instant first_tick = node.manual->now() + HEARTBEAT_INTERVAL;
  auto c = connect(node);
  (void)node.changes();  // UpdateConnected
  node.manual->advance(std::chrono::seconds(58));
  ASSERT_TRUE(node.manual->wait_for_waiter(first_tick)) << "the heartbeat saw 58 seconds pass and kept waiting";
  node.manual->advance(std::chrono::seconds(1));
  auto ping = c.remote->expect<msg::Ping>();
  ASSERT_TRUE(ping.has_value()) << "the first heartbeat is 59 seconds after the handshake";
  c.remote->send(Message(msg::Pong{ping->nonce}));
  // The heartbeat reports the pong once it has its answer: only then may the clock jump past the timers.
  std::vector<std::string> kinds;
  while (kinds.empty() || kinds.back() != "UpdateResponded") {
    auto item = node.book.second.recv_for(5s);
    ASSERT_TRUE(item.has_value()) << "the heartbeat reports the pong";
    if (const auto* ch = std::get_if<request::Change>(&item->request))
      kinds.push_back(ch->change.debug().substr(0, ch->change.debug().find(' ')));
  }

  node.manual->advance(std::chrono::seconds(59));
  ASSERT_TRUE(c.remote->expect<msg::Ping>().has_value());
  // No pong: the connection's 20-second timer fails it. The timer is armed by the connection's own
  // thread, so step the clock until it fires rather than racing one jump against it.
  std::optional<SharedPeerError> e;
  for (int step = 0; step < 50 && !e; ++step) {
    node.manual->advance(std::chrono::seconds(1));
    const auto end = std::chrono::steady_clock::now() + 20ms;
    while (!e && std::chrono::steady_clock::now() < end) {
      auto p = c.client->poll_ready();
      if (p.state == Client::Poll::State::Failed) e = p.error;
      else std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_TRUE(e.has_value());
  // The timer fails the heartbeat's ping too, and the heartbeat then ends; the client reports whichever
  // of the two it sees first, which a loaded host or a sanitizer decides.
  EXPECT_TRUE(e->kind() == PeerError::Kind::ConnectionReceiveTimeout ||
              e->kind() == PeerError::Kind::HeartbeatTaskExited)
      << static_cast<int>(e->kind());

  // Seeing the failure shuts the client's tasks down, and an aborted heartbeat gives up its own failure
  // report: the report may come or not, but nothing else may.
  for (int i = 0; i < 400 && kinds.size() < 4; ++i) {
    for (const auto& ch : node.changes()) kinds.push_back(ch.debug().substr(0, ch.debug().find(' ')));
    std::this_thread::sleep_for(5ms);
  }
  const std::vector<std::string> sent = {"UpdatePingSent", "UpdateResponded", "UpdatePingSent"};
  if (kinds.size() == 3) {
    EXPECT_EQ(kinds, sent);
  } else {
    EXPECT_EQ(kinds, (std::vector<std::string>{"UpdatePingSent", "UpdateResponded", "UpdatePingSent", "UpdateFailed"}));
  }
}

TEST(PeerConnection, DroppedClientStoresItsReason) {
  Node node;
  auto c = connect(node);
  ErrorSlot slot = c.client->error_slot();
  c.client.reset();
  auto e = slot.try_get_error();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind(), PeerError::Kind::ClientDropped);
  EXPECT_TRUE(c.remote->ended());
  EXPECT_EQ(node.counts->closed, 1);
}

// The receiver's debug form, logged with inbound service errors, is the record with its one field `inner`.
TEST(PeerConnection, RequestReceiverDebugShowsItsInnerChannel) {
  auto [tx, rx] = request_channel();
  RequestSender second = tx;
  auto [reply, answer] = oneshot<PeerResult>();
  ClientRequest req{NetworkRequest(req::PollPeerSet{}), std::move(reply)};
  ASSERT_EQ(tx.try_send(req), RequestSender::Send::Sent);
  EXPECT_EQ(rx.debug(), "ClientRequestReceiver { inner: Receiver { closed: false, queued: 1, senders: 2 } }");
  auto taken = rx.close_and_flush_next();
  ASSERT_TRUE(taken.has_value());
  (void)taken->tx.send(NetworkResponse(rsp::Nil{}));
  EXPECT_EQ(rx.debug(), "ClientRequestReceiver { inner: Receiver { closed: true, queued: 0, senders: 2 } }");
}

// A sender's watcher hears of room in that sender only: the connection taking another sender's request (the
// client's, for a heartbeat's watcher) must not wake it, while the channel closing wakes every watcher.
TEST(PeerConnection, TakingARequestWakesOnlyItsSendersWatchers) {
  auto [client_tx, rx] = request_channel();
  RequestSender heartbeat_tx = client_tx;
  auto client_wake = std::make_shared<Wakeup>();
  auto heartbeat_wake = std::make_shared<Wakeup>();
  client_tx.watch(client_wake);
  heartbeat_tx.watch(heartbeat_wake);
  auto send = [](RequestSender& tx) {
    auto [reply, answer] = oneshot<PeerResult>();
    ClientRequest req{NetworkRequest(req::PollPeerSet{}), std::move(reply)};
    return tx.try_send(req);
  };
  auto take = [&rx = rx] {
    bool ended = false;
    auto taken = rx.try_next(ended);
    ASSERT_TRUE(taken.has_value());
    (void)taken->tx.send(NetworkResponse(rsp::Nil{}));
  };

  ASSERT_EQ(send(client_tx), RequestSender::Send::Sent);
  EXPECT_EQ(client_tx.poll_ready(), RequestSender::Ready::Pending);
  const std::uint64_t client_seen = client_wake->generation();
  const std::uint64_t heartbeat_seen = heartbeat_wake->generation();
  take();
  EXPECT_NE(client_wake->generation(), client_seen) << "the client's slot is free again";
  EXPECT_EQ(heartbeat_wake->generation(), heartbeat_seen) << "the heartbeat's room did not change";
  EXPECT_EQ(client_tx.poll_ready(), RequestSender::Ready::Ready);

  ASSERT_EQ(send(heartbeat_tx), RequestSender::Send::Sent);
  const std::uint64_t client_before_ping = client_wake->generation();
  const std::uint64_t heartbeat_before_ping = heartbeat_wake->generation();
  take();
  EXPECT_NE(heartbeat_wake->generation(), heartbeat_before_ping);
  EXPECT_EQ(client_wake->generation(), client_before_ping);

  const std::uint64_t client_open = client_wake->generation();
  const std::uint64_t heartbeat_open = heartbeat_wake->generation();
  rx.close();
  EXPECT_NE(client_wake->generation(), client_open);
  EXPECT_NE(heartbeat_wake->generation(), heartbeat_open);
  EXPECT_EQ(heartbeat_tx.poll_ready(), RequestSender::Ready::Closed);
}

TEST(PeerConnection, AdvertisementsGoOutAsInv) {
  Node node;
  auto c = connect(node);
  auto blk = block_with(1, 1);
  auto [tx, rx] = oneshot<platform::Status<SharedPeerError>>();
  ASSERT_TRUE(c.client->try_advertise(BlockAdvert{blk->hash(), std::move(tx)}));
  auto inv = c.remote->expect<msg::Inv>();
  ASSERT_TRUE(inv.has_value());
  ASSERT_EQ(inv->items.size(), 1u);
  EXPECT_EQ(inv->items[0], InventoryHash::block(blk->hash()));
  std::optional<platform::Status<SharedPeerError>> reply;
  EXPECT_EQ(rx.recv_until(*node.clock, std::chrono::steady_clock::now() + 5s, reply),
            OneShotReceiver<platform::Status<SharedPeerError>>::Status::Value);
  EXPECT_TRUE(reply->ok());
}

TEST(PeerConnection, BannedPeerIsRefusedBeforeSending) {
  Node node;
  node.bans.emplace(std::make_shared<const BannedIps>());
  auto c = connect(node);
  auto banned = std::make_shared<BannedIps>();
  (*banned)[IpAddr::of(PeerSocketAddr::v4(1, 2, 3, 4, 0))] = std::chrono::steady_clock::now();
  ASSERT_TRUE(node.bans->send(banned));
  auto f = ready_call(*c.client, req::Ping{1});
  auto r = wait(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Internal connection dropped");
  EXPECT_TRUE(c.remote->ended()) << "nothing is sent and the connection fails";
}

TEST(PeerConnection, PeerThatStopsReadingTimesOutTheSend) {
  Node node;
  node.use_manual_clock();
  auto c = connect(node, remote_version(), ConnectedAddr::out(PeerSocketAddr::v4(1, 2, 3, 4, 8233)), 4096);
  std::vector<norla_network::BlockHash> hashes;
  for (int i = 0; i < 200; ++i) hashes.push_back(norla_network::BlockHash{{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 1}});
  const Instant send_due = node.manual->now() + SEND_TIMEOUT;
  auto f = ready_call(*c.client, req::BlocksByHash{hashes});  // a getdata of 7 kB: the remote never reads it
  ASSERT_TRUE(node.manual->wait_for_waiter(send_due)) << "the send waits for room";
  EXPECT_FALSE(f.try_get().has_value());
  node.manual->advance(std::chrono::seconds(20));
  auto r = wait(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Sending Client request timed out");
  auto e = failure_of(*c.client);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind(), PeerError::Kind::ConnectionSendTimeout);
}

TEST(PeerConnection, InboundServiceFailures) {
  struct Case {
    InboundError::Kind kind;
    const char* closed_metric;
    const char* ignored_metric;
  };
  for (const auto& cs : {Case{InboundError::Kind::Overloaded, "pool.closed.loadshed", "pool.ignored.loadshed"},
                         Case{InboundError::Kind::Timeout, "pool.closed.inbound.timeout", "pool.ignored.inbound.timeout"},
                         Case{InboundError::Kind::Other, nullptr, nullptr}}) {
    Node node;
    node.inbound->answer = [&](const NetworkRequest&) -> platform::Result<NetworkResponse, InboundError> {
      return platform::err(InboundError{cs.kind, "busy"});
    };
    auto c = connect(node);
    auto total = [&] {
      if (!cs.closed_metric) return std::uint64_t{0};
      return platform::metrics::counter_value(cs.closed_metric).value_or(0) +
             platform::metrics::counter_value(cs.ignored_metric).value_or(0);
    };
    const auto before = total();
    c.remote->send(Message(msg::GetAddr{}));
    c.remote->send(Message(msg::Ping{8}));
    // Either the connection closed at random or it stayed open and answers the ping; nothing else is sent.
    auto next = c.remote->next();
    if (next) {
      ASSERT_TRUE(std::holds_alternative<msg::Pong>(*next));
    }
    if (cs.closed_metric) {
      // The connection's thread counts the outcome; the remote end may see the close first.
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (total() == before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(total(), before + 1);
    }
    EXPECT_EQ(node.inbound->requests().size(), 1u);
  }

  // An inbound service that has shut down fails the connection.
  Node node;
  node.inbound->answer = [](const NetworkRequest&) -> platform::Result<NetworkResponse, InboundError> {
    return platform::err(InboundError{InboundError::Kind::NotReady, "gone"});
  };
  auto c = connect(node);
  c.remote->send(Message(msg::Mempool{}));
  auto e = failure_of(*c.client);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message(), "Internal services have failed or shutdown");
}

TEST(PeerConnection, StateGaugeBalancesAfterTheConnection) {
  auto live = [] {
    double sum = 0;
    std::istringstream in(platform::metrics::render_prometheus());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("norla_net_connection_state{", 0) == 0) sum += std::stod(line.substr(line.rfind(' ') + 1));
    return sum;
  };
  const double before = live();
  {
    Node node;
    auto c = connect(node);
    auto f = ready_call(*c.client, req::FindHeaders{{}, std::nullopt});
    ASSERT_TRUE(c.remote->expect<msg::GetHeaders>().has_value());
    // One unit per connection, under its current state: counted before the request went out, and a state
    // change moves it in one step, so every scrape from here on sees exactly one.
    EXPECT_EQ(live(), before + 1);
    c.remote->send(Message(msg::Headers{}));
    (void)wait(f);
  }  // the client joins its tasks as it goes
  EXPECT_EQ(live(), before);
}

// The per-command counters and the state gauges are kept per connection thread: each of two connections, one
// after the other, counts every message, request and answer under its own command, and leaves the state
// gauges as it found them.
TEST(PeerConnection, PerCommandCountsCoverEveryConnection) {
  struct Series {
    const char* metric;
    const char* command;
    std::uint64_t per_connection;
  };
  const std::vector<Series> series = {
      {"dravo.net.in.messages", "getaddr", 3},  {"dravo.net.in.messages", "ping", 1},
      {"norla.net.in.requests", "Peers", 3},    {"norla.net.out.responses", "Peers", 3},
      {"dravo.net.out.messages", "addr", 3},    {"dravo.net.out.messages", "pong", 1},
      {"norla.net.out.requests", "FindHeaders", 1}, {"norla.net.in.responses", "BlockHeaders", 1},
  };
  const auto counts = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& s : series) out.push_back(platform::metrics::counter_value(s.metric, {{"command", s.command}}).value_or(0));
    return out;
  };
  const auto live = [] {
    double sum = 0;
    std::istringstream in(platform::metrics::render_prometheus());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("norla_net_connection_state{", 0) == 0) sum += std::stod(line.substr(line.rfind(' ') + 1));
    return sum;
  };
  const auto before = counts();
  const double gauges_before = live();
  for (int round = 0; round < 2; ++round) {
    Node node;
    node.inbound->answer = [](const NetworkRequest& r) -> platform::Result<NetworkResponse, InboundError> {
      if (std::holds_alternative<req::Peers>(r)) return NetworkResponse(rsp::Peers{});
      return NetworkResponse(rsp::Nil{});
    };
    auto c = connect(node);
    for (int i = 0; i < 3; ++i) {
      c.remote->send(Message(msg::GetAddr{}));
      ASSERT_TRUE(c.remote->expect<msg::Addr>().has_value());
    }
    c.remote->send(Message(msg::Ping{7}));
    ASSERT_TRUE(c.remote->expect<msg::Pong>().has_value());
    auto f = ready_call(*c.client, req::FindHeaders{{}, std::nullopt});
    ASSERT_TRUE(c.remote->expect<msg::GetHeaders>().has_value());
    c.remote->send(Message(msg::Headers{}));
    ASSERT_TRUE(wait(f).ok());
  }
  const auto after = counts();
  for (std::size_t i = 0; i < series.size(); ++i)
    EXPECT_EQ(after[i] - before[i], 2 * series[i].per_connection) << series[i].metric << " " << series[i].command;
  EXPECT_EQ(live(), gauges_before);
}

TEST(PeerConnection, WaitReadyWakesOnFailure) {
  Node node;
  auto c = connect(node);
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    c.remote->framed.stream->shutdown_write();
  });
  auto p = c.client->wait_ready(std::nullopt);  // ready at once
  EXPECT_TRUE(p.ready());
  auto f = c.client->call(req::FindHeaders{{}, std::nullopt});
  auto p2 = c.client->wait_ready(std::nullopt);  // parked until the request is taken, then ready again
  EXPECT_TRUE(p2.ready());
  closer.join();
  auto p3 = c.client->wait_ready(std::chrono::steady_clock::now() + 10s);
  while (p3.ready()) p3 = c.client->wait_ready(std::chrono::steady_clock::now() + 10s);
  ASSERT_EQ(p3.state, Client::Poll::State::Failed);
  EXPECT_EQ(p3.error->message(), "Peer closed connection");
}

namespace {
// Fills the node's address book channel, so that the next report waits for room.
std::size_t fill_book(Node& node) {
  std::size_t n = 0;
  while (node.book.first.try_send(AddressBookItem{request::Change{change::NewInitial{PeerSocketAddr::v4(9, 9, 9, 9, 8233)}},
                                                  nullptr}))
    ++n;
  return n;
}
}  // namespace

// The reader's failure report waits for room in a full book: a receive of the book lets it through, and the
// connection going away ends the wait (dropping the client would hang on the reader otherwise).
TEST(PeerConnection, AFailureReportWaitsForRoomUntilTheConnectionGoes) {
  for (const bool drop_first : {false, true}) {
    SCOPED_TRACE(drop_first ? "dropped" : "room");
    Node node;
    auto c = connect(node);
    const auto connected = node.changes();  // the handshake's report
    ASSERT_EQ(connected.size(), 1u);
    const std::size_t fillers = fill_book(node);
    ASSERT_GT(fillers, 0u);
    c.remote->framed.stream->shutdown_write();
    if (drop_first) {
      c.client.reset();  // joins the reader, which the close wakes
      EXPECT_EQ(node.changes().size(), fillers) << "nothing past the fillers";
      continue;
    }
    bool failed_reported = false;
    for (std::size_t i = 0; i <= fillers && !failed_reported; ++i) {
      auto item = node.book.second.recv();
      ASSERT_TRUE(item.has_value());
      const auto* ch = std::get_if<request::Change>(&item->request);
      failed_reported = ch != nullptr && ch->change.is<change::UpdateFailed>();
    }
    EXPECT_TRUE(failed_reported);
    auto p = c.client->wait_ready(std::chrono::steady_clock::now() + 60s);
    while (p.ready()) p = c.client->wait_ready(std::chrono::steady_clock::now() + 60s);
    ASSERT_EQ(p.state, Client::Poll::State::Failed);
    EXPECT_EQ(p.error->message(), "Peer closed connection");
  }
}

// The heartbeat's reports wait for room in a full book too: room lets the tick's report and then its ping
// through, and dropping the client (its abort) ends the wait, whatever report it was making.
TEST(PeerConnection, AHeartbeatReportWaitsForRoomAndGivesUpOnTheAbort) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "room");
    Node node;
    node.use_manual_clock();
    auto c = connect(node);
    (void)node.changes();  // UpdateConnected
    const std::size_t fillers = fill_book(node);
    node.manual->advance(HEARTBEAT_INTERVAL);
    if (drop) {
      c.client.reset();  // joins the heartbeat, which only its stop can free
      EXPECT_EQ(node.changes().size(), fillers);
      continue;
    }
    ASSERT_TRUE(node.book.second.recv().has_value());
    ASSERT_TRUE(c.remote->expect<msg::Ping>().has_value()) << "the ping follows its report";
    const auto changes = node.changes();
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(),
                            [](const MetaAddrChange& ch) { return ch.is<change::UpdatePingSent>(); }));
  }
}
