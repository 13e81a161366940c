#pragma once
// The node's peer-to-peer side as the start command assembles it: the inbound request service behind its
// time-out, request buffer and load shedding, the adapters that give Inbound the state, the address book,
// the compact-relay checks and the gossiped-block downloads, and the network start itself.
#include <atomic>
#include <stop_token>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/state_buffer.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_network/peer_set/initialize.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/read.hpp"
#include "norlad/commands/start_error.hpp"
#include "norlad/components/inbound/downloads.hpp"
#include "norlad/components/inbound/inbound.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::commands::network {

namespace inbound = components::inbound;
using norla_state::service::chain_tip::LatestTipWatcher;
using ReadState = norla_state::service::read::ReadStateService;

inline constexpr std::chrono::seconds kInboundTimeout{5};
inline constexpr std::size_t kInboundBuffer = 200;
inline constexpr const char* kInboundOverloaded = "inbound service is overloaded";
inline constexpr const char* kInboundTimedOut = "inbound request timed out";
inline constexpr const char* kInboundClosed = "inbound service is closed";

inline constexpr std::chrono::seconds kBlockDownloadTimeout{40};
inline constexpr std::chrono::seconds kBlockVerifyTimeout{480};
inline constexpr std::chrono::seconds kStateCheckTimeout{5};
inline constexpr std::chrono::seconds kParentTipWait{30};
inline constexpr const char* kRequestTimedOut = "request timed out";
inline constexpr const char* kNoPeerSet = "the node has no peer set";

// ---- the layers between the network and Inbound ----

// Load shedding over a request buffer over a per-request time-out over Inbound. One worker thread owns
// Inbound, so its readiness check and calls never overlap; callers wait on their own threads. A caller that
// finds `capacity` requests already waiting is refused at once (Overloaded); one whose answer is not ready
// within the time-out (or its own deadline, when earlier) gets Timeout, and its request leaves the buffer
// unseen (one already being answered finishes, and its answer is dropped).
//
// Given `blocks`, the state Inbound answers block requests from in every phase, a block request is answered
// on the caller's thread instead: a read of the state needs nothing of Inbound's, and a peer catching up asks
// for one block at a time, each waiting for two hand-offs to and from the worker otherwise.
class InboundServiceLayers final : public norla_network::InboundService {
 public:
  InboundServiceLayers(std::unique_ptr<inbound::Inbound> service, std::chrono::nanoseconds timeout = kInboundTimeout,
                       std::size_t capacity = kInboundBuffer, std::shared_ptr<inbound::InboundState> blocks = {});
  ~InboundServiceLayers() override;
  InboundServiceLayers(const InboundServiceLayers&) = delete;
  InboundServiceLayers& operator=(const InboundServiceLayers&) = delete;

  [[nodiscard]] platform::Result<norla_network::NetworkResponse, norla_network::InboundError> call(
      const norla_network::NetworkRequest& request, std::optional<norla_network::Instant> deadline) override;

  // Stops the worker: waiting and later callers get NotReady. Safe more than once.
  void close();
  bool closed() const;
  // Requests in the buffer, not yet taken by the worker.
  std::size_t waiting() const;
  // Has the worker check the service although no request came, so work that finished on its own (a gossiped
  // block download, the set-up record) is picked up and its peers reported.
  void poke();

 private:
  struct Item;
  void run();
  // Marks the service failed for good: the waiting requests and every later one get NotReady.
  void fail(std::string message) REQUIRES(mu_);
  platform::Result<norla_network::NetworkResponse, norla_network::InboundError> answer_blocks(
      const norla_network::req::BlocksByHash& request);

  std::unique_ptr<inbound::Inbound> service_;
  std::shared_ptr<inbound::InboundState> blocks_;
  std::chrono::nanoseconds timeout_;
  std::size_t capacity_;
  mutable platform::Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Item>> queue_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  bool poked_ GUARDED_BY(mu_) = false;
  std::optional<std::string> failure_ GUARDED_BY(mu_);  // set when the service failed for good
  std::thread worker_;
};

// ---- Inbound's neighbours over the node's components ----

// The state's block, hash and header queries through the buffered state.
class StateForInbound final : public inbound::InboundState {
 public:
  explicit StateForInbound(std::shared_ptr<BufferedState> state) : state_(std::move(state)) {}
  [[nodiscard]] platform::Result<std::optional<inbound::SizedBlock>, inbound::ServiceError> block(
      const inbound::BlockHash& hash) override;
  [[nodiscard]] platform::Result<std::vector<inbound::BlockHash>, inbound::ServiceError> find_block_hashes(
      const std::vector<inbound::BlockHash>& known_blocks, const std::optional<inbound::BlockHash>& stop) override;
  [[nodiscard]] platform::Result<std::vector<norla_chain::block::CountedHeader>, inbound::ServiceError>
  find_block_headers(const std::vector<inbound::BlockHash>& known_blocks,
                     const std::optional<inbound::BlockHash>& stop) override;

 private:
  std::shared_ptr<BufferedState> state_;
};

// The shared address book's answer to a peer's address request.
class AddressBookSource final : public inbound::AddressSource {
 public:
  explicit AddressBookSource(norla_network::SharedAddressBook book) : book_(std::move(book)) {}
  std::optional<std::vector<norla_network::MetaAddr>> try_getaddr_answer() override;

 private:
  norla_network::SharedAddressBook book_;
};

// The compact-relay checks: the chain rules of the consensus checks and the best-tip checks of the read
// service.
class CompactRelayChecks final : public inbound::CompactRelayContext {
 public:
  CompactRelayChecks(norla_chain::parameters::Network network, ReadState read_state)
      : network_(std::move(network)), read_state_(std::move(read_state)) {}
  [[nodiscard]] platform::Status<inbound::ServiceError> screen_header(const norla_network::CompactBlock& candidate) override;
  [[nodiscard]] platform::Status<inbound::ServiceError> screen_block(const norla_chain::block::Block& block) override;
  [[nodiscard]] platform::Status<inbound::ServiceError> check_best_tip_header(
      const norla_chain::block::Header& header) override;
  [[nodiscard]] platform::Status<inbound::ServiceError> check_best_tip_block_commitments(
      const norla_chain::block::Block& block) override;

 private:
  norla_chain::parameters::Network network_;
  ReadState read_state_;
  // The coinbase height of the header last screened, for its best-tip check.
  platform::Mutex mu_;
  const norla_chain::block::Header* screened_header_ GUARDED_BY(mu_) = nullptr;
  norla_chain::block::Height screened_height_ GUARDED_BY(mu_){0};
};

// A block verifier router failure as the gossiped-block queue judges it: the misbehaviour score and whether
// it is a genuine consensus fault of the block.
inbound::downloads::VerifyFailure gossip_verify_failure(const norla_consensus::RouterError& error);

// What one gossiped block task uses: the peer set front, the buffered state, the router and the read
// service, each with its time-out. Every wait gives up early once `cancelled` is requested. Without a peer set
// every download fails.
class GossipedBlockServices final : public inbound::downloads::BlockTaskServices {
 public:
  GossipedBlockServices(std::optional<norla_network::peer_set::NetworkService> peer_set,
                        std::shared_ptr<BufferedState> state,
                        std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router, LatestTipWatcher tip,
                        std::optional<ReadState> read_state, std::stop_token cancelled);
  [[nodiscard]] platform::Result<bool, inbound::ServiceError> is_known(const inbound::BlockHash& hash) override;
  [[nodiscard]] platform::Result<inbound::downloads::DownloadedBlock, inbound::ServiceError> download(
      const inbound::BlockHash& hash, const norla_network::Advertiser& advertiser) override;
  std::optional<norla_chain::block::Height> best_tip_height() override;
  std::optional<norla_chain::block::Height> header_height(const inbound::BlockHash& hash) override;
  std::optional<inbound::downloads::VerifyFailure> verify_and_commit(const inbound::downloads::DownloadedBlock& block) override;
  bool authenticated_for_early_relay(const inbound::downloads::DownloadedBlock& block) override;
  bool has_read_state() const override { return read_state_.has_value(); }

 private:
  bool commitments_valid(const norla_chain::block::Block& block);
  std::optional<norla_network::peer_set::NetworkService> peer_set_;
  std::shared_ptr<BufferedState> state_;
  std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router_;
  LatestTipWatcher tip_;
  std::optional<ReadState> read_state_;
  std::stop_token cancelled_;
  // Futures given up on; dropping them waits for their work, so they go last.
  std::vector<std::shared_ptr<void>> abandoned_;
};

// Runs each gossiped block task on a reused worker thread and hands back the outcomes in completion order.
// Dropping it cancels the tasks still running: their waits give up and their outcomes are dropped.
class ThreadBlockTasks final : public inbound::downloads::BlockTaskSpawner {
 public:
  using ServicesFactory = std::function<std::shared_ptr<inbound::downloads::BlockTaskServices>(
      std::stop_token cancelled)>;
  // `finished` runs on the task's thread once its outcome can be taken.
  explicit ThreadBlockTasks(ServicesFactory services, std::function<void()> finished = {});
  ~ThreadBlockTasks() override;
  void spawn(const inbound::BlockHash& hash, const norla_network::Advertiser& advertiser, std::size_t limit) override;
  std::optional<inbound::downloads::TaskOutcome> try_next_finished() override;

 private:
  struct Shared {
    platform::Mutex mu;
    std::deque<inbound::downloads::TaskOutcome> finished GUARDED_BY(mu);
    std::stop_source cancelled;
  };
  ServicesFactory services_;
  std::function<void()> finished_;
  std::shared_ptr<Shared> shared_;
  // Reused between tasks (a peer announces a tip every few blocks of a sync); cancelled, then joined, when
  // the spawner goes.
  std::shared_ptr<platform::runtime::WorkerThreads> workers_;
};

// The inbound mempool while the node has none: nothing is listed, and gossiped transactions are dropped.
class NoInboundMempool final : public inbound::InboundMempool {
 public:
  [[nodiscard]] platform::Result<std::vector<norla_network::UnminedTx>, inbound::ServiceError> transactions_by_id(
      const std::vector<norla_network::UnminedId>&) override {
    return std::vector<norla_network::UnminedTx>{};
  }
  [[nodiscard]] platform::Result<inbound::UnminedIdSet, inbound::ServiceError> transaction_ids() override {
    return inbound::UnminedIdSet{};
  }
  [[nodiscard]] platform::Status<inbound::ServiceError> queue(std::vector<inbound::GossipItem>) override { return {}; }
  [[nodiscard]] platform::Status<inbound::ServiceError> queue_from_peer(std::vector<inbound::GossipItem>,
                                                                       norla_network::PeerSocketAddr) override {
    return {};
  }
};

// ---- assembly ----

// The state's best tip as the network reads it.
norla_network::LatestChainTip network_chain_tip(LatestTipWatcher tip);

struct NetworkInputs {
  norla_network::Config network;
  std::size_t full_verify_concurrency_limit = 0;
  std::string user_agent;
  LatestTipWatcher latest_chain_tip;
  ReadState read_state;
  // The opened state, which answers the peers' block requests while the rest of the node sets up.
  std::shared_ptr<BufferedState> state;
  // Resolves initial peers (the system resolver when null).
  std::shared_ptr<norla_network::Resolver> resolver;
};

// The started network with the inbound service's pending set-up.
struct StartedNetwork {
  std::shared_ptr<InboundServiceLayers> inbound;
  std::promise<inbound::InboundHandles> inbound_setup;
  // The mempool crawler's signal to the inbound service; production network only.
  std::optional<std::promise<bool>> crawler_signal;
  norla_network::peer_set::InitializedNetwork network;

  StartedNetwork(std::shared_ptr<InboundServiceLayers> i, std::promise<inbound::InboundHandles> s,
                 std::optional<std::promise<bool>> c, norla_network::peer_set::InitializedNetwork n)
      : inbound(std::move(i)), inbound_setup(std::move(s)), crawler_signal(std::move(c)), network(std::move(n)) {}
  StartedNetwork(StartedNetwork&&) = default;
  // The network goes first: its connections stop calling the inbound service before that closes.
  ~StartedNetwork();
  // Stops the network's tasks and then the inbound service. Safe more than once.
  void shut_down();
};

// Builds Inbound with its layers and starts the network with it (the listener is open on return).
StartedNetwork start_network(NetworkInputs inputs);

struct InboundSetupInputs {
  std::shared_ptr<BufferedState> state;
  std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router;
  std::shared_ptr<inbound::InboundMempool> mempool;  // NoInboundMempool when null
  LatestTipWatcher latest_chain_tip;
  std::optional<ReadState> read_state;
};

// Sends Inbound its handles; fails with "could not send setup data to inbound service" when the inbound
// service is gone.
// Fails with `InboundSetup` when the inbound service's end of the hand-over is gone.
[[nodiscard]] platform::Status<StartError> send_inbound_setup(StartedNetwork& network, InboundSetupInputs inputs);

}  // namespace norlad::commands::network
