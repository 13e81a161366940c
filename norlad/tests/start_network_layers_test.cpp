// The layers between the network and the inbound service (load shedding, the request buffer, the time-out,
// the set-up and failure paths), and how a router failure of a gossiped block is scored.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "commands/start_network.hpp"
#include "inbound_fakes.hpp"
#include "norla_network/address_book.hpp"
#include "norlad/components/inbound/cached_peer_addr_response.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_consensus/error/checkpoint_error.hpp"

namespace {

using namespace norlad::commands::network;
using norla_network::InboundError;
using norla_network::NetworkRequest;
namespace req = norla_network::req;
namespace rsp = norla_network::rsp;
using namespace std::chrono_literals;

// A state whose hash searches wait until the test opens the gate.
struct GatedState : inbound_test::FakeState {
  std::shared_future<void> gate;
  std::atomic<int> entered{0};
  std::mutex mu;
  std::condition_variable arrived;
  // Waits (5 s at most) until `n` searches have reached the gate.
  void wait_entered(int n) {
    std::unique_lock lock(mu);
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return entered.load() >= n; });
  }
  platform::Result<std::vector<inbound::BlockHash>, inbound::ServiceError> find_block_hashes(
      const std::vector<inbound::BlockHash>& known, const std::optional<inbound::BlockHash>& stop) override {
    {
      std::lock_guard lock(mu);
      ++entered;
    }
    arrived.notify_all();
    // Bounded, so that a test failing before it opens the gate ends instead of joining the worker forever.
    (void)gate.wait_for(std::chrono::seconds(20));
    return FakeState::find_block_hashes(known, stop);
  }
};

norla_chain::parameters::Network regtest() {
  auto n = norla_chain::parameters::new_regtest({});
  if (!n.ok()) throw std::runtime_error(n.error().message());
  return n.value();
}

struct Layers {
  std::promise<inbound::InboundHandles> setup;
  std::shared_ptr<InboundServiceLayers> service;
  // With `blocks_beside`, the layers answer block requests from the open state themselves, as the node's do.
  Layers(std::chrono::nanoseconds timeout, std::size_t capacity, std::shared_ptr<inbound::InboundState> open_state = {},
         bool blocks_beside = false) {
    auto in = std::make_unique<inbound::Inbound>(1, setup.get_future(), regtest(), std::nullopt, nullptr,
                                                 platform::system_clock(), open_state);
    service = std::make_shared<InboundServiceLayers>(std::move(in), timeout, capacity,
                                                     blocks_beside ? open_state : nullptr);
  }
  void send(std::shared_ptr<inbound::InboundState> state, std::shared_ptr<inbound::downloads::BlockTaskSpawner> tasks = {}) {
    inbound::InboundHandles h;
    h.address_book = std::make_shared<inbound_test::FakeAddressBook>();
    if (!tasks) tasks = std::make_shared<ThreadBlockTasks>([](auto) { return nullptr; });
    h.block_downloads = [tasks](std::size_t) -> std::shared_ptr<inbound::BlockDownloadQueue> {
      return std::make_shared<inbound::downloads::InboundDownloads>(1, tasks);
    };
    h.mempool = std::make_shared<NoInboundMempool>();
    h.state = std::move(state);
    setup.set_value(std::move(h));
  }
};

NetworkRequest find_blocks() { return req::FindBlocks{{inbound_test::block_hash(1)}, std::nullopt}; }

TEST(InboundLayers, BeforeSetUpRequestsAreAnsweredAtOnceAndCompactChecksAreRefused) {
  Layers l(5s, 4);
  auto peers = l.service->call(req::Peers{}, std::nullopt);
  ASSERT_TRUE(peers.ok());
  ASSERT_TRUE(std::holds_alternative<rsp::Peers>(peers.value()));  // nothing held yet, said at once
  EXPECT_TRUE(std::get<rsp::Peers>(peers.value()).addrs.empty());
  auto compact = l.service->call(req::CheckCompactHeader{}, std::nullopt);
  ASSERT_FALSE(compact.ok());
  EXPECT_EQ(compact.error().kind, InboundError::Kind::Other);
  EXPECT_EQ(compact.error().message, inbound::STILL_STARTING);
}

// A node restarted with its state open answers its follower's waiting block requests from that state: a
// "notfound" for a block it holds would keep the follower from asking it again for a minute or more.
TEST(InboundLayers, BeforeSetUpAnOpenStateAnswersBlocksHashesAndHeaders) {
  auto state = std::make_shared<inbound_test::FakeState>();
  state->add_block(1, 100);
  state->hashes_answer = {inbound_test::block_hash(2)};
  state->headers_answer.resize(1);
  Layers l(5s, 4, state);
  auto blocks = l.service->call(req::BlocksByHash{{inbound_test::block_hash(1), inbound_test::block_hash(3)}}, std::nullopt);
  ASSERT_TRUE(blocks.ok());
  const auto& items = std::get<rsp::Blocks>(blocks.value()).items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].is_available());
  EXPECT_FALSE(items[1].is_available());  // one it does not hold is still missing
  auto hashes = l.service->call(find_blocks(), std::nullopt);
  ASSERT_TRUE(hashes.ok());
  EXPECT_EQ(std::get<rsp::BlockHashes>(hashes.value()).hashes, state->hashes_answer);
  auto headers = l.service->call(req::FindHeaders{{inbound_test::block_hash(1)}, std::nullopt}, std::nullopt);
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(std::get<rsp::BlockHeaders>(headers.value()).headers.size(), 1u);
  // Without an open state the same block is said not to be held.
  Layers bare(5s, 4);
  auto none = bare.service->call(req::BlocksByHash{{inbound_test::block_hash(1)}}, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(std::get<rsp::Blocks>(none.value()).items.at(0).is_available());
}

TEST(InboundLayers, AFullBufferShedsLoadAndSlowAnswersTimeOutWithoutBlockingLaterRequests) {
  Layers l(300ms, 2);
  auto state = std::make_shared<GatedState>();
  std::promise<void> open;
  state->gate = open.get_future().share();
  state->hashes_answer = {inbound_test::block_hash(7)};
  l.send(state);

  // The first search occupies the worker; two more fill the buffer; a fourth is shed at once.
  auto first = std::async(std::launch::async, [&] { return l.service->call(find_blocks(), std::nullopt); });
  state->wait_entered(1);
  ASSERT_EQ(state->entered.load(), 1);
  std::vector<std::future<platform::Result<norla_network::NetworkResponse, InboundError>>> queued;
  for (int i = 0; i < 2; ++i)
    queued.push_back(std::async(std::launch::async, [&] { return l.service->call(find_blocks(), std::nullopt); }));
  for (int i = 0; i < 500 && l.service->waiting() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(l.service->waiting(), 2u);
  std::optional<InboundError> shed;
  if (auto r = l.service->call(req::Peers{}, std::nullopt); !r.ok()) shed = r.error();
  ASSERT_TRUE(shed.has_value());
  EXPECT_EQ(shed->kind, InboundError::Kind::Overloaded);
  EXPECT_EQ(shed->message, kInboundOverloaded);

  // Nobody answers within the time-out.
  for (auto& f : queued) {
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, InboundError::Kind::Timeout);
  }
  auto r = first.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, InboundError::Kind::Timeout);

  // The searches nobody waits for have left the buffer; once the state answers, a new request is served.
  EXPECT_EQ(l.service->waiting(), 0u);
  open.set_value();
  auto later = l.service->call(find_blocks(), std::nullopt);
  ASSERT_TRUE(later.ok()) << later.error().message;
  const auto* hashes = std::get_if<rsp::BlockHashes>(&later.value());
  ASSERT_NE(hashes, nullptr);
  EXPECT_EQ(hashes->hashes.size(), 1u);
  EXPECT_EQ(state->entered.load(), 2);
}

// Block requests are answered on the caller's thread from the state Inbound answers them from: a worker
// busy with a slow search and a full buffer hold none of them back, a failed read fails that request alone,
// and a closed service refuses them as it refuses everything.
TEST(InboundLayers, BlockRequestsAreAnsweredBesideABusyWorker) {
  auto state = std::make_shared<GatedState>();
  std::promise<void> open;
  state->gate = open.get_future().share();
  state->add_block(1, 100);
  Layers l(2s, 1, state, true);
  l.send(state);
  auto search = std::async(std::launch::async, [&] { return l.service->call(find_blocks(), std::nullopt); });
  state->wait_entered(1);
  ASSERT_EQ(state->entered.load(), 1);
  auto queued = std::async(std::launch::async, [&] { return l.service->call(find_blocks(), std::nullopt); });
  for (int i = 0; i < 500 && l.service->waiting() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(l.service->waiting(), 1u);

  auto blocks = l.service->call(req::BlocksByHash{{inbound_test::block_hash(1), inbound_test::block_hash(3)}}, std::nullopt);
  ASSERT_TRUE(blocks.ok()) << blocks.error().message;
  const auto& items = std::get<rsp::Blocks>(blocks.value()).items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].is_available());
  EXPECT_FALSE(items[1].is_available());
  state->fail = "the disk is gone";
  auto failed = l.service->call(req::BlocksByHash{{inbound_test::block_hash(1)}}, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, InboundError::Kind::Other);
  EXPECT_EQ(failed.error().message, "the disk is gone");
  state->fail.reset();
  EXPECT_FALSE(l.service->closed()) << "a failed read does not stop the service";

  open.set_value();
  EXPECT_TRUE(search.get().ok());
  EXPECT_TRUE(queued.get().ok());
  l.service->close();
  auto refused = l.service->call(req::BlocksByHash{{inbound_test::block_hash(1)}}, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, InboundError::Kind::NotReady);
  EXPECT_EQ(refused.error().message, kInboundClosed);

  // A broken invariant in the read stops the service, as one on the worker does, and not the caller.
  struct PanickingState : inbound_test::FakeState {
    platform::Result<std::optional<norla_state::response::SizedBlock>, inbound::ServiceError> block(
        const inbound::BlockHash&) override {
      platform::panic("wrong response from state");
    }
  };
  auto broken = std::make_shared<PanickingState>();
  Layers p(2s, 4, broken, true);
  p.send(broken);
  for (const NetworkRequest& r : {NetworkRequest(req::BlocksByHash{{inbound_test::block_hash(1)}}), find_blocks()}) {
    auto answer = p.service->call(r, std::nullopt);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, InboundError::Kind::NotReady);
    EXPECT_EQ(answer.error().message, "wrong response from state");
  }
  EXPECT_TRUE(p.service->closed());
}

TEST(InboundLayers, AServiceThatCannotServeAnyMoreRefusesEveryLaterCallAsNotReady) {
  struct Case {
    const char* name;
    std::function<void(Layers&)> breaks;
    NetworkRequest request;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"set-up abandoned", [](Layers& l) { l.setup = std::promise<inbound::InboundHandles>(); }, req::Peers{},
       inbound::HANDLES_CHANNEL_CLOSED},
      // A request kind no peer connection forwards is a broken invariant: the service stops, the node does not.
      {"internal request", [](Layers& l) { l.send(std::make_shared<inbound_test::FakeState>()); }, req::PollPeerSet{},
       "peers never send peer set poll requests"},
      {"closed", [](Layers& l) { l.service->close(); }, req::Peers{}, kInboundClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layers l(5s, 4);
    c.breaks(l);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = l.service->call(attempt == 0 ? c.request : NetworkRequest(req::Peers{}), std::nullopt);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, InboundError::Kind::NotReady);
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_TRUE(l.service->closed());
  }
}

// Services of a block the node already knows: its task ends at once.
struct AlreadyKnown : inbound::downloads::BlockTaskServices {
  platform::Result<bool, inbound::ServiceError> is_known(const inbound::BlockHash&) override { return true; }
  platform::Result<inbound::downloads::DownloadedBlock, inbound::ServiceError> download(
      const inbound::BlockHash&, const norla_network::Advertiser&) override {
    return platform::err(std::string("not asked for"));
  }
  std::optional<norla_chain::block::Height> best_tip_height() override { return std::nullopt; }
  std::optional<norla_chain::block::Height> header_height(const inbound::BlockHash&) override { return std::nullopt; }
  std::optional<inbound::downloads::VerifyFailure> verify_and_commit(const inbound::downloads::DownloadedBlock&) override {
    return std::nullopt;
  }
  bool authenticated_for_early_relay(const inbound::downloads::DownloadedBlock&) override { return false; }
  bool has_read_state() const override { return false; }
};

// Tasks run on reused workers: outcomes of tasks one after another each arrive, and a spawner whose last owner
// goes on one of its own workers (a finished task's wake-up held it) goes without that worker joining itself.
TEST(ThreadBlockTasks, OutcomesArriveAndTheLastOwnerMayGoOnAWorker) {
  {
    std::counting_semaphore<8> finished(0);
    ThreadBlockTasks tasks([](auto) { return std::make_shared<AlreadyKnown>(); }, [&finished] { finished.release(); });
    for (std::uint8_t i = 1; i <= 8; ++i) {
      tasks.spawn(inbound_test::block_hash(i), std::nullopt, 4);
      ASSERT_TRUE(finished.try_acquire_for(10s)) << "task " << int(i);
      const std::optional<inbound::downloads::TaskOutcome> outcome = tasks.try_next_finished();
      ASSERT_TRUE(outcome.has_value()) << "task " << int(i);
      EXPECT_EQ(outcome->hash, inbound_test::block_hash(i));
    }
  }
  auto owner = std::make_shared<std::shared_ptr<ThreadBlockTasks>>();
  std::promise<void> spawned;
  const auto may_drop = spawned.get_future().share();
  auto dropped = std::make_shared<std::promise<void>>();
  const auto gone = dropped->get_future();
  *owner = std::make_shared<ThreadBlockTasks>([](auto) { return std::make_shared<AlreadyKnown>(); },
                                              [owner, may_drop, dropped] {
                                                may_drop.wait();
                                                const auto signal = dropped;  // this callback goes with its owner
                                                owner->reset();
                                                signal->set_value();
                                              });
  const std::weak_ptr<ThreadBlockTasks> watched = *owner;
  (*owner)->spawn(inbound_test::block_hash(1), std::nullopt, 4);
  spawned.set_value();
  ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(watched.expired());
}

// Tells the test when the worker takes a finished outcome.
struct Drained final : inbound::downloads::BlockTaskSpawner {
  std::shared_ptr<ThreadBlockTasks> inner;
  std::promise<void> taken;
  std::once_flag once;
  void spawn(const inbound::BlockHash& hash, const norla_network::Advertiser& advertiser, std::size_t limit) override {
    inner->spawn(hash, advertiser, limit);
  }
  std::optional<inbound::downloads::TaskOutcome> try_next_finished() override {
    auto outcome = inner->try_next_finished();
    if (outcome) std::call_once(once, [&] { taken.set_value(); });
    return outcome;
  }
};

// A gossiped block whose task ends wakes the inbound worker, which drains its outcome although no further
// request arrives.
TEST(InboundLayers, AFinishedDownloadIsDrainedWithoutAnotherRequest) {
  Layers l(5s, 4);
  auto drained = std::make_shared<Drained>();
  auto taken = drained->taken.get_future();
  const std::weak_ptr<InboundServiceLayers> layers = l.service;
  drained->inner = std::make_shared<ThreadBlockTasks>([](auto) { return std::make_shared<AlreadyKnown>(); },
                                                      [layers] {
                                                        if (auto s = layers.lock()) s->poke();
                                                      });
  l.send(std::make_shared<inbound_test::FakeState>(), drained);
  auto advert = l.service->call(req::AdvertiseBlock{inbound_test::block_hash(3), std::nullopt}, std::nullopt);
  ASSERT_TRUE(advert.ok());
  EXPECT_EQ(taken.wait_for(10s), std::future_status::ready);
}

// A gossiped-block task whose services are slow to go (they join the watcher of a verification given up on)
// must not hold up the inbound worker: the next advertised block, and every request after it, is answered.
TEST(InboundLayers, ATaskSlowToDropItsServicesDoesNotStallLaterRequests) {
  struct SlowToDrop final : AlreadyKnown {
    std::shared_future<void> release;
    std::shared_ptr<std::promise<void>> dropping;  // set on the first task only
    ~SlowToDrop() override {
      if (!dropping) return;
      dropping->set_value();
      release.wait();
    }
  };
  std::promise<void> release;
  const auto released = release.get_future().share();
  auto first = std::make_shared<std::promise<void>>();
  auto dropping = first->get_future();
  Layers l(2s, 4);
  auto drained = std::make_shared<Drained>();
  auto taken = drained->taken.get_future();
  const std::weak_ptr<InboundServiceLayers> layers = l.service;
  auto pending_first = std::make_shared<std::shared_ptr<std::promise<void>>>(first);
  drained->inner = std::make_shared<ThreadBlockTasks>(
      [pending_first, released](auto) {
        auto services = std::make_shared<SlowToDrop>();
        services->release = released;
        services->dropping = std::exchange(*pending_first, nullptr);
        return services;
      },
      [layers] {
        if (auto s = layers.lock()) s->poke();
      });
  l.send(std::make_shared<inbound_test::FakeState>(), drained);
  const auto advert = l.service->call(req::AdvertiseBlock{inbound_test::block_hash(3), std::nullopt}, std::nullopt);
  const bool in_destructor = dropping.wait_for(10s) == std::future_status::ready;
  const bool drained_first = taken.wait_for(10s) == std::future_status::ready;
  // The queue holds one block, so this one is spawned only because the first was drained.
  const auto next = l.service->call(req::AdvertiseBlock{inbound_test::block_hash(4), std::nullopt}, std::nullopt);
  const auto search = l.service->call(find_blocks(), std::nullopt);
  release.set_value();
  EXPECT_TRUE(advert.ok());
  EXPECT_TRUE(in_destructor);
  EXPECT_TRUE(drained_first);
  EXPECT_TRUE(next.ok()) << (next.ok() ? "" : next.error().message);
  EXPECT_TRUE(search.ok()) << (search.ok() ? "" : search.error().message);
}

TEST(GossipedBlockScore, RouterFailuresScoreByTheBlocksOwnFaultOnly) {
  using norla_consensus::BlockError;
  using norla_consensus::RouterError;
  using norla_consensus::VerifyBlockError;
  norla_chain::block::Hash hash;
  struct Case {
    const char* name;
    RouterError error;
    std::uint32_t score;
    bool genuine;
  };
  norla_consensus::VerifyCheckpointError wrapped;
  wrapped.kind = norla_consensus::VerifyCheckpointError::Kind::VerifyBlock;
  wrapped.verify_block = std::make_shared<const VerifyBlockError>(
      VerifyBlockError::from_equihash(norla_chain::work::EquihashError{}));
  norla_consensus::VerifyCheckpointError finished;
  finished.kind = norla_consensus::VerifyCheckpointError::Kind::Finished;
  const std::vector<Case> cases = {
      {"equihash", RouterError::from_block(VerifyBlockError::from_equihash(norla_chain::work::EquihashError{})), 100,
       false},
      {"too many sigops", RouterError::from_block(VerifyBlockError::from_block(BlockError::too_many_sigops(
                              norla_chain::block::Height(3), hash, 30000))),
       100, true},
      {"already in chain", RouterError::from_block(VerifyBlockError::from_block(BlockError::already_in_chain(
                               hash, norla_consensus::KnownBlockLocation::BestChain))),
       0, false},
      {"state service", RouterError::from_block(VerifyBlockError::state_service(norla_consensus::BoxError::text("down"), hash)),
       0, false},
      {"checkpoint wrapping a block error", RouterError::from_checkpoint(wrapped), 100, false},
      {"checkpoint finished", RouterError::from_checkpoint(finished), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = gossip_verify_failure(c.error);
    EXPECT_EQ(f.error.kind, inbound::BlockFailureKind::Router);
    EXPECT_EQ(f.error.score, c.score);
    EXPECT_EQ(f.genuine_fault, c.genuine);
    EXPECT_EQ(f.error.message, c.error.message());
  }
}

// The node's address source only tries the book's lock: while another task holds it, the cached answer
// stays as it is and no request waits.
TEST(StartNetworkAddressSource, BusyBookKeepsTheCachedAnswerWithoutWaiting) {
  auto clock = std::make_shared<platform::ManualClock>(platform::Clock::time_point(std::chrono::hours(1)),
                                                       norla_chain::datetime_from_unix(1'700'000'000));
  norla_network::SharedAddressBook book(std::make_unique<norla_network::AddressBook>(
      norla_network::PeerSocketAddr::v4(203, 0, 113, 9, 8233), norla_chain::parameters::Network::mainnet(), 1, clock));
  ASSERT_TRUE(book.add_peer_addr(norla_network::PeerSocketAddr::v4(192, 0, 2, 1, 8233)));
  auto source = std::make_shared<AddressBookSource>(book);
  norlad::components::inbound::cached_peer_addr_response::CachedPeerAddrResponse cache(source, clock);

  std::promise<void> locked, release;
  std::thread holder([&] {
    book.with([&](norla_network::AddressBook&) {
      locked.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  locked.get_future().wait();
  EXPECT_EQ(source->try_getaddr_answer(), std::nullopt);
  cache.try_refresh();
  EXPECT_TRUE(std::holds_alternative<rsp::Nil>(cache.value()));
  release.set_value();
  holder.join();

  cache.try_refresh();  // still due: the busy attempt left refresh_time alone
  ASSERT_TRUE(std::holds_alternative<rsp::Peers>(cache.value()));
  EXPECT_FALSE(std::get<rsp::Peers>(cache.value()).addrs.empty());
}

}  // namespace
