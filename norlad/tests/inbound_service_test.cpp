// The inbound service: set-up through the handles channel, the transaction relay gate, dispatch, draining of
// finished gossiped-block downloads into misbehaviour reports, and the requests peers may never send.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "inbound_fakes.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norlad/components/inbound/inbound.hpp"
#include "platform/clock.hpp"
#include "platform/panic.hpp"

using namespace inbound_test;
namespace req = norla_network::req;
namespace rsp = norla_network::rsp;
using norla_chain::parameters::Network;

namespace {

// Drives the inbound service with fakes that the tests keep hold of through shared pointers, so
// answers can be scripted and calls counted from outside. Two promises steer it: one delivers the
// service handles, taken up by the next poll_ready, and the other signals the transaction gate.
// After set-up, call passes requests on to the fakes, while poll_ready turns finished downloads
// into reports on a bounded channel. The download fake remembers the hashes it has queued, so
// asking for one again yields AlreadyQueued, though each request is still recorded.
struct FakeDownloads : BlockDownloadQueue {
  std::vector<std::pair<BlockHash, Advertiser>> asked;
  std::vector<std::array<std::uint8_t, 32>> queued;
  // Filled by the tests alone: queuing a hash never produces a result here, so a test decides
  // which downloads end, how and in what order.
  std::deque<BlockDownloadResult> finished;
  QueueOutcome download_and_verify(const BlockHash& hash, const Advertiser& from) override {
    asked.emplace_back(hash, from);
    for (const auto& q : queued)
      if (q == hash.bytes) return QueueOutcome::AlreadyQueued;
    queued.push_back(hash.bytes);
    return QueueOutcome::Queued;
  }
  // Results leave from the front, so reports come out in the order the failures were pushed. An
  // empty queue gives nullopt, the sign that there is nothing left to drain.
  std::optional<BlockDownloadResult> try_next_result() override {
    if (finished.empty()) return std::nullopt;
    auto r = std::move(finished.front());
    finished.pop_front();
    return r;
  }
};

struct FakeCompact : CompactRelayContext {
  // An unset error means the check passes. A set one is returned on each call until it is reset,
  // so a test has to clear it before it expects success or an error from a different check.
  std::optional<std::string> header_error, block_error, tip_error;
  // The counters rise before the error is looked at, so a refused call is counted too. An
  // unchanged counter therefore proves that the check was not reached.
  int header_screens = 0, tip_checks = 0, block_screens = 0;
  std::function<void()> during_tip_check;  // e.g. a clock moving while the state answers
  platform::Status<ServiceError> screen_header(const norla_network::CompactBlock&) override {
    ++header_screens;
    if (header_error) return platform::err(*header_error);
    return {};
  }
  platform::Status<ServiceError> screen_block(const norla_chain::block::Block&) override {
    ++block_screens;
    if (block_error) return platform::err(*block_error);
    return {};
  }
  platform::Status<ServiceError> check_best_tip_header(const norla_chain::block::Header&) override {
    ++tip_checks;
    // The hook runs before the result is chosen, so a success and an error alike come back with
    // the clock already moved.
    if (during_tip_check) during_tip_check();
    if (tip_error) return platform::err(*tip_error);
    return {};
  }
  // Shares the counter, the hook and the error with the header check, so one setting scripts both,
  // and tip_checks is the sum of the two.
  platform::Status<ServiceError> check_best_tip_block_commitments(const norla_chain::block::Block&) override {
    ++tip_checks;
    if (during_tip_check) during_tip_check();
    if (tip_error) return platform::err(*tip_error);
    return {};
  }
};

// The service is built in the constructor but gets its handles only in finish_setup, which leaves
// room to fill the fakes or to test the time before set-up. The download factory captures this, so
// the fixture must stay at its address as long as the service may call it.
struct ServiceFixture {
  std::shared_ptr<FakeCompact> compact = std::make_shared<FakeCompact>();
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::shared_ptr<FakeMempool> mempool = std::make_shared<FakeMempool>();
  std::shared_ptr<FakeAddressBook> book = std::make_shared<FakeAddressBook>();
  std::shared_ptr<FakeDownloads> downloads = std::make_shared<FakeDownloads>();
  std::size_t factory_limit = 0;
  std::promise<InboundHandles> handles;
  // Optional so that a test can destroy the promise without setting it. The future then holds a
  // broken promise, which is a different case from a delivered false.
  std::optional<std::promise<bool>> gate;
  norla_network::peer_set::MisbehaviorReceiver reports;
  // make_handles puts a copy of this into the handles, so the fixture still owns a sender after
  // set-up.
  MisbehaviorSender report_sender;
  std::unique_ptr<Inbound> inbound;

  // The defaults suit most tests: a network without the transaction gate, and room for 8 reports,
  // more than the three that the table of failures yields. Passing false for with_compact hands
  // the service a null compact context.
  explicit ServiceFixture(Network network = Network::default_testnet(), std::size_t report_capacity = 8,
                          bool with_compact = true,
                          std::shared_ptr<const platform::Clock> clock = platform::system_clock()) {
    auto [tx, rx] = norla_network::bounded_channel<MisbehaviorReport>(report_capacity);
    report_sender = std::move(tx);
    reports = std::move(rx);
    // Has to come before the service is built, because the constructor call below takes the future
    // out of this promise.
    gate.emplace();
    // The 20 is the limit that the service later hands to the download factory, where
    // factory_limit records it.
    inbound = std::make_unique<Inbound>(20, handles.get_future(), std::move(network), gate->get_future(),
                                       with_compact ? compact : nullptr, std::move(clock));
  }

  InboundHandles make_handles() {
    return InboundHandles{book,
                          [this](std::size_t limit) {
                            // Stays 0 until the factory runs, so finding 20 there proves both that
                            // the factory was called and that the limit reached it unchanged.
                            factory_limit = limit;
                            return std::static_pointer_cast<BlockDownloadQueue>(downloads);
                          },
                          mempool, state, report_sender};
  }
  // Call it at most once per fixture: a promise takes one value, and a second set_value throws.
  // Setting the value alone is not enough, as it is the readiness check that picks the handles up.
  void finish_setup() {
    handles.set_value(make_handles());
    ASSERT_TRUE(inbound->poll_ready().ok());
    ASSERT_TRUE(inbound->is_ready());
  }
};

// The order matters: value() is read only once the answer is known to be a success.
bool is_nil(const Answer& a) { return a.ok() && std::holds_alternative<rsp::Nil>(a.value()); }

const auto kPeer = PeerSocketAddr::v4(192, 0, 2, 7, 8233);

// Each lookup by hash or id names exactly one item, so the test before set-up can expect exactly
// one missing entry back. A new list is built on each call because call consumes the requests.
std::vector<NetworkRequest> ordinary_requests() {
  return {req::Peers{},
          req::BlocksByHash{{block_hash(1)}},
          req::TransactionsById{{tx_id(1)}},
          req::FindBlocks{{block_hash(1)}, std::nullopt},
          req::FindHeaders{{block_hash(1)}, std::nullopt},
          req::PushTransaction{unmined(1, 10), kPeer},
          req::AdvertiseTransactionIds{{tx_id(2)}, kPeer},
          req::AdvertiseBlock{block_hash(2), kPeer},
          req::MempoolTransactionIds{}};
}

TEST(InboundService, BeforeSetupAnswersAtOnceWithoutServices) {
  ServiceFixture f;
  EXPECT_TRUE(f.inbound->poll_ready().ok());  // still waiting, but ready
  // A data request is told at once that nothing is held, so the asking peer's connection is free again;
  // the announcements need no answer.
  for (auto& r : ordinary_requests()) {
    // The name is copied out before the request is moved into call, since r must not be read after
    // that.
    const std::string kind(norla_network::command(r));
    SCOPED_TRACE(kind);
    auto a = f.inbound->call(std::move(r));
    ASSERT_TRUE(a.ok());
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, rsp::Peers>) {
            EXPECT_TRUE(v.addrs.empty());
          } else if constexpr (std::is_same_v<T, rsp::Blocks>) {
            // A missing block is still listed, as one unavailable entry for the hash asked for,
            // rather than left out of the answer.
            ASSERT_EQ(v.items.size(), 1u);
            EXPECT_FALSE(v.items[0].is_available());
          } else if constexpr (std::is_same_v<T, rsp::Transactions>) {
            ASSERT_EQ(v.items.size(), 1u);
            EXPECT_FALSE(v.items[0].is_available());
          } else if constexpr (std::is_same_v<T, rsp::BlockHashes>) {
            EXPECT_TRUE(v.hashes.empty());
          } else if constexpr (std::is_same_v<T, rsp::BlockHeaders>) {
            EXPECT_TRUE(v.headers.empty());
          } else if constexpr (std::is_same_v<T, rsp::TransactionIds>) {
            EXPECT_TRUE(v.ids.empty());
          } else {
            // Any response type not named above lands here and fails unless it is Nil. The next
            // check then limits Nil to the three announcements, so a data request answered with
            // Nil is caught as well.
            EXPECT_TRUE((std::is_same_v<T, rsp::Nil>));
            EXPECT_TRUE(kind == "PushTransaction" || kind == "AdvertiseTransactionIds" || kind == "AdvertiseBlock") << kind;
          }
        },
        a.value());
  }
  // These four fail with an error instead of an empty answer. Three of them are built without a
  // block, yet the start-up error is what comes back, so that check precedes the one for a missing
  // block.
  const std::vector<NetworkRequest> compact = {req::AdvertiseCompactBlock{block_hash(3), kPeer},
                                               req::CheckCompactHeader{}, req::CompactBlockTransactions{},
                                               req::CheckCompactBlock{}};
  for (auto r : compact) {
    auto a = f.inbound->call(std::move(r));
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "the inbound service is still starting");
  }
  EXPECT_TRUE(f.state->lookups.empty());
  EXPECT_TRUE(f.mempool->queued.empty());
  EXPECT_TRUE(f.downloads->asked.empty());
  EXPECT_EQ(f.book->queries, 0);
}

TEST(InboundService, DroppedHandlesSenderFailsEveryLaterCheck) {
  // The promise is moved into a local that dies at the closing brace, which breaks the future
  // without ever giving it a value.
  ServiceFixture f;
  { auto dropped = std::move(f.handles); }
  // A std::future gives up its result only once, so the second and third rounds show that the
  // failure is remembered and not read again.
  for (int i = 0; i < 3; ++i) {
    auto s = f.inbound->poll_ready();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is<norlad::components::inbound::setup_error::HandlesClosed>());
    EXPECT_EQ(s.error().message(), "channel closed");
  }
  auto peers = f.inbound->call(req::Peers{});  // still answered at once, with nothing held
  ASSERT_TRUE(peers.ok());
  ASSERT_TRUE(std::holds_alternative<rsp::Peers>(peers.value()));
  EXPECT_TRUE(std::get<rsp::Peers>(peers.value()).addrs.empty());
}

// A set-up node with no address to give says so with an empty list: a request left unanswered would hold
// the asking peer's connection until its time-out.
TEST(InboundService, ReadyWithNoAddressAnswersPeersWithAnEmptyList) {
  ServiceFixture f;
  f.finish_setup();
  auto peers = f.inbound->call(req::Peers{});
  ASSERT_TRUE(peers.ok());
  ASSERT_TRUE(std::holds_alternative<rsp::Peers>(peers.value()));
  EXPECT_TRUE(std::get<rsp::Peers>(peers.value()).addrs.empty());
}

TEST(InboundService, ReadyDispatchesEachKindToItsService) {
  ServiceFixture f;
  f.book->addrs = {meta(4)};
  f.state->add_block(1, 100);
  f.state->hashes_answer = {block_hash(5)};
  f.mempool->txs = {unmined(1, 10)};
  f.finish_setup();
  EXPECT_EQ(f.factory_limit, 20u);

  auto peers = f.inbound->call(req::Peers{});
  ASSERT_TRUE(peers.ok());
  EXPECT_EQ(std::get<rsp::Peers>(peers.value()).addrs, f.book->addrs);

  // Only block 1 was added to the state. The answer keeps the order of the request, so entry 0 is
  // available and entry 1, for block 2, is missing.
  auto blocks = f.inbound->call(req::BlocksByHash{{block_hash(1), block_hash(2)}});
  ASSERT_TRUE(blocks.ok());
  const auto& items = std::get<rsp::Blocks>(blocks.value()).items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].is_available());
  EXPECT_FALSE(items[1].is_available());

  auto hashes = f.inbound->call(req::FindBlocks{{block_hash(1)}, std::nullopt});
  EXPECT_EQ(std::get<rsp::BlockHashes>(hashes.value()).hashes, f.state->hashes_answer);
  auto ids = f.inbound->call(req::MempoolTransactionIds{});
  EXPECT_EQ(std::get<rsp::TransactionIds>(ids.value()).ids.size(), 1u);
  auto txs = f.inbound->call(req::TransactionsById{{tx_id(1)}});
  EXPECT_EQ(std::get<rsp::Transactions>(txs.value()).items.size(), 1u);

  EXPECT_TRUE(is_nil(f.inbound->call(req::AdvertiseTransactionIds{{tx_id(9)}, kPeer})));
  ASSERT_EQ(f.mempool->queued.size(), 1u);  // no gate off the production network

  // A block advertised twice: AdvertiseBlock ignores the outcome, the compact form reports it.
  EXPECT_TRUE(is_nil(f.inbound->call(req::AdvertiseBlock{block_hash(7), kPeer})));
  EXPECT_TRUE(is_nil(f.inbound->call(req::AdvertiseBlock{block_hash(7), kPeer})));
  // Hash 7 has been in the fake's queue since the first announcement, so the second and this third
  // one both get AlreadyQueued, and only the compact form turns that into an error. Hash 8 is new,
  // is queued and gets Nil.
  auto compact_dup = f.inbound->call(req::AdvertiseCompactBlock{block_hash(7), kPeer});
  ASSERT_FALSE(compact_dup.ok());
  EXPECT_EQ(compact_dup.error(), "compact advertisement was not admitted");
  EXPECT_TRUE(is_nil(f.inbound->call(req::AdvertiseCompactBlock{block_hash(8), kPeer})));

  // Service errors reach the caller unchanged.
  f.state->fail = "state unavailable";
  EXPECT_EQ(f.inbound->call(req::FindHeaders{}).error(), "state unavailable");
}

TEST(InboundService, TransactionGateOnProductionNetwork) {
  struct Case {
    const char* name;
    int signal;  // -1: none yet, 0: false, 1: true, 2: sender dropped
    // Also says whether the gate opened: an opened gate is no longer armed, while a shut one stays
    // armed after both requests.
    bool expect_queued;
  };
  const std::vector<Case> cases = {
      {"no signal yet", -1, false},
      {"signal true opens", 1, true},
      {"signal false keeps it shut", 0, false},
      {"sender dropped keeps it shut", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, because the promise can be set only once and an opened gate
    // would carry over into the next row.
    ServiceFixture f(Network::brelm());
    f.finish_setup();
    EXPECT_TRUE(f.inbound->tx_gate_armed());
    if (c.signal == 0 || c.signal == 1) f.gate->set_value(c.signal == 1);
    if (c.signal == 2) f.gate.reset();
    // A refused transaction gets the same Nil as an accepted one, so the peer learns nothing from
    // the answer and only the mempool's queue tells the cases apart.
    EXPECT_TRUE(is_nil(f.inbound->call(req::PushTransaction{unmined(1, 10), kPeer})));
    EXPECT_TRUE(is_nil(f.inbound->call(req::AdvertiseTransactionIds{{tx_id(2)}, std::nullopt})));
    // One pushed transaction and one advertised id make 2 entries when the gate is open.
    EXPECT_EQ(f.mempool->queued.size(), c.expect_queued ? 2u : 0u);
    EXPECT_EQ(f.inbound->tx_gate_armed(), !c.expect_queued);
  }
  // A signal that arrives after a refusal still opens the gate for the next request.
  ServiceFixture late(Network::brelm());
  late.finish_setup();
  EXPECT_TRUE(is_nil(late.inbound->call(req::PushTransaction{unmined(1, 10), kPeer})));
  late.gate->set_value(true);
  EXPECT_TRUE(is_nil(late.inbound->call(req::PushTransaction{unmined(2, 10), kPeer})));
  // Just the second transaction is there: the one refused earlier was dropped, not kept until the
  // gate opened.
  EXPECT_EQ(late.mempool->queued.size(), 1u);
  EXPECT_FALSE(ServiceFixture(Network::default_testnet()).inbound->tx_gate_armed());
}

TEST(InboundService, FinishedDownloadsBecomeReports) {
  const auto v6 = PeerSocketAddr::v6({0x20, 0x01, 0x0d, 0xb8}, 8233);
  struct Case {
    const char* name;
    std::optional<BlockFailure> failure;
    std::optional<PeerSocketAddr> peer;
    std::optional<std::uint32_t> score;
    std::string reason;
  };
  // The kind of failure decides, not the score alone. Router and VerifyBlock pass on their own
  // score unless it is 0, HeightWindow carries 0 but is reported with 100, and Other carries 100
  // but is not reported at all.
  const std::vector<Case> cases = {
      {"success", std::nullopt, kPeer, std::nullopt, ""},
      {"failure without a peer", BlockFailure{BlockFailureKind::Router, 100, "bad"}, std::nullopt, std::nullopt, ""},
      {"router score 0", BlockFailure{BlockFailureKind::Router, 0, "already known"}, kPeer, std::nullopt, ""},
      {"router score 100", BlockFailure{BlockFailureKind::Router, 100, "bad merkle root"}, kPeer, 100,
       "invalid gossiped block: bad merkle root"},
      {"bare verify error", BlockFailure{BlockFailureKind::VerifyBlock, 25, "bad time"}, v6, 25,
       "invalid gossiped block: bad time"},
      {"height window", BlockFailure{BlockFailureKind::HeightWindow, 0, "height 9 is behind the tip"}, kPeer, 100,
       "invalid gossiped block: parent header contradicts coinbase height: height 9 is behind the tip"},
      {"other error", BlockFailure{BlockFailureKind::Other, 100, "timeout"}, kPeer, std::nullopt, ""},
  };
  ServiceFixture f;
  f.finish_setup();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockDownloadResult r{block_hash(1), c.failure, c.peer};
    auto report = gossiped_block_report(r);
    ASSERT_EQ(report.has_value(), c.score.has_value());
    if (report) {
      EXPECT_EQ(report->addr, *c.peer);
      EXPECT_EQ(report->score_increment, *c.score);
      EXPECT_EQ(report->reason, c.reason);
    }
    // The same result is checked twice: directly through gossiped_block_report above, and then
    // through the service's own drain below.
    f.downloads->finished.push_back(r);
  }
  // One readiness check drains them all.
  ASSERT_TRUE(f.inbound->poll_ready().ok());
  EXPECT_TRUE(f.downloads->finished.empty());
  std::vector<std::uint32_t> scores;
  while (auto rep = f.reports.try_recv()) scores.push_back(rep->score_increment);
  // Seven results give three reports, from the rows "router score 100", "bare verify error" and
  // "height window", in that order.
  EXPECT_EQ(scores, (std::vector<std::uint32_t>{100, 25, 100}));
}

TEST(InboundService, FullReportChannelLosesReportsButStaysReady) {
  // With room for one report and nobody receiving during the check, the first of the five failures
  // fills the channel and the other four reports are lost. Waiting for room would block the
  // readiness check.
  ServiceFixture f(Network::default_testnet(), 1);
  f.finish_setup();
  for (int i = 0; i < 5; ++i)
    f.downloads->finished.push_back({block_hash(1), BlockFailure{BlockFailureKind::Router, 100, "bad"}, kPeer});
  EXPECT_TRUE(f.inbound->poll_ready().ok());
  EXPECT_TRUE(f.downloads->finished.empty());
  EXPECT_TRUE(f.reports.try_recv().has_value());
  EXPECT_FALSE(f.reports.try_recv().has_value());
  EXPECT_TRUE(f.inbound->poll_ready().ok());  // empty queue: ready at once
}

// Builds the smallest candidate the service accepts: a header and a coinbase prefilled at position
// 0. The caller's short ids stand for the transactions still to be found.
std::shared_ptr<const norla_network::CompactBlock> compact_candidate(std::vector<norla_network::ShortId> short_ids) {
  namespace tx = norla_chain::transaction;
  tx::TransactionData d;
  d.version = tx::TxVersion{tx::TxVersion::Kind::V4, 0};
  tx::TransparentBundle b;
  tx::TxIn in;
  // An index with all bits set marks the input as a coinbase, which spends no earlier output.
  in.prevout.index = 0xFFFFFFFFu;
  in.script_sig = {0x51, 0x51};
  b.vin.push_back(in);
  b.vout.push_back(tx::TxOut{1, {0x51}});
  d.transparent_bundle = b;
  auto c = std::make_shared<norla_network::CompactBlock>();
  c->header = std::make_shared<const norla_chain::block::Header>();
  c->short_ids = std::move(short_ids);
  c->prefilled.push_back({0, std::make_shared<const tx::Transaction>(tx::Hash{}, d)});
  return c;
}

TEST(InboundService, CompactRequests) {
  ServiceFixture f;
  f.finish_setup();
  auto good = compact_candidate({});
  EXPECT_TRUE(is_nil(f.inbound->call(req::CheckCompactHeader{good})));
  EXPECT_EQ(f.compact->header_screens, 1);
  EXPECT_EQ(f.compact->tip_checks, 1);

  // No short ids: an empty list without asking the mempool.
  auto none = f.inbound->call(req::CompactBlockTransactions{good});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(std::get<rsp::CompactBlockTransactions>(none.value()).transactions.empty());
  EXPECT_EQ(f.mempool->id_list_requests, 0);

  // Short ids matched against the mempool; an unknown one is simply not answered.
  auto keys_of = [](const std::shared_ptr<const norla_network::CompactBlock>& c) {
    return norla_network::short_id_keys(*c);
  };
  auto probe = compact_candidate({});
  const auto keys = keys_of(probe);
  // The keys were computed before the short ids were filled in. They still fit because the copy
  // keeps the other fields of probe; ids made with keys from a different candidate need not match.
  auto wanted = std::make_shared<norla_network::CompactBlock>(*probe);
  wanted->short_ids = {norla_network::short_id(keys, tx_id(1)), norla_network::short_id(keys, tx_id(42))};
  f.mempool->txs = {unmined(1, 300), unmined(2, 300)};
  auto matched = f.inbound->call(req::CompactBlockTransactions{wanted});
  ASSERT_TRUE(matched.ok()) << matched.error();
  const auto& txs = std::get<rsp::CompactBlockTransactions>(matched.value()).transactions;
  // Of the two ids wanted, 1 is in the mempool and 42 is not, while transaction 2 is held but was
  // not asked for, which leaves one match.
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].id, tx_id(1));

  // Malformed candidates are refused before any consensus or state work.
  auto bad = std::make_shared<norla_network::CompactBlock>(*good);
  bad->prefilled.clear();
  const int screens = f.compact->header_screens;
  EXPECT_EQ(f.inbound->call(req::CheckCompactHeader{bad}).error(), "compact block requires prefilled coinbase at zero");
  EXPECT_EQ(f.inbound->call(req::CheckCompactHeader{nullptr}).error(), "compact request carries no block");
  EXPECT_EQ(f.inbound->call(req::CompactBlockTransactions{nullptr}).error(), "compact request carries no block");
  EXPECT_EQ(f.inbound->call(req::CheckCompactBlock{nullptr}).error(), "compact request carries no block");
  EXPECT_EQ(f.compact->header_screens, screens);

  // Errors of the screening and of the state pass through.
  f.compact->header_error = "compact authentication requires NU5 commitments";
  EXPECT_EQ(f.inbound->call(req::CheckCompactHeader{good}).error(), "compact authentication requires NU5 commitments");
  f.compact->header_error.reset();
  // The header error was cleared just before, so this refusal can only come from the state's tip
  // check, which follows the screening.
  f.compact->tip_error = "block is not on the best tip";
  EXPECT_EQ(f.inbound->call(req::CheckCompactHeader{good}).error(), "block is not on the best tip");

  auto block = std::make_shared<norla_chain::block::Block>();
  block->header = std::make_shared<const norla_chain::block::Header>();
  EXPECT_EQ(f.inbound->call(req::CheckCompactBlock{block}).error(), "block is not on the best tip");
  f.compact->tip_error.reset();
  EXPECT_TRUE(is_nil(f.inbound->call(req::CheckCompactBlock{block})));
  f.compact->block_error = "block has no coinbase";
  EXPECT_EQ(f.inbound->call(req::CheckCompactBlock{block}).error(), "block has no coinbase");

  // A rebuilt block past the block byte limit is refused before its rules are checked.
  auto huge = std::make_shared<norla_chain::block::Block>(*block);
  {
    auto coinbase = compact_candidate({})->prefilled[0].transaction;
    auto data = coinbase->data();
    // The script alone takes 2,000,000 bytes, so the other fields push the block over the limit.
    // The size assertion below confirms this before the refusal is tested.
    data.transparent_bundle->vin[0].script_sig.assign(2'000'000, 0x51);
    huge->transactions.push_back(std::make_shared<const norla_chain::transaction::Transaction>(
        norla_chain::transaction::Hash{}, data));
  }
  ASSERT_GT(huge->dravo_serialized_size(), 2'000'000u);
  const int block_screens = f.compact->block_screens;
  EXPECT_EQ(f.inbound->call(req::CheckCompactBlock{huge}).error(), "compact body exceeds the block byte limit");
  // An unchanged count shows that the size check comes ahead of the screening.
  EXPECT_EQ(f.compact->block_screens, block_screens);

  // Without the read service nothing is screened.
  ServiceFixture bare(Network::default_testnet(), 8, false);
  bare.finish_setup();
  EXPECT_EQ(bare.inbound->call(req::CheckCompactHeader{good}).error(), "compact relay context is unavailable");
  EXPECT_EQ(bare.inbound->call(req::CheckCompactBlock{block}).error(), "compact relay context is unavailable");
}

// The 5-second limit of a compact request counts from the call: an answer that comes later, success or
// error, is replaced by the time-out.
TEST(InboundService, CompactAnswersPastTheirDeadlineTimeOut) {
  using namespace std::chrono_literals;
  // Moves only when told to, so the test runs without waiting and can land on the exact
  // millisecond of the deadline.
  auto clock = std::make_shared<platform::ManualClock>();
  ServiceFixture f(Network::default_testnet(), 8, true, clock);
  f.finish_setup();
  auto good = compact_candidate({});
  auto block = std::make_shared<norla_chain::block::Block>();
  block->header = std::make_shared<const norla_chain::block::Header>();
  struct Case {
    const char* name;
    std::chrono::milliseconds state_takes;
    std::optional<std::string> state_error;
    std::optional<std::string> expected_error;
  };
  // The limit is inclusive: an answer at 5000 ms stands, whether success or error, and one at 5001
  // ms is replaced.
  const std::vector<Case> cases = {
      {"answered at the deadline", 5000ms, std::nullopt, std::nullopt},
      {"answered after it", 5001ms, std::nullopt, "deadline has elapsed"},
      {"refused at the deadline", 5000ms, "block is not on the best tip", "block is not on the best tip"},
      {"refused after it", 5001ms, "block is not on the best tip", "deadline has elapsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.compact->tip_error = c.state_error;
    // Time passes only inside the tip check, after the service has noted when the call began. The
    // clock is never set back between requests, so each one must measure from its own start.
    f.compact->during_tip_check = [&] { clock->advance(c.state_takes); };
    // The transactions request carries no short ids, yet the same outcomes are expected of it, so
    // it too must go through the tip check, the only place where the clock moves.
    for (NetworkRequest r : {NetworkRequest(req::CheckCompactHeader{good}), NetworkRequest(req::CheckCompactBlock{block}),
                             NetworkRequest(req::CompactBlockTransactions{good})}) {
      const auto a = f.inbound->call(std::move(r));
      if (c.expected_error) {
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.error(), *c.expected_error);
      } else {
        EXPECT_TRUE(a.ok()) << a.error();
      }
    }
  }
}

TEST(InboundService, RequestsOnlyTheNodeCreatesAreBrokenInvariants) {
  ServiceFixture f;
  f.finish_setup();
  const std::vector<NetworkRequest> never = {req::Ping{}, req::BlockDownload{block_hash(1), kPeer},
                                             req::AdvertiseBlockToAll{block_hash(1)}, req::PollPeerSet{}};
  // These must throw a Panic instead of returning an error answer, as receiving one from a peer
  // means the node's own code has gone wrong.
  for (auto r : never) EXPECT_THROW((void)f.inbound->call(std::move(r)), platform::Panic);
  EXPECT_TRUE(f.inbound->poll_ready().ok());  // the service itself is untouched
}

}  // namespace
