/*
 * Keeps a block template ready in the background with two threads, one running the builder loop
 * and one the loop that checks what was published. Each loop reaches the node only through a
 * services object that owns a copy of the method handle and one notifier, which its event sources
 * wake. The published-template channel joins the two: the builder loop is given the channel and
 * the check loop a receiver on it. Both watch the same stop state, and the builder requests a stop
 * when its loop ends, so the checker never outlives it for long.
 */
#include "norla_rpc/methods/mining/precompute_spawn.hpp"

#include <stop_token>

#include "node_template_services.hpp"
#include "norla_rpc/methods/types/get_block_template/precompute_task.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/thread_name.hpp"

namespace norla_rpc {
namespace {

using namespace mining_detail;
// The waits that the stop wakes; this only bounds one turn of their loops.
constexpr std::chrono::hours kWaitTurn{24};

// The builder loop's services over a private copy of the method handle.
class NodePrecomputeServices final : public PrecomputeLoopServices {
 public:
  // Dereferences the chain tip handle, so the caller must have checked it;
  // spawn_block_template_precompute does so before starting the thread.
  NodePrecomputeServices(NodeRpc rpc, std::stop_token stopping)
      : rpc_(std::move(rpc)), stopping_(std::move(stopping)), tip_(*rpc_.latest_chain_tip()), requests_(rpc_) {
    tip_.add_notifier(wake_);
  }

  // The loop starts once the state hands out its mining-candidate subscription; candidate changes are then
  // seen by the subscription's version, without reading the state.
  platform::Status<CandidateSubscriptionError> subscribe_candidates() override {
    // An answer without a listener is refused like one of the wrong type, so after a success
    // candidates_ is never null.
    auto r = rpc_.read_state()->call(ReadRequest::MiningCandidateChanges{});
    if (!r.ok()) return platform::err(CandidateSubscriptionError(candidate_subscription_error::Read{std::move(r).error()}));
    const auto* changes = r->get_if<ReadResponse::MiningCandidateChanges>();
    if (changes == nullptr || !changes->listener)
      return platform::err(CandidateSubscriptionError(candidate_subscription_error::UnexpectedResponse{}));
    candidates_ = changes->listener;
    candidates_->add_notifier(wake_);
    return {};
  }
  bool stopping() override { return stopping_.stop_requested(); }
  platform::Status<RpcError> sync_gate() override {
    // The tip and sync sources are built anew on each call, and the time is the wall clock, not
    // the Clock used for the waits.
    TipSource tip(rpc_.latest_chain_tip());
    SyncSource sync(rpc_.block_template_handler().sync_status);
    return ensure_synced_for_precompute(rpc_.network(), tip, sync, std::chrono::system_clock::now());
  }
  void mark_seen() override {
    tip_.mark_best_tip_seen();
    // There is no listener until subscribe_candidates has succeeded.
    if (candidates_) candidates_->mark_seen();
  }
  std::optional<std::pair<std::uint32_t, Hash32>> best_tip() override {
    auto t = tip_.chain_tip_height_and_hash();
    if (!t) return std::nullopt;
    return std::make_pair(t->first.value, t->second.bytes);
  }
  // A failed read, an answer of the wrong type and a state without a candidate all come back as no
  // candidate, so the caller cannot tell them apart.
  std::optional<TemplateChainInfo> mining_candidate() override {
    auto r = rpc_.read_state()->call(ReadRequest::MiningCandidate{});
    if (!r.ok()) return std::nullopt;
    const auto* c = r->get_if<ReadResponse::MiningCandidate>();
    if (c == nullptr || !c->candidate) return std::nullopt;
    return chain_info_of(c->candidate->chain_info);
  }
  // The setup is dereferenced unchecked because no task is spawned without one.
  PrecomputeOutcome build(const std::optional<TemplateChainInfo>& candidate, bool with_mempool) override {
    const auto& h = rpc_.block_template_handler();
    PrecomputeInputs in{rpc_.network(), *h.miner_setup, *h.coinbase_cache, requests_, candidate, with_mempool,
                        h.provers};
    return build_precompute_template(in);
  }
  // Keeps three cases apart: a failed read is an error, an empty state is a success holding no
  // hash, and otherwise the hash is returned. An answer of the wrong type breaks the contract with
  // the state and panics.
  norla_state::service::read::ReadResult<std::optional<Hash32>> state_tip() override {
    auto r = rpc_.read_state()->call(ReadRequest::Tip{});
    if (!r.ok()) return platform::err(std::move(r).error());
    const auto* tip = r->get_if<ReadResponse::Tip>();
    if (tip == nullptr) platform::panic("state service returned the wrong response to a Tip request");
    if (!tip->tip) return std::optional<Hash32>{};
    return std::optional<Hash32>(tip->tip->hash.bytes);
  }
  void resubscribe_mempool() override {
    // Replaces the receiver in place. This is also how notices come back after drain_additions
    // dropped a closed one; without a sender notices_ stays as it was.
    if (rpc_.mempool_change_sender()) {
      notices_.emplace(rpc_.mempool_change_sender()->subscribe());
      notices_->add_notifier(wake_);
    }
  }
  // Works on the same slot_ that ensure_coinbase fills, so both must be given the same services
  // object. The callback only logs a failed task.
  void await_coinbase(std::uint32_t height) override {
    await_precomputed_coinbase(slot_, *rpc_.block_template_handler().coinbase_cache, height, [](const std::string& text) {
      platform::log::warn("norla_rpc::methods::types::get_block_template::precompute",
                          "precomputed coinbase transaction task failed", {{"error", text}});
    });
  }
  void ensure_coinbase(std::uint32_t height) override {
    ensure_coinbase_precompute(slot_, rpc_.network(), *rpc_.block_template_handler().miner_setup, height,
                               default_coinbase_builder(rpc_.block_template_handler().provers));
  }
  Clock::time_point now() override { return Clock::now(); }
  void sleep(std::chrono::nanoseconds d) override {
    // The whole time at once, cut short by the stop.
    (void)platform::channel::sleep_for(d, stopping_);
  }
  // Returns the first reason that holds, tested in a fixed order: stop, tip, candidate, mempool,
  // timer. When a tip change and an expired timer are both pending, the answer is TipChanged.
  PrecomputeWake wait(const PrecomputeWait& w) override {
    // Kept across turns because draining consumes the notices. If an addition arrives at 2 s and
    // the deadline is 10 s, it is drained at 2 s and reported at 10 s.
    bool addition = false;
    for (;;) {
      // Read before any source is tested, so a notice that arrives between the tests and the wait
      // below makes that wait return instead of being missed.
      const auto seen = wake_->generation();
      if (stopping_.stop_requested()) return PrecomputeWake::TipClosed;
      auto changed = tip_.best_tip_changed_for(std::chrono::nanoseconds::zero());
      // A closed tip channel gives the same answer as a stop.
      if (changed) return changed->ok() ? PrecomputeWake::TipChanged : PrecomputeWake::TipClosed;
      // Tested only if the caller asked for candidate changes; otherwise the change stays unseen
      // and a later wait can still find it.
      if ((w.any_candidate_change || w.candidate_with_value) && candidates_ && candidates_->has_changed()) {
        // A change to no candidate is marked seen too: only a later candidate wakes a wait for one.
        const bool holds = candidates_->borrow_and_update() != nullptr;
        if (w.any_candidate_change || holds) return PrecomputeWake::CandidateChanged;
      }
      if (w.mempool_deadline) {
        // Once an addition is known the queue is left alone for the rest of this call.
        addition = addition || drain_additions();
        if (addition && Clock::now() >= *w.mempool_deadline) return PrecomputeWake::MempoolAdditions;
      }
      if (w.timer && Clock::now() >= *w.timer) return PrecomputeWake::Timer;
      // The tip, the candidates, the mempool notices and the stop wake this; the clock only the timers.
      std::optional<Clock::time_point> until = w.timer;
      // The mempool deadline limits the wait only once there is an addition to report. With a
      // timer at 30 s and a deadline at 10 s the wait ends at 10 s after an addition, else at 30
      // s. An addition that comes after the deadline is reported at once.
      if (addition && w.mempool_deadline && (!until || *w.mempool_deadline < *until)) until = w.mempool_deadline;
      if (until) {
        wake_->wait_until(seen, *until, stopping_);
      } else {
        wake_->wait(seen, stopping_);
      }
    }
  }

 private:
  // Empties the queue and tells whether a transaction may have been added. Other kinds of change
  // are consumed and ignored.
  bool drain_additions() {
    if (!notices_) return false;
    bool addition = false;
    while (auto item = notices_->try_recv()) {
      if (const auto* change = std::get_if<node_mempool::MempoolChange>(&*item)) {
        if (change->kind == node_mempool::MempoolChange::Kind::Added) addition = true;
      } else if (std::holds_alternative<node_mempool::ChangeLagged>(*item)) {
        // The receiver fell behind, and the lost notices may have held an addition.
        addition = true;
      } else {
        // The channel is closed. The break must follow, since the loop condition would otherwise
        // dereference the empty optional.
        notices_.reset();
        break;
      }
    }
    return addition;
  }

  // Must stay declared before tip_ and requests_, which are initialised from it.
  NodeRpc rpc_;
  std::stop_token stopping_;
  ChainTipHandle tip_;
  NodeTemplateServices requests_;
  std::optional<node_mempool::ChangeReceiver> notices_;
  std::shared_ptr<norla_state::service::read::MiningCandidateListener> candidates_;
  CoinbaseTaskSlot slot_;
  std::shared_ptr<platform::channel::Notifier> wake_ = std::make_shared<platform::channel::Notifier>();
};

// The check loop's services. begin_check stores the parent and the deadline that
// wait_best_tip_changed then reads, so it has to be called first for each check.
class NodeCheckServices final : public PublishedCheckLoopServices {
 public:
  NodeCheckServices(NodeRpc rpc, std::stop_token stopping)
      : rpc_(std::move(rpc)), stopping_(std::move(stopping)), tip_(*rpc_.latest_chain_tip()) {
    tip_.add_notifier(wake_);
    // A newly published template must also wake wait_best_tip_changed, which gives up when the
    // parent has moved on.
    if (const auto& channel = rpc_.block_template_handler().published_template) channel->add_notifier(wake_);
  }

  bool wait_published(PublishedTemplate::Receiver& receiver) override {
    while (!stopping_.stop_requested()) {
      // A turn that runs out without a change just starts the next one, so false from this method
      // means a stop.
      if (receiver.wait_changed_for(kWaitTurn, stopping_)) return true;
    }
    return false;
  }
  void begin_check(const Hash32& parent) override {
    parent_ = parent;
    deadline_ = Clock::now() + kPublishedCheckLimit;
  }
  Hash32 best_tip_hash() override {
    auto h = tip_.chain_tip_hash();
    // With no tip the result is a value-initialised hash, not an absence.
    return h ? h->bytes : Hash32{};
  }
  // True only if the best tip changed before the deadline. A stop, the deadline, a closed tip
  // channel or a template on another parent all give false.
  bool wait_best_tip_changed() override {
    const auto& channel = rpc_.block_template_handler().published_template;
    while (!stopping_.stop_requested() && Clock::now() < deadline_) {
      const auto seen = wake_->generation();
      auto changed = tip_.best_tip_changed_for(std::chrono::nanoseconds::zero());
      if (changed) return changed->ok();
      // A newer template on the same parent does not end the wait. The tip is tested first, so a
      // tip change wins when both have happened.
      if (auto t = channel ? channel->current() : nullptr; t && t->previous_block_hash != parent_) return false;
      wake_->wait_until(seen, deadline_, stopping_);
    }
    return false;
  }
  // No value means the proposal was accepted; a missing router is reported as an error, not as
  // acceptance.
  std::optional<ServiceError> verify_proposal(std::shared_ptr<const norla_chain::block::Block> block) override {
    const auto& router = rpc_.block_template_handler().router;
    if (!router) return ServiceError{"the block verifier router is not available", ""};
    auto answer = router->verify(norla_consensus::router::Request::proposal(std::move(block)));
    if (answer.ok()) return std::nullopt;
    return ServiceError{answer.error().message(), answer.error().debug()};
  }

 private:
  NodeRpc rpc_;
  std::stop_token stopping_;
  ChainTipHandle tip_;
  Hash32 parent_{};
  Clock::time_point deadline_{};
  std::shared_ptr<platform::channel::Notifier> wake_ = std::make_shared<platform::channel::Notifier>();
};

}  // namespace

PrecomputeTask::~PrecomputeTask() { stop(); }

// The stop is requested before the joins, which would otherwise wait on loops that have no reason
// to end. Joined threads are no longer joinable, so a second call, such as the destructor's, does
// nothing more. Neither thread may call this, as it would join itself.
void PrecomputeTask::stop() {
  stopping_.request_stop();
  if (builder_.joinable()) builder_.join();
  if (checker_.joinable()) checker_.join();
}

// Returns null, without an error, when the miner setup, the template channel, the read state or
// the chain tip is absent.
std::unique_ptr<PrecomputeTask> spawn_block_template_precompute(const NodeRpc& rpc) {
  const auto& h = rpc.block_template_handler();
  if (!h.miner_setup || !h.published_template || !rpc.read_state() || !rpc.latest_chain_tip()) return nullptr;
  std::unique_ptr<PrecomputeTask> task(new PrecomputeTask());
  auto channel = h.published_template;
  auto cache = h.proposal_cache;
  auto stopping = task->stopping_.get_token();
  // A copy shares its stop state with the original, so the builder thread can stop the whole task
  // without holding a pointer to it.
  auto stop_source = task->stopping_;
  auto finished = task->finished_;
  auto ended = task->ended_;
  // The check loop's receiver is taken now, so the template present at spawn counts as seen.
  auto receiver = std::make_shared<PublishedTemplate::Receiver>(channel);
  // If starting the second thread throws, the unique_ptr destroys the task, which stops and joins
  // this one.
  task->builder_ = std::thread([rpc, channel, stopping, stop_source, finished, ended]() mutable {
    platform::set_thread_name("template build");
    NodePrecomputeServices services(rpc, stopping);
    PrecomputeLoopCounters counters;
    run_template_builder_loop(services, *channel, counters);
    // Set before the notification, so that whoever it wakes finds the flag already true.
    finished->store(true);
    ended->notify();
    stop_source.request_stop();  // the task ends with its builder loop
  });
  task->checker_ = std::thread([rpc, receiver, cache, stopping] {
    platform::set_thread_name("template check");
    NodeCheckServices services(rpc, stopping);
    run_published_check_loop(*receiver, rpc.network(), services, *cache);
  });
  return task;
}

}  // namespace norla_rpc
