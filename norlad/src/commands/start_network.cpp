#include "commands/start_network.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/start_sync.hpp"
#include "norlad/components/inbound/answers.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_consensus/checks/block.hpp"
#include "norla_network/peer/compact_relay.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace norlad::commands::network {

namespace {

constexpr const char* kTarget = "norlad::commands::start";
using norla_network::InboundError;
using norla_network::NetworkResponse;
namespace rq = norla_state::request;
using StateRequest = rq::Request;
using StateResponse = norla_state::response::Response;
using ReadRequest = rq::ReadRequest;
using ReadResponse = norla_state::response::ReadResponse;
using inbound::downloads::VerifyFailure;
InboundError inbound_error(InboundError::Kind kind, std::string message) { return InboundError{kind, std::move(message)}; }

// A standard future and whether it is ready, told through a condition variable by the thread that waits on
// it, so that a wait on it can also end on a stop.
template <class T>
struct FutureWatch {
  platform::Mutex mu;
  std::condition_variable cv;
  bool ready GUARDED_BY(mu) = false;
  std::future<T> future;
};

// The watcher of a future given up on, joined (its work waited for) when its holder goes.
struct JoinedWatcher {
  std::thread thread;
  explicit JoinedWatcher(std::thread t) : thread(std::move(t)) {}
  JoinedWatcher(const JoinedWatcher&) = delete;
  JoinedWatcher& operator=(const JoinedWatcher&) = delete;
  ~JoinedWatcher() {
    if (thread.joinable()) thread.join();
  }
};

// Waits for a future until it is ready, `limit` passes or `cancelled` is requested, each of which ends the
// wait at once (an answer already there is taken over a cancel). A standard future has no wake-up of its
// own, so a watcher thread waits on it and tells the caller. A future given up on stays with its watcher:
// the watcher moves to `abandoned`, so that the wait returns now and the future's own end is waited for when
// its holder goes. A deferred future (the checkpoint verifier's answer, whose work only a wait starts) is
// not run here: running the checkpoint verifier from this task races the start-up's and the syncer's own
// requests to it, which the node cannot survive. Its wait ends only on the limit or a cancel, asleep.
template <class T>
std::optional<T> wait_bounded(std::future<T> f, std::chrono::nanoseconds limit, const std::stop_token& cancelled,
                              std::vector<std::shared_ptr<void>>& abandoned) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto status = f.wait_for(std::chrono::seconds(0));
  if (status == std::future_status::ready) return f.get();
  if (status == std::future_status::deferred) {
    (void)platform::channel::sleep_until(until, cancelled);
    return std::nullopt;
  }
  auto watch = std::make_shared<FutureWatch<T>>();
  watch->future = std::move(f);
  std::thread watcher([watch] {
    watch->future.wait();
    {
      platform::MutexLock lk(watch->mu);
      watch->ready = true;
    }
    watch->cv.notify_all();
  });
  bool ready = false;
  {
    const platform::channel::StopWake wake(cancelled, watch->mu.native(), watch->cv);
    platform::NativeUniqueLock lk(watch->mu);
    watch->cv.wait_until(lk.native(), until, [&]() REQUIRES(watch->mu) { return watch->ready || cancelled.stop_requested(); });
    ready = watch->ready;
  }
  if (ready) {
    watcher.join();
    return watch->future.get();
  }
  abandoned.push_back(std::make_shared<JoinedWatcher>(std::move(watcher)));
  return std::nullopt;
}

norla_chain::DateTime wall_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Runs `body`, a step of the inbound service: a broken invariant in it (a panic or an exception) is logged
// and its text given back, so that the caller stops the service and not the connection or the node.
template <class Body>
std::optional<std::string> stopped_on_internal_error(Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const platform::Panic& e) {
    platform::log::error(kTarget, "the inbound service stopped on an internal error", {{"error", e.what()}});
    return e.what();
  } catch (const std::exception& e) {
    platform::log::error(kTarget, "the inbound service stopped on an internal error", {{"error", e.what()}});
    return e.what();
  }
}

}  // namespace

// ---- the layers ----

// `result` and `abandoned` are read and written under the layers' mu_.
struct InboundServiceLayers::Item {
  norla_network::NetworkRequest request;
  std::condition_variable cv;
  std::optional<platform::Result<NetworkResponse, InboundError>> result;
  bool abandoned = false;
};

InboundServiceLayers::InboundServiceLayers(std::unique_ptr<inbound::Inbound> service, std::chrono::nanoseconds timeout,
                                           std::size_t capacity, std::shared_ptr<inbound::InboundState> blocks)
    : service_(std::move(service)), blocks_(std::move(blocks)), timeout_(timeout), capacity_(capacity) {
  BRELM_ASSERT(service_ != nullptr, "the inbound layers need a service");
  worker_ = std::thread([this] {
    platform::set_thread_name("inbound setup");
    run();
  });
}

InboundServiceLayers::~InboundServiceLayers() { close(); }

void InboundServiceLayers::close() {
  std::deque<std::shared_ptr<Item>> waiting;
  {
    platform::MutexLock lock(mu_);
    if (closed_ && !worker_.joinable()) return;
    closed_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  platform::MutexLock lock(mu_);
  waiting.swap(queue_);
  for (auto& item : waiting) {
    item->result = platform::err(inbound_error(InboundError::Kind::NotReady, kInboundClosed));
    item->cv.notify_all();
  }
}

bool InboundServiceLayers::closed() const {
  platform::MutexLock lock(mu_);
  return closed_ || failure_.has_value();
}

void InboundServiceLayers::poke() {
  {
    platform::MutexLock lock(mu_);
    poked_ = true;
  }
  cv_.notify_all();
}

std::size_t InboundServiceLayers::waiting() const {
  platform::MutexLock lock(mu_);
  return queue_.size();
}

void InboundServiceLayers::fail(std::string message) {
  failure_ = std::move(message);
  for (auto& queued : queue_) {
    queued->result = platform::err(inbound_error(InboundError::Kind::NotReady, *failure_));
    queued->cv.notify_all();
  }
  queue_.clear();
}

platform::Result<NetworkResponse, InboundError> InboundServiceLayers::answer_blocks(
    const norla_network::req::BlocksByHash& request) {
  std::optional<platform::Result<NetworkResponse, InboundError>> answered;
  const auto failed = stopped_on_internal_error([&] {
    // The span Inbound answers in, so that what the read logs reads as it does from the worker.
    const platform::log::Span span = platform::log::info_span("norlad::components::inbound", "inbound");
    const platform::log::SpanGuard entered = span.enter();
    auto answer = inbound::answer_blocks_by_hash(*blocks_, request);
    if (answer.ok())
      answered.emplace(std::move(answer).value());
    else
      answered.emplace(platform::err(inbound_error(InboundError::Kind::Other, std::move(answer).error())));
  });
  if (!failed) return std::move(*answered);
  // As on the worker: a broken invariant stops the service, not the connection or the node.
  platform::MutexLock lock(mu_);
  if (!failure_) fail(*failed);
  return platform::err(inbound_error(InboundError::Kind::NotReady, *failure_));
}

platform::Result<NetworkResponse, InboundError> InboundServiceLayers::call(const norla_network::NetworkRequest& request,
                                                                          std::optional<norla_network::Instant> deadline) {
  const auto* blocks = blocks_ ? std::get_if<norla_network::req::BlocksByHash>(&request) : nullptr;
  std::shared_ptr<Item> item;
  if (blocks == nullptr) {
    item = std::make_shared<Item>();
    item->request = request;
  }
  platform::NativeUniqueLock lock(mu_);
  if (closed_) return platform::err(inbound_error(InboundError::Kind::NotReady, kInboundClosed));
  if (failure_) return platform::err(inbound_error(InboundError::Kind::NotReady, *failure_));
  if (blocks != nullptr) {
    lock.unlock();
    return answer_blocks(*blocks);
  }
  if (queue_.size() >= capacity_) return platform::err(inbound_error(InboundError::Kind::Overloaded, kInboundOverloaded));
  queue_.push_back(item);
  cv_.notify_all();
  auto until = std::chrono::steady_clock::now() + timeout_;
  if (deadline && *deadline < until) until = *deadline;
  if (!item->cv.wait_until(lock.native(), until, [&] { return item->result.has_value(); })) {
    // A request nobody waits for leaves the buffer at once and frees its place.
    item->abandoned = true;
    if (auto it = std::find(queue_.begin(), queue_.end(), item); it != queue_.end()) queue_.erase(it);
    return platform::err(inbound_error(InboundError::Kind::Timeout, kInboundTimedOut));
  }
  return std::move(*item->result);
}

void InboundServiceLayers::run() {
  platform::NativeUniqueLock lock(mu_);
  while (!closed_) {
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return closed_ || poked_ || !queue_.empty(); });
    if (closed_) break;
    poked_ = false;
    std::shared_ptr<Item> item;
    if (!queue_.empty()) {
      item = std::move(queue_.front());
      queue_.pop_front();
      if (item->abandoned) continue;
    }
    if (failure_) {
      if (item) {
        item->result = platform::err(inbound_error(InboundError::Kind::NotReady, *failure_));
        item->cv.notify_all();
      }
      continue;
    }
    lock.unlock();
    std::optional<platform::Result<NetworkResponse, InboundError>> result;
    std::optional<std::string> failed;
    // This worker owns the service's task, so a broken invariant is caught here: the service serves no
    // further request and the node goes on.
    if (auto broken = stopped_on_internal_error([&] {
          auto ready = service_->poll_ready();
          if (!ready.ok()) {
            failed = ready.error().message();
          } else if (item) {
            auto answer = service_->call(std::move(item->request));
            if (answer.ok())
              result.emplace(std::move(answer).value());
            else
              result.emplace(platform::err(inbound_error(InboundError::Kind::Other, std::move(answer).error())));
          }
        }))
      failed = std::move(broken);
    lock.lock();
    if (failed) {
      result.emplace(platform::err(inbound_error(InboundError::Kind::NotReady, *failed)));
      if (!failure_) fail(std::move(*failed));
    }
    if (item && result) {
      item->result = std::move(*result);
      item->cv.notify_all();
    }
  }
}

// ---- neighbours ----

platform::Result<std::optional<inbound::SizedBlock>, inbound::ServiceError> StateForInbound::block(
    const inbound::BlockHash& hash) {
  auto r = state_->call_and_wait(StateRequest::BlockAndSize{rq::BlockRef(hash)});
  // A block on damaged disk files is one this node does not have: the peer hears "notfound" and asks
  // another, and the read service has logged the damage.
  if (!r.ok() && r.error().is<norla_state::service::finalized_state::DatabaseDamage>()) return std::nullopt;
  if (!r.ok()) return platform::err(r.error().message());
  const auto* b = r->get_if<StateResponse::BlockAndSize>();
  if (b == nullptr) platform::panic("internal error: entered unreachable code: wrong response from state");
  return b->block;
}

platform::Result<std::vector<inbound::BlockHash>, inbound::ServiceError> StateForInbound::find_block_hashes(
    const std::vector<inbound::BlockHash>& known_blocks, const std::optional<inbound::BlockHash>& stop) {
  auto r = state_->call_and_wait(StateRequest::FindBlockHashes{known_blocks, stop});
  if (!r.ok()) return platform::err(r.error().message());
  const auto* b = r->get_if<StateResponse::BlockHashes>();
  if (b == nullptr) platform::panic("internal error: entered unreachable code: norla-state should always respond to a `FindBlockHashes` request with a `BlockHashes` response");
  return b->hashes;
}

platform::Result<std::vector<norla_chain::block::CountedHeader>, inbound::ServiceError>
StateForInbound::find_block_headers(const std::vector<inbound::BlockHash>& known_blocks,
                                    const std::optional<inbound::BlockHash>& stop) {
  auto r = state_->call_and_wait(StateRequest::FindBlockHeaders{known_blocks, stop});
  if (!r.ok()) return platform::err(r.error().message());
  const auto* b = r->get_if<StateResponse::BlockHeaders>();
  if (b == nullptr) platform::panic("internal error: entered unreachable code: norla-state should always respond to a `FindBlockHeaders` request with a `BlockHeaders` response");
  return b->headers;
}

std::optional<std::vector<norla_network::MetaAddr>> AddressBookSource::try_getaddr_answer() {
  // Never waits: a busy book leaves the cached answer as it is.
  return book_.try_with([](const norla_network::AddressBook& book) { return book.get_addr_response(); },
                    "previous thread panicked while holding the address book lock");
}

platform::Status<inbound::ServiceError> CompactRelayChecks::screen_header(const norla_network::CompactBlock& candidate) {
  if (!candidate.header || candidate.prefilled.empty() || !candidate.prefilled.front().transaction)
    return platform::err(std::string("compact block requires prefilled coinbase at zero"));
  norla_chain::block::Block coinbase_only;
  coinbase_only.header = candidate.header;
  coinbase_only.transactions = {candidate.prefilled.front().transaction};
  const auto height = coinbase_only.coinbase_height();
  if (!height) return platform::err(std::string("compact coinbase has no height"));
  if (norla_chain::parameters::current_network_upgrade(network_, height->value) <
      norla_chain::parameters::NetworkUpgrade::Nu5)
    return platform::err(std::string("compact authentication requires NU5 commitments"));
  const auto& header = *candidate.header;
  const auto hash = header.hash();
  if (auto t = norla_consensus::checks::check_header_time(header, wall_now(), *height, hash); !t.ok())
    return platform::err(t.error().message());
  if (network_.disable_pow()) {
    if (auto d = norla_consensus::checks::check_difficulty_threshold(header, network_, *height, hash); !d.ok())
      return platform::err(d.error().message());
  } else {
    if (auto d = norla_consensus::checks::check_difficulty(header, network_, *height, hash); !d.ok())
      return platform::err(d.error().message());
    if (auto e = norla_consensus::checks::check_equihash_solution(header); !e.ok())
      return platform::err(e.error().message());
  }
  platform::MutexLock lock(mu_);
  screened_header_ = candidate.header.get();
  screened_height_ = *height;
  return {};
}

platform::Status<inbound::ServiceError> CompactRelayChecks::screen_block(const norla_chain::block::Block& block) {
  if (!block.header) return platform::err(std::string("compact request carries no block"));
  // The compact relay's body check: size, coinbase position, then the Merkle root and transaction list.
  if (auto c = norla_network::check_compact_body(block, network_); !c.ok()) return platform::err(c.error().message());
  return {};
}

platform::Status<inbound::ServiceError> CompactRelayChecks::check_best_tip_header(const norla_chain::block::Header& header) {
  std::optional<norla_chain::block::Height> height;
  {
    platform::MutexLock lock(mu_);
    if (screened_header_ == &header) height = screened_height_;
  }
  // Screening always comes first and gives the height the header claims.
  if (!height) return platform::err(std::string("compact header was not screened"));
  auto r = read_state_.call(ReadRequest::CheckBestTipHeader{*height, std::make_shared<const norla_chain::block::Header>(header)});
  if (!r.ok()) return platform::err(r.error().message);
  if (r->get_if<ReadResponse::ValidBestTipHeader>() == nullptr)
    platform::panic("assertion failed: the best-tip header check answers ValidBestTipHeader");
  return {};
}

platform::Status<inbound::ServiceError> CompactRelayChecks::check_best_tip_block_commitments(
    const norla_chain::block::Block& block) {
  auto r = read_state_.call(ReadRequest::CheckBestTipBlockCommitments{std::make_shared<const norla_chain::block::Block>(block)});
  if (!r.ok()) return platform::err(r.error().message);
  if (r->get_if<ReadResponse::ValidBestTipBlockCommitments>() == nullptr)
    platform::panic("assertion failed: the best-tip commitment check answers ValidBestTipBlockCommitments");
  return {};
}

VerifyFailure gossip_verify_failure(const norla_consensus::RouterError& error) {
  // The syncer's judgement of router errors holds for gossiped blocks too.
  const auto judged = router_failure(error);
  VerifyFailure f;
  f.error.kind = inbound::BlockFailureKind::Router;
  f.error.score = judged.misbehaviour_score;
  f.error.message = judged.message;
  f.genuine_fault = judged.genuine_fault;
  return f;
}

GossipedBlockServices::GossipedBlockServices(std::optional<norla_network::peer_set::NetworkService> peer_set,
                                             std::shared_ptr<BufferedState> state,
                                             std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router,
                                             LatestTipWatcher tip, std::optional<ReadState> read_state,
                                             std::stop_token cancelled)
    : peer_set_(std::move(peer_set)),
      state_(std::move(state)),
      router_(std::move(router)),
      tip_(std::move(tip)),
      read_state_(std::move(read_state)),
      cancelled_(std::move(cancelled)) {}

platform::Result<bool, inbound::ServiceError> GossipedBlockServices::is_known(const inbound::BlockHash& hash) {
  auto r = state_->call_and_wait(StateRequest::KnownBlock{hash});
  if (!r.ok()) return platform::err(r.error().message());
  const auto* k = r->get_if<StateResponse::KnownBlock>();
  if (k == nullptr) platform::panic("internal error: entered unreachable code: wrong response");
  return k->location.has_value();
}

platform::Result<inbound::downloads::DownloadedBlock, inbound::ServiceError> GossipedBlockServices::download(
    const inbound::BlockHash& hash, const norla_network::Advertiser& advertiser) {
  if (!peer_set_) return platform::err(std::string(kNoPeerSet));
  auto pending = peer_set_->call(norla_network::NetworkRequest(norla_network::req::BlockDownload{hash, advertiser}));
  const auto until = std::chrono::steady_clock::now() + kBlockDownloadTimeout;
  std::optional<norla_network::PeerResult> answer;
  // Woken by the answer or the cancel; the time-out bounds the wait.
  while (!(answer = pending.wait_for(until - std::chrono::steady_clock::now(), cancelled_))) {
    if (cancelled_.stop_requested()) return platform::err(std::string("canceled"));
    if (std::chrono::steady_clock::now() >= until) return platform::err(std::string(kRequestTimedOut));
  }
  if (!answer->ok()) return platform::err(answer->error().message());
  const std::vector<norla_network::BlockItem>* items = nullptr;
  bool early = false;
  if (const auto* b = std::get_if<norla_network::rsp::Blocks>(&answer->value())) {
    items = &b->items;
  } else if (const auto* e = std::get_if<norla_network::rsp::EarlyBlocks>(&answer->value())) {
    items = &e->items;
    early = true;
  }
  // The peer set answers a single block download with exactly one available block.
  if (items == nullptr) platform::panic("wrong response to block request");
  if (items->size() != 1) platform::panic("wrong number of blocks in response to a single hash");
  const auto* available = std::get_if<0>(&items->front().value);
  if (available == nullptr) platform::panic("unexpected missing block status: single block failures should be errors");
  if (!available->first || !available->first->header) return platform::err(std::string("downloaded block has no header"));
  inbound::downloads::DownloadedBlock out;
  out.block = available->first;
  out.served_by = available->second;
  out.early_relay = early;
  out.coinbase_height = out.block->coinbase_height();
  out.previous_block_hash = out.block->header->previous_block_hash;
  return out;
}

std::optional<norla_chain::block::Height> GossipedBlockServices::best_tip_height() { return tip_.chain_tip_height(); }

std::optional<norla_chain::block::Height> GossipedBlockServices::header_height(const inbound::BlockHash& hash) {
  auto r = wait_bounded(state_->call(StateRequest::BlockHeader{rq::BlockRef(hash)}), kStateCheckTimeout, cancelled_,
                        abandoned_);
  if (!r || !r->ok()) return std::nullopt;
  const auto* h = (*r)->get_if<StateResponse::BlockHeader>();
  if (h == nullptr) return std::nullopt;
  return h->height;
}

std::optional<VerifyFailure> GossipedBlockServices::verify_and_commit(const inbound::downloads::DownloadedBlock& block) {
  auto answer = wait_bounded(router_->call(norla_consensus::router::Request::commit(block.block)), kBlockVerifyTimeout,
                             cancelled_, abandoned_);
  if (!answer) {
    VerifyFailure f;
    f.error.message = cancelled_.stop_requested() ? "canceled" : kRequestTimedOut;
    return f;
  }
  if (answer->ok()) return std::nullopt;
  return gossip_verify_failure(answer->error());
}

bool GossipedBlockServices::commitments_valid(const norla_chain::block::Block& block) {
  if (!read_state_) return false;
  auto r = read_state_->call(ReadRequest::CheckBestTipBlockCommitments{std::make_shared<const norla_chain::block::Block>(block)});
  return r.ok() && r->get_if<ReadResponse::ValidBestTipBlockCommitments>() != nullptr;
}

bool GossipedBlockServices::authenticated_for_early_relay(const inbound::downloads::DownloadedBlock& block) {
  if (!read_state_ || !block.block) return false;
  if (commitments_valid(*block.block)) return true;
  if (!block.coinbase_height) return false;
  // Wait for the parent to become the best tip, then check once more.
  const auto until = std::chrono::steady_clock::now() + kParentTipWait;
  bool checked = false;
  while (std::chrono::steady_clock::now() < until && !cancelled_.stop_requested()) {
    // Marked seen before the read, so a tip published after it ends the wait below.
    tip_.mark_best_tip_seen();
    if (auto tip = tip_.chain_tip_height_and_hash()) {
      if (tip->second == block.previous_block_hash) {
        if (checked) return false;
        checked = true;
        if (commitments_valid(*block.block)) return true;
        continue;
      }
      if (tip->first >= *block.coinbase_height) return false;
    }
    // Woken by the next tip or the cancel; a closed channel leaves no tip to wait for.
    auto changed = tip_.best_tip_changed_for(until - std::chrono::steady_clock::now(), cancelled_);
    if (changed && !changed->ok()) return false;
  }
  return false;
}

namespace {
// Idle workers kept for gossiped blocks: one task at a time is the rule while a peer announces its tips.
constexpr std::size_t kIdleBlockTaskWorkers = 4;
// The spawner whose worker this thread is, if any.
thread_local const platform::runtime::WorkerThreads* t_block_task_workers = nullptr;
}  // namespace

ThreadBlockTasks::ThreadBlockTasks(ServicesFactory services, std::function<void()> finished)
    : services_(std::move(services)), finished_(std::move(finished)), shared_(std::make_shared<Shared>()),
      workers_(std::make_shared<platform::runtime::WorkerThreads>(kIdleBlockTaskWorkers)) {}

ThreadBlockTasks::~ThreadBlockTasks() {
  shared_->cancelled.request_stop();
  // The last owner may go on one of these workers (a finished task's wake-up held it), which cannot join
  // itself: a thread of its own then waits for them.
  if (t_block_task_workers == workers_.get()) {
    platform::runtime::spawn_self_owned([workers = std::move(workers_)] { workers->stop(); });
  } else {
    workers_->stop();
  }
}

void ThreadBlockTasks::spawn(const inbound::BlockHash& hash, const norla_network::Advertiser& advertiser,
                             std::size_t limit) {
  std::shared_ptr<inbound::downloads::BlockTaskServices> services = services_(shared_->cancelled.get_token());
  workers_->run([shared = shared_, services = std::move(services), finished = finished_, hash, advertiser, limit,
                 workers = workers_.get()] {
    t_block_task_workers = workers;
    inbound::downloads::TaskOutcome outcome;
    try {
      outcome = inbound::downloads::run_block_task(*services, hash, advertiser, limit);
    } catch (const platform::Panic& e) {  // the block task's owner: its panic is that task's failure
      platform::log::error(kTarget, "gossiped block task failed", {{"error", e.what()}});
      outcome = inbound::downloads::TaskOutcome{hash, inbound::BlockFailure{inbound::BlockFailureKind::Other, 0, e.what()},
                                                std::nullopt, std::nullopt};
    } catch (const std::exception& e) {
      platform::log::error(kTarget, "gossiped block task failed", {{"error", e.what()}});
      outcome = inbound::downloads::TaskOutcome{hash, inbound::BlockFailure{inbound::BlockFailureKind::Other, 0, e.what()},
                                                std::nullopt, std::nullopt};
    }
    if (shared->cancelled.stop_requested()) return;
    {
      platform::MutexLock lock(shared->mu);
      shared->finished.push_back(std::move(outcome));
    }
    if (finished) finished();
  });
}

std::optional<inbound::downloads::TaskOutcome> ThreadBlockTasks::try_next_finished() {
  platform::MutexLock lock(shared_->mu);
  if (shared_->finished.empty()) return std::nullopt;
  auto out = std::move(shared_->finished.front());
  shared_->finished.pop_front();
  return out;
}

// ---- assembly ----

norla_network::LatestChainTip network_chain_tip(LatestTipWatcher tip) {
  norla_network::LatestChainTip out;
  out.best_tip_height = [tip] { return tip.chain_tip_height(); };
  out.best_tip_block_time = [tip] { return tip.chain_tip_block_time(); };
  return out;
}

StartedNetwork::~StartedNetwork() { shut_down(); }

void StartedNetwork::shut_down() {
  if (network.tasks) network.tasks->shut_down();
  if (inbound) inbound->close();
}

StartedNetwork start_network(NetworkInputs inputs) {
  std::promise<inbound::InboundHandles> setup;
  std::optional<std::promise<bool>> crawler_signal;
  std::optional<std::future<bool>> gate;
  if (inputs.network.network.is_production()) {
    crawler_signal.emplace();
    gate = crawler_signal->get_future();
  }
  // Inbound answers block requests from this state before its set-up and after (the set-up hands it the same
  // one), so the layers can answer them without it.
  std::shared_ptr<inbound::InboundState> open_state =
      inputs.state ? std::make_shared<StateForInbound>(inputs.state) : nullptr;
  auto service = std::make_unique<inbound::Inbound>(
      inputs.full_verify_concurrency_limit, setup.get_future(), inputs.network.network, std::move(gate),
      std::make_shared<CompactRelayChecks>(inputs.network.network, inputs.read_state), platform::system_clock(),
      open_state);
  auto layers = std::make_shared<InboundServiceLayers>(std::move(service), kInboundTimeout, kInboundBuffer,
                                                       std::move(open_state));
  auto net = norla_network::peer_set::init(std::move(inputs.network), layers, network_chain_tip(inputs.latest_chain_tip),
                                           std::move(inputs.user_agent), {}, std::move(inputs.resolver));
  return StartedNetwork(std::move(layers), std::move(setup), std::move(crawler_signal), std::move(net));
}

platform::Status<StartError> send_inbound_setup(StartedNetwork& started, InboundSetupInputs inputs) {
  if (!started.inbound || started.inbound->closed()) return platform::err(StartError(start_error::InboundSetup{}));
  inbound::InboundHandles handles;
  handles.address_book = std::make_shared<AddressBookSource>(started.network.address_book);
  handles.mempool = inputs.mempool ? std::move(inputs.mempool) : std::make_shared<NoInboundMempool>();
  handles.state = std::make_shared<StateForInbound>(inputs.state);
  handles.misbehaviour = started.network.misbehavior;
  // A finished download wakes the inbound worker, which drains it and reports its peer.
  const std::weak_ptr<InboundServiceLayers> layers = started.inbound;
  handles.block_downloads = [peer_set = started.network.service.request_handle(), state = inputs.state,
                             router = inputs.router, tip = inputs.latest_chain_tip,
                             read_state = inputs.read_state, layers](std::size_t limit) {
    auto tasks = std::make_shared<ThreadBlockTasks>(
        [=](std::stop_token cancelled) {
          return std::make_shared<GossipedBlockServices>(peer_set, state, router, tip, read_state, std::move(cancelled));
        },
        [layers] {
          if (auto l = layers.lock()) l->poke();
        });
    return std::make_shared<inbound::downloads::InboundDownloads>(limit, std::move(tasks));
  };
  try {
    started.inbound_setup.set_value(std::move(handles));
  } catch (const std::future_error&) {
    return platform::err(StartError(start_error::InboundSetup{}));
  }
  started.inbound->poke();  // the worker takes the record up now rather than at the next request
  return {};
}

}  // namespace norlad::commands::network
