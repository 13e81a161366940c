/*
 * Checks how a connection turns incoming messages into answers, together with the small helpers
 * around that work. The response tests keep a handler variable and feed it messages one by one;
 * each message can advance the handler, finish it with a result, or come back to the caller as not
 * used up. The other tests cover address drawing, overload odds, inventory reports, address forms
 * and the shared error slot, mostly as tables of input and expected output. One fixed instant and
 * one sender address serve all handler calls, so measured times come out exact.
 */
#include <gtest/gtest.h>

#include <set>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_network/peer/connected_addr.hpp"
#include "norla_network/peer/inbound.hpp"
#include "norla_network/peer/inventory_status.hpp"
#include "norla_network/peer/response_handler.hpp"

using namespace norla_network;

namespace {

// The header sits behind a shared pointer, so it is copied, given the tag as part of its nonce and
// swapped in. Different tags therefore give blocks with different headers.
std::shared_ptr<const norla_chain::block::Block> sized_block(std::size_t txs, std::uint8_t tag) {
  auto b = chain_test::transparent_block(txs, tag);
  auto h = std::make_shared<norla_chain::block::Header>(*b.header);
  h->nonce[0] = tag;
  b.header = h;
  return std::make_shared<const norla_chain::block::Block>(std::move(b));
}

// Spreads i over the second and third octets, so 1,299 becomes 10.5.19.1. Tests rebuild i from
// these octets to check identity and order.
MetaAddr addr_n(int i) {
  return gossiped_record(PeerSocketAddr::v4(10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1, 8233),
                         PeerServices::from_bits_truncate(1), norla_chain::DateTime32(1));
}

const Instant kNow = std::chrono::steady_clock::now();
const Advertiser kFrom = PeerSocketAddr::v4(1, 2, 3, 4, 8233);

// Updates the handler in place and returns the message if it was not consumed. The address cache
// is thrown away on return, so state carries over between calls only through the handler.
std::optional<Message> feed(ResponseHandler& h, Message m) {
  std::vector<MetaAddr> cache;
  return interpret_message(h, std::move(m), cache, kFrom, kNow);
}

// Null while the handler is still waiting, when it finished with an error, and when it holds
// another response type. The pointer leads into the handler, so it is valid only until the handler
// changes.
template <class T>
const T* finished_as(const ResponseHandler& h) {
  const auto* f = std::get_if<handler::Finished>(&h);
  if (!f || !f->result.ok()) return nullptr;
  return std::get_if<T>(&f->result.value());
}

}  // namespace

TEST(PeerResponse, FindBlocksAnswers) {
  const BlockHash h1{{1}}, h2{{2}};
  msg::Inv many;
  // The tag wraps at 256, so hashes repeat; the expected 500 is thus a cap on entries, with no
  // removal of duplicates.
  for (int i = 0; i < 600; ++i) many.items.push_back(InventoryHash::block(BlockHash{{static_cast<std::uint8_t>(i)}}));
  struct Case {
    const char* name;
    Message m;
    // Being answered and being handed back are separate: a message may finish the request and
    // still be passed on.
    bool answered;
    bool handed_back;
    std::size_t hashes;
  };
  std::vector<Case> cases;
  cases.push_back({"600 block entries", Message(many), true, false, 500});
  cases.push_back({"empty inv", Message(msg::Inv{}), false, true, 0});
  cases.push_back({"mixed inv", Message(msg::Inv{{InventoryHash::block(h1), InventoryHash::tx({})}}), false, true, 0});
  // An empty notfound is a real answer with no hashes, whereas an empty inv says nothing about the
  // request and is handed back.
  cases.push_back({"empty notfound", Message(msg::NotFound{}), true, false, 0});
  cases.push_back({"other notfound", Message(msg::NotFound{{InventoryHash::block(h2)}}), false, true, 0});
  auto compact = std::make_shared<CompactBlock>();
  compact->header = sized_block(1, 1)->header;
  // The compact block answers the request with its single hash and is also returned, so that it
  // can still be handled as a block announcement.
  cases.push_back({"cmpctblock", Message(msg::CompactBlock{compact}), true, true, 1});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHandler h = handler::FindBlocks{};
    auto back = feed(h, c.m);
    EXPECT_EQ(back.has_value(), c.handed_back);
    const auto* r = finished_as<rsp::BlockHashes>(h);
    EXPECT_EQ(r != nullptr, c.answered);
    if (r) {
      EXPECT_EQ(r->hashes.size(), c.hashes);
    }
  }
}

TEST(PeerResponse, MultiBlockAnswerStopsAtTheByteLimit) {
  // Blocks of a little over 600,000 bytes each: the second one passes 1,000,000 received bytes.
  auto big = [](std::uint8_t tag) {
    auto b = chain_test::transparent_block(1, tag);
    auto h = std::make_shared<norla_chain::block::Header>(*b.header);
    h->nonce[0] = tag;
    b.header = h;
    tx_fixtures::Rng r(tag);
    auto d = tx_fixtures::v1(r);
    // This one output script supplies nearly all of the block's size.
    d.transparent_bundle->vout[0].script_pubkey.assign(600'000, 0x51);
    b.transactions.push_back(chain_test::share(d));
    return std::make_shared<const norla_chain::block::Block>(std::move(b));
  };
  auto a = big(1), b = big(2), c = big(3);
  // Three hashes are pending, with no blocks or bytes received yet.
  ResponseHandler h = handler::BlocksByHash{{a->hash(), b->hash(), c->hash()}, {}, 0};
  EXPECT_FALSE(feed(h, Message(msg::Block{a})).has_value());
  ASSERT_TRUE(std::holds_alternative<handler::BlocksByHash>(h));
  EXPECT_EQ(std::get<handler::BlocksByHash>(h).received_bytes, a->dravo_serialized_size());
  // The total is now just over 1,200,000 bytes. The limit is checked after a block is added, so
  // the block that crosses it is kept and the request ends with two.
  EXPECT_FALSE(feed(h, Message(msg::Block{b})).has_value());
  const auto* r = finished_as<rsp::Blocks>(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->items.size(), 2u) << "the third hash is dropped, not listed as missing";

  // The last pending block completes the request whatever its size.
  ResponseHandler one = handler::BlocksByHash{{a->hash()}, {}, 0};
  EXPECT_FALSE(feed(one, Message(msg::Block{a})).has_value());
  EXPECT_NE(finished_as<rsp::Blocks>(one), nullptr);
}

// Covers partial answers, complete failure and nonce matching, reusing the finished handlers at
// the end to check their text forms.
TEST(PeerResponse, TransactionsAndPings) {
  tx_fixtures::Rng r(5);
  const auto t1 = norla_chain::transaction::unmined_tx_new(chain_test::share(tx_fixtures::v1(r)));
  const auto t2 = norla_chain::transaction::unmined_tx_new(chain_test::share(tx_fixtures::v1(r)));
  const auto stray = norla_chain::transaction::unmined_tx_new(chain_test::share(tx_fixtures::v1(r)));

  ResponseHandler h = handler::TransactionsById{{t1.id, t2.id}, {}};
  EXPECT_TRUE(feed(h, Message(msg::Tx{stray})).has_value()) << "an unrequested tx may be ordinary relay";
  EXPECT_FALSE(feed(h, Message(msg::Tx{t1})).has_value());
  // Nothing is left pending after this, so the request finishes. With t1 in hand it counts as a
  // success that lists t2 as missing.
  EXPECT_FALSE(feed(h, Message(msg::NotFound{{InventoryHash::tx(t2.id.id)}})).has_value());
  const auto* txs = finished_as<rsp::Transactions>(h);
  ASSERT_NE(txs, nullptr);
  ASSERT_EQ(txs->items.size(), 2u);
  EXPECT_TRUE(txs->items[0].is_available());
  EXPECT_FALSE(txs->items[1].is_available());

  // The same notfound with no transaction received turns into an error instead of a list of
  // missing items.
  ResponseHandler none = handler::TransactionsById{{t1.id}, {}};
  EXPECT_FALSE(feed(none, Message(msg::NotFound{{InventoryHash::tx(t1.id.id)}})).has_value());
  const auto& f = std::get<handler::Finished>(none);
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().kind(), PeerError::Kind::NotFoundResponse);

  // The start time lies 30 ms before the instant that feed passes in, so the round trip is exactly
  // 30 ms.
  ResponseHandler ping = handler::Ping{7, kNow - std::chrono::milliseconds(30)};
  EXPECT_FALSE(feed(ping, Message(msg::Pong{8})).has_value()) << "a wrong pong is consumed";
  EXPECT_TRUE(std::holds_alternative<handler::Ping>(ping));
  // A ping with the expected nonce is not a pong. It comes back, because the peer's own ping still
  // needs a reply.
  EXPECT_TRUE(feed(ping, Message(msg::Ping{7})).has_value());
  EXPECT_FALSE(feed(ping, Message(msg::Pong{7})).has_value());
  const auto* pong = finished_as<rsp::Pong>(ping);
  ASSERT_NE(pong, nullptr);
  EXPECT_EQ(pong->rtt, std::chrono::milliseconds(30));

  EXPECT_EQ(handler_text(ResponseHandler(handler::BlocksByHash{})), "BlocksByHash");
  EXPECT_EQ(handler_text(ping), "Finished(Pong)");
  EXPECT_EQ(handler_text(none), "Finished(NotFoundResponse)");
  // The text names the kind of error only and leaves out the parse message.
  EXPECT_EQ(handler_text(ResponseHandler(handler::Finished{LocalResult(platform::err(
                PeerError::serialization(norla_chain::SerializationError::parse("x"))))})),
            "Finished(Serialization)");
}

TEST(PeerResponse, DrawCachedAddrs) {
  std::vector<MetaAddr> cache, fresh;
  for (int i = 0; i < 10; ++i) cache.push_back(addr_n(i));
  for (int i = 10; i < 30; ++i) fresh.push_back(addr_n(i));
  // Ten cached and twenty fresh records make 30, fewer than the 37 asked for, so all are drawn and
  // nothing stays in the cache.
  auto drawn = draw_cached_addrs(cache, &fresh, 37);
  EXPECT_EQ(drawn.size(), 30u);
  EXPECT_TRUE(cache.empty());
  std::set<std::uint8_t> distinct;
  for (const auto& a : drawn) distinct.insert(a.addr.ip[2]);
  EXPECT_EQ(distinct.size(), 30u);

  cache.clear();
  fresh.clear();
  for (int i = 0; i < 500; ++i) cache.push_back(addr_n(i));
  for (int i = 500; i < 1300; ++i) fresh.push_back(addr_n(i));
  // From 1,300 records 37 are drawn, leaving 1,263; the cache is then cut to its limit of 1,000.
  drawn = draw_cached_addrs(cache, &fresh, 37);
  EXPECT_EQ(drawn.size(), 37u);
  EXPECT_EQ(cache.size(), 1000u);
  // The entries left behind keep their order.
  for (std::size_t i = 1; i < cache.size(); ++i) {
    // Undoes the split made by addr_n. Strictly rising numbers show both that the order is kept
    // and that no record appears twice.
    const int prev = cache[i - 1].addr.ip[1] * 256 + cache[i - 1].addr.ip[2];
    const int cur = cache[i].addr.ip[1] * 256 + cache[i].addr.ip[2];
    ASSERT_LT(prev, cur);
  }
  EXPECT_TRUE(draw_cached_addrs(cache, &fresh, 0).empty());
  EXPECT_EQ(cache.size(), 1000u);
}

TEST(PeerResponse, OverloadDropProbability) {
  EXPECT_FLOAT_EQ(overload_drop_probability(kNow, std::nullopt), 0.05f);
  // The value fits 0.5 − 0.45 × 0.2² = 0.482: the odds start at 0.5 and fall with the square of
  // the seconds since the last overload, down to a floor of 0.05.
  EXPECT_NEAR(overload_drop_probability(kNow, kNow - std::chrono::milliseconds(200)), 0.482f, 1e-5);
  EXPECT_FLOAT_EQ(overload_drop_probability(kNow, kNow - std::chrono::seconds(2)), 0.05f);
  EXPECT_FLOAT_EQ(overload_drop_probability(kNow, kNow), 0.5f);
  EXPECT_FLOAT_EQ(overload_drop_probability(kNow, kNow + std::chrono::seconds(1)), 0.5f) << "a later instant counts as 0";
}

TEST(PeerResponse, InventoryStatusReports) {
  const PeerSocketAddr peer = PeerSocketAddr::v4(1, 2, 3, 4, 8233);
  const auto block = InventoryHash::block(BlockHash{{1}});
  const auto block2 = InventoryHash::block(BlockHash{{2}});
  const auto tx = InventoryHash::tx({});
  const auto filtered = InventoryHash::filtered_block(BlockHash{{3}});
  msg::Inv big;
  // The same hash is repeated, so the 1,000 expected below is a cap on entries and not a count of
  // distinct items.
  for (int i = 0; i < 1500; ++i) big.items.push_back(tx);
  struct Case {
    const char* name;
    Message m;
    std::optional<InventoryStatus> status;
    std::size_t count;
  };
  // A lone block is reported, but two blocks in one inv are not. Mixed with a transaction, only
  // one of the two entries counts, and a notfound leaves out the filtered block.
  const std::vector<Case> cases = {
      {"single block", Message(msg::Inv{{block}}), InventoryStatus::Available, 1},
      {"two blocks", Message(msg::Inv{{block, block2}}), std::nullopt, 0},
      {"block and tx", Message(msg::Inv{{block, tx}}), InventoryStatus::Available, 1},
      {"1500 txs", Message(big), InventoryStatus::Available, 1000},
      {"notfound", Message(msg::NotFound{{block, tx, filtered}}), InventoryStatus::Missing, 2},
      {"other message", Message(msg::Ping{}), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = inventory_status_of(c.m, peer);
    ASSERT_EQ(r.has_value(), c.status.has_value());
    if (!r) continue;
    EXPECT_EQ(r->status, *c.status);
    EXPECT_EQ(r->hashes.size(), c.count);
    EXPECT_EQ(r->addr, peer);
  }
  InventorySender sender(100);
  // Subscribed before the first call, so an empty receiver means that no report was sent.
  auto rx = sender.subscribe();
  // Every item comes back unchanged, whether it is reported or not.
  auto passed = register_inventory_status(Message(msg::Inv{{block}}), ConnectedAddr::isolated(), sender);
  ASSERT_TRUE(passed.ok());
  ASSERT_TRUE(std::holds_alternative<msg::Inv>(*passed));
  EXPECT_EQ(std::get<msg::Inv>(*passed).items, std::vector<InventoryHash>{block});
  EXPECT_FALSE(rx.try_recv().has_value()) << "an isolated connection never reports";
  auto failed = register_inventory_status(platform::err(SerializationError::parse("invalid inventory type")),
                                          ConnectedAddr::out(peer), sender);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().is_parse("invalid inventory type"));
  EXPECT_FALSE(rx.try_recv().has_value()) << "a decode error is never reported";
  passed = register_inventory_status(Message(msg::NotFound{{block, tx}}),
                                     ConnectedAddr::prox_out(peer, PeerSocketAddr::v4(9, 9, 9, 9, 1)), sender);
  ASSERT_TRUE(passed.ok());
  EXPECT_EQ(std::get<msg::NotFound>(*passed).items, (std::vector<InventoryHash>{block, tx}));
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, InventoryStatus::Missing);
  EXPECT_EQ(got->addr, PeerSocketAddr::v4(9, 9, 9, 9, 1)) << "a proxied connection reports its transient address";
}

// Checks which addresses each kind of connection reveals, in debug text, to the address book and
// as alternates.
TEST(PeerResponse, ConnectedAddrForms) {
  const auto a = PeerSocketAddr::v4(1, 2, 3, 4, 8233);
  EXPECT_EQ(ConnectedAddr::out(a).debug(), "Out(\"v4redacted:8233\")");
  EXPECT_EQ(ConnectedAddr::isolated().debug(), "Isol");
  EXPECT_EQ(ConnectedAddr::isolated().transient_addr_label(), "isolated");
  EXPECT_FALSE(ConnectedAddr::isolated().transient_addr().has_value());
  EXPECT_FALSE(ConnectedAddr::prox_out(a, a).address_book_addr().has_value());
  EXPECT_TRUE(ConnectedAddr::prox_in(a).is_inbound());

  struct Case {
    ConnectedAddr conn;
    PeerSocketAddr version_addr;
    std::vector<PeerSocketAddr> expected;
  };
  // The address claimed in the version message is combined with the connection's own. An
  // unspecified claim with port 0 yields nothing; a port of 0 alone becomes 8233; an unspecified
  // IP with port 9000 borrows the connection's IP. For inbound peers the source port 40000 is
  // replaced by the claimed port, and equal results are listed once. A proxied connection passes
  // the claim through unchanged, and an isolated one offers nothing.
  const std::vector<Case> cases = {
      {ConnectedAddr::out(a), PeerSocketAddr::v4(0, 0, 0, 0, 0), {}},
      {ConnectedAddr::out(a), PeerSocketAddr::v4(5, 6, 7, 8, 0), {PeerSocketAddr::v4(5, 6, 7, 8, 8233)}},
      {ConnectedAddr::out(a), PeerSocketAddr::v6({}, 9000), {PeerSocketAddr::v4(1, 2, 3, 4, 9000)}},
      {ConnectedAddr::in(PeerSocketAddr::v4(1, 2, 3, 4, 40000)), PeerSocketAddr::v4(5, 6, 7, 8, 8233),
       {PeerSocketAddr::v4(5, 6, 7, 8, 8233), PeerSocketAddr::v4(1, 2, 3, 4, 8233)}},
      {ConnectedAddr::in(PeerSocketAddr::v4(1, 2, 3, 4, 40000)), a, {a}},
      {ConnectedAddr::prox_in(a), PeerSocketAddr::v4(0, 0, 0, 0, 0), {PeerSocketAddr::v4(0, 0, 0, 0, 0)}},
      {ConnectedAddr::isolated(), a, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.conn.alternate_addrs(c.version_addr), c.expected) << c.conn.debug();

  // The peer's address is IPv4-mapped and its port differs from the one compared with, yet they
  // match: only the canonical IP counts. The connection must also be inbound, as the outbound
  // check below shows.
  ConnectionInfo info{ConnectedAddr::in(PeerSocketAddr::v6(PeerSocketAddr::v4(1, 2, 3, 4, 0).wire_bytes(), 5)), {}, 0, false};
  EXPECT_TRUE(is_sidecar_connection(info, PeerSocketAddr::v4(1, 2, 3, 4, 99)));
  info.connected_addr = ConnectedAddr::out(a);
  EXPECT_FALSE(is_sidecar_connection(info, a));
}

TEST(PeerResponse, PeerErrorTextsAndSlot) {
  EXPECT_EQ(PeerError::heartbeat_task_exited("Heartbeat task stopped unexpectedly").message(),
            "Internal heartbeat task exited with message: \"Heartbeat task stopped unexpectedly\"");
  EXPECT_EQ(PeerError::not_found_response({}).message(), "Remote peer could not find any of the items: []");
  const auto ser = PeerError::serialization(norla_chain::SerializationError::parse("bad"));
  // A serialization error carries its cause in the label, while the plain kinds show only their
  // name.
  EXPECT_EQ(ser.kind_label(), "Serialization(parse error: bad)");
  EXPECT_EQ(PeerError(PeerError::Kind::ConnectionReceiveTimeout).kind_label(), "ConnectionReceiveTimeout");
  const SharedPeerError shared{PeerError(PeerError::Kind::Overloaded)};
  EXPECT_EQ(shared.message(), "Internal services over capacity");
  EXPECT_EQ(shared.debug(), "SharedPeerError(Overloaded)");

  ErrorSlot slot;
  // Copies share one slot, so an error stored through either is seen by both.
  ErrorSlot clone = slot;
  // An empty return means the error was stored; a value means the slot was already taken, and it
  // carries the error held there.
  EXPECT_FALSE(slot.try_update_error(shared).has_value());
  auto refused = clone.try_update_error(SharedPeerError(PeerError(PeerError::Kind::ConnectionClosed)));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->stored_error.same_as(shared)) << "the first error stays";
  EXPECT_EQ(slot.try_get_error()->kind(), PeerError::Kind::Overloaded);
}
