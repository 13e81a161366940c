/*
 * Runs each accepted transaction request as a background job that checks the state, fetches the
 * body if only an id is known, applies policy and verifies. Callers add work with
 * download_if_needed_and_verify and collect endings one at a time with next_outcome. Of the
 * queue's own data, jobs touch only the mutex-guarded Shared and their Task; the handle map, the
 * per-address counts and in_flight_ belong to the calling side and take no lock. Endings pass
 * through finish, which accepts one per task. Deadlines are noticed only when next_outcome polls.
 */
#include "norlad/components/mempool/downloads.hpp"

#include <deque>
#include <thread>

#include "norlad/components/mempool/policy.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::mempool {

namespace tx = norla_chain::transaction;
namespace m = platform::metrics;

namespace {

constexpr std::string_view kDownloadsTarget = "norlad::components::mempool::downloads";

// Mulvec transactions are labelled with the number they carry, so they can spread over several
// labels; the other kinds have one fixed label each.
std::string version_label(const tx::Transaction& t) {
  const auto v = t.version();
  using VK = tx::TxVersion::Kind;
  switch (v.kind) {
    case VK::Mulvec: return std::to_string(v.mulvec_number);
    case VK::V3: return "3";
    case VK::V4: return "4";
    case VK::V5: return "5";
    case VK::V6: return "6";
  }
  return "5";
}

TxDownloadVerifyError failure(TxDownloadVerifyError::Kind k, std::string detail = {}) {
  TxDownloadVerifyError e;
  e.kind = k;
  e.detail = std::move(detail);
  return e;
}

}  // namespace

// Sets the flag under the lock before waking, so a notification sent while nobody waits is kept
// and the next wait_for returns at once. Several calls before a wait collapse into one.
void ResultsNotify::notify() {
  {
    platform::MutexLock lock(mutex_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool ResultsNotify::wait_for(std::chrono::milliseconds timeout) {
  platform::NativeUniqueLock lock(mutex_);
  // The predicate filters spurious wake-ups; false means the timeout passed without a
  // notification.
  const bool got = cv_.wait_for(lock.native(), timeout, [&]() REQUIRES(mutex_) { return pending_; });
  // Cleared under the same lock, so one waiter uses up the notification: a second thread woken by
  // notify_all finds the flag down and waits on.
  pending_ = false;
  return got;
}

std::string download_error_message(const TxDownloadVerifyError& e) {
  using K = TxDownloadVerifyError::Kind;
  switch (e.kind) {
    case K::InState: return "transaction is already in state";
    case K::StateError: return "error in state service: " + e.detail;
    case K::DownloadFailed: return "error downloading transaction: " + e.detail;
    case K::Cancelled: return "transaction download / verification was cancelled";
    case K::Invalid: return "transaction did not pass consensus validation: " + e.error.message;
    case K::NonStandard: return "transaction is non-standard: " + e.non_standard.message();
  }
  return {};
}

// Held through shared_ptr by the job, the handle map and the live list. id and reply are set
// before the job is spawned and only read afterwards, so they need no lock.
struct TransactionDownloads::Task {
  UnminedTxKey id;
  ReplySender reply;
  // Set when the task starts running: a task still waiting for its thread has no deadline yet.
  std::optional<platform::Clock::time_point> deadline;  // guarded by Shared::mutex
  bool finished = false;  // guarded by Shared::mutex
  bool refused = false;   // finished with a failure, answered to the caller; guarded by Shared::mutex
};

// Each job holds a shared_ptr to this, so a job ending after the queue object is gone still finds
// a valid mutex.
struct TransactionDownloads::Shared {
  platform::Mutex mutex;
  std::deque<DownloadOutcome> results GUARDED_BY(mutex);
  // Tasks without an ending yet, scanned by expire_deadlines. An entry leaves in the same locked
  // step that sets finished.
  std::vector<std::shared_ptr<Task>> live GUARDED_BY(mutex);
  // Once true, an ending still marks its task and answers its caller but is no longer queued.
  bool closed GUARDED_BY(mutex) = false;
  std::shared_ptr<ResultsNotify> notify;

  // The first ending of a task wins: its reply is answered and its outcome queued; later ones are dropped.
  void finish(const std::shared_ptr<Task>& task, DownloadOutcome outcome, std::optional<std::string> reply_error) {
    const bool verified = outcome.kind == DownloadOutcome::Kind::VerifiedTx;
    bool queued = false;
    {
      platform::MutexLock lock(mutex);
      // Test and set share one locked step, so a job that finishes just as its deadline expires
      // cannot yield two outcomes or two answers.
      if (task->finished) return;
      task->finished = true;
      task->refused = !verified;
      std::erase(live, task);
      if (!closed) {
        results.push_back(std::move(outcome));
        queued = true;
      }
    }
    // Verified outcomes come without reply_error, because their caller is answered only after
    // storage has accepted or refused the transaction. The promise is set outside the lock so that
    // a woken caller does not run into a held mutex.
    if (reply_error && task->reply) {
      try {
        task->reply->set_value(platform::err(QueueError::text(*reply_error)));
      } catch (const std::future_error&) {
      }
    }
    // Only a verified transaction needs the queue checker at once: failures wait for its next poll.
    if (queued && verified && notify) notify->notify();
  }
};

TransactionDownloads::TransactionDownloads(DownloadSettings settings, DownloadServices services)
    : settings_(std::move(settings)), services_(std::move(services)), shared_(std::make_shared<Shared>()) {
  if (!services_.clock) services_.clock = platform::system_clock();
  // The default spawner captures this, so a queue using it must stay at the same address for its
  // whole life.
  if (!services_.spawn) services_.spawn = [this](std::function<void()> job) { threads_.spawn(std::move(job)); };
  shared_->notify = services_.notify;
}

TransactionDownloads::~TransactionDownloads() {
  cancel_all_downloads();
  // The queue goes away: nothing is queued any more.
  m::set_gauge("mempool.currently.queued.transactions", {}, 0.0);
}

// Ends the remaining tasks, which tells waiting callers of the cancellation, then closes the
// queue. closed is not set back, so the object is not meant to take work afterwards.
void TransactionDownloads::cancel_all_downloads() {
  std::vector<std::shared_ptr<Task>> cancelled;
  for (auto& [_, e] : cancel_handles_) cancelled.push_back(e.task);
  cancel_handles_.clear();
  per_ip_in_flight_.clear();
  for (const auto& t : cancelled) {
    m::increment_counter("mempool.cancelled.verify.tasks.total", {});
    DownloadOutcome o;
    o.kind = DownloadOutcome::Kind::FailedTx;
    o.error = failure(TxDownloadVerifyError::Kind::Cancelled);
    o.id = t->id;
    shared_->finish(t, std::move(o), std::string("verification cancelled"));
  }
  {
    platform::MutexLock lock(shared_->mutex);
    // Closing and clearing form one locked step: an outcome queued earlier is cleared here, and a
    // job ending later queues nothing.
    shared_->closed = true;
    shared_->results.clear();
  }
  set_gauge();  // in_flight is not reset: the cancelled tasks' outcomes are never taken
}

// Only the family and the address bytes enter the key. The leading 4 or 6 keeps the families
// apart; a four-byte address fills bytes 1 to 4 and leaves the last twelve zero.
std::array<std::uint8_t, 17> TransactionDownloads::ip_key(const PeerSocketAddr& a) {
  std::array<std::uint8_t, 17> k{};
  k[0] = a.is_v6 ? 6 : 4;
  std::copy_n(a.ip.begin(), a.is_v6 ? 16 : 4, k.begin() + 1);
  return k;
}

void TransactionDownloads::release_peer_slot(const std::optional<PeerSocketAddr>& source) {
  if (!source) return;
  auto it = per_ip_in_flight_.find(ip_key(*source));
  if (it == per_ip_in_flight_.end()) return;
  // Erasing at one, instead of storing zero, keeps addresses with nothing in flight out of the
  // map.
  if (it->second <= 1) {
    per_ip_in_flight_.erase(it);
  } else {
    --it->second;
  }
}

std::size_t TransactionDownloads::ip_slots_in_use() const {
  std::size_t n = 0;
  for (const auto& [_, c] : per_ip_in_flight_) n += c;
  return n;
}

void TransactionDownloads::set_gauge() const {
  m::set_gauge("mempool.currently.queued.transactions", {}, static_cast<double>(in_flight_));
}

// Checks for a duplicate, then the total limit, then the per-address limit, and leaves the work to
// the spawned job. A refusal records no task and leaves reply unanswered, so the caller must act
// on the returned error.
platform::Status<MempoolError> TransactionDownloads::download_if_needed_and_verify(GossipedTx request,
                                                                                   std::optional<PeerSocketAddr> source,
                                                                                   ReplySender reply) {
  const UnminedTxKey id = gossiped_id(request);
  const platform::log::Span span = platform::log::info_span(
      kDownloadsTarget, "download_if_needed_and_verify",
      {platform::log::Field::empty("source"), platform::log::Field::empty("rsp_tx"), platform::log::Field::empty("txid")});
  if (span.is_enabled()) {
    span.record({{"source", source ? "Some(" + norla_network::redacted_addr(*source) + ")" : std::string("None")},
                 {"rsp_tx", reply ? "Some(Sender)" : "None"},
                 {"txid", id.display()}});
  }
  const platform::log::SpanGuard entered = span.enter();
  // A handle normally stays until its outcome is taken, so an id whose job has ended but whose
  // outcome still waits is a duplicate too.
  if (cancel_handles_.contains(id)) {
    set_gauge();
    return platform::err(MempoolError::of(MempoolError::Kind::AlreadyQueued));
  }
  // in_flight_ includes outcomes not yet taken, so this limit bounds waiting results as well as
  // running jobs.
  if (in_flight_ >= kMaxQueuedDownloads) {
    set_gauge();
    return platform::err(MempoolError::of(MempoolError::Kind::FullQueue));
  }
  if (source) {
    auto it = per_ip_in_flight_.find(ip_key(*source));
    if (it != per_ip_in_flight_.end() && it->second >= kMaxQueuedDownloadsPerIp) {
      m::increment_counter("mempool.full_queue.per_peer.total", {});
      return platform::err(MempoolError::of(MempoolError::Kind::FullQueue));
    }
  }

  auto task = std::make_shared<Task>();
  task->id = id;
  task->reply = reply;
  {
    platform::MutexLock lock(shared_->mutex);
    // Must come before the spawn: finish removes the task from live, and a quick job may end
    // before this method returns.
    shared_->live.push_back(task);
  }
  auto job = [task, shared = shared_, services = services_, settings = settings_, request, source]() {
    {
      platform::MutexLock lock(shared->mutex);
      task->deadline = services.clock->now() + kDownloadTaskDeadline;
    }
    auto run = [&]() -> platform::Result<DownloadOutcome, TxDownloadVerifyError> {
      using K = TxDownloadVerifyError::Kind;
      auto in_state = services.state->contains_transaction(task->id.mined_id());
      if (!in_state.ok()) return platform::err(failure(K::StateError, in_state.error().message()));
      if (*in_state) return platform::err(failure(K::InState));
      auto tip = services.state->tip_height();
      if (!tip.ok()) return platform::err(failure(K::StateError, tip.error().message()));
      // Policy and verification are judged for the block after the tip. The tip itself travels in
      // the outcome, so the taker can see whether the chain moved meanwhile.
      const std::uint32_t next = next_height(*tip);

      tx::UnminedTx unmined;
      std::optional<PeerSocketAddr> advertiser = source;
      if (const auto* key = std::get_if<UnminedTxKey>(&request)) {
        auto got = services.peers->transaction_by_id(*key);
        if (!got.ok()) return platform::err(failure(K::DownloadFailed, got.error().message()));
        if (!*got) return platform::err(failure(K::DownloadFailed, "no transactions returned"));
        unmined = std::move((*got)->tx);
        // For a fetched transaction the peer that served it replaces the source of the id, so a
        // misbehaviour report names the sender of the bad data.
        advertiser = (*got)->from;
        m::increment_counter("mempool.downloaded.transactions.total",
                             {{"version", version_label(*unmined.transaction)}});
      } else {
        unmined = std::get<tx::UnminedTx>(request);
        m::increment_counter("mempool.pushed.transactions.total", {{"version", version_label(*unmined.transaction)}});
      }

      if (auto refused = check_rejected_pools(*unmined.transaction, settings.reject_shielded_pools)) {
        auto e = failure(K::NonStandard);
        e.non_standard = *refused;
        return platform::err(e);
      }
      const PolicyContext ctx{*services.scripts, *services.zavi, settings.max_datacarrier_bytes,
                              settings.brelm_production};
      if (auto ns = output_standard_policy(*unmined.transaction, ctx, next)) {
        auto e = failure(K::NonStandard);
        e.non_standard = *ns;
        return platform::err(e);
      }
      // Looked up before verifying so that a failure can carry the upgrade, which
      // misbehaviour_report needs near an activation.
      const auto upgrade = services.verifier->network_upgrade_of(*unmined.transaction);
      auto verified = services.verifier->verify(unmined, next);
      if (!verified.ok()) {
        auto e = failure(K::Invalid);
        e.error = verified.error();
        e.advertiser_addr = advertiser;
        e.height = next;
        e.network_upgrade = upgrade;
        return platform::err(e);
      }
      m::increment_counter("mempool.verified.transactions.total",
                           {{"version", version_label(verified->tx.transaction())}});
      DownloadOutcome o;
      o.kind = DownloadOutcome::Kind::VerifiedTx;
      o.tx = std::move(verified->tx);
      o.spent_mempool_outpoints = std::move(verified->spent_mempool_outpoints);
      o.tip_height = *tip;
      // Passed on unanswered: the taker either answers it or hands it to another verification.
      o.reply = task->reply;
      return o;
    };
    auto result = run();
    if (result.ok()) {
      shared->finish(task, std::move(*result), std::nullopt);
      return;
    }
    DownloadOutcome o;
    o.kind = DownloadOutcome::Kind::FailedTx;
    o.error = result.error();
    o.id = task->id;
    shared->finish(task, std::move(o),
                   "failed to validate tx: " + task->id.display() + ", error: " + download_error_message(result.error()));
  };
  // The task's work runs inside the span of its queueing.
  services_.spawn(platform::log::in_current_span(std::move(job)));

  // The job may already have ended here. Its outcome then waits in results, and jobs do not touch
  // these counters.
  ++in_flight_;
  // Moving request is fine because the job captured its own copy. The duplicate check above is
  // what lets this insertion succeed.
  if (!cancel_handles_.emplace(id, Entry{task, std::move(request), source}).second)
    platform::panic("transactions are only queued once");
  if (source) ++per_ip_in_flight_[ip_key(*source)];
  set_gauge();
  m::increment_counter("mempool.queued.transactions.total", {});
  return {};
}

// Gives overdue tasks a TimedOutTx ending. The job is not stopped; finish drops whatever it
// reports later.
void TransactionDownloads::expire_deadlines() {
  const auto now = services_.clock->now();
  std::vector<std::shared_ptr<Task>> expired;
  {
    // Overdue tasks are gathered first and ended after the lock is released, because finish takes
    // the same mutex and erases from live.
    platform::MutexLock lock(shared_->mutex);
    for (const auto& t : shared_->live)
      if (t->deadline && now >= *t->deadline) expired.push_back(t);
  }
  for (const auto& t : expired) {
    DownloadOutcome o;
    o.kind = DownloadOutcome::Kind::TimedOutTx;
    o.id = t->id;
    shared_->finish(t, std::move(o), std::string("timeout waiting for verification result"));
  }
}

std::optional<DownloadOutcome> TransactionDownloads::next_outcome() {
  expire_deadlines();
  std::optional<DownloadOutcome> o;
  {
    platform::MutexLock lock(shared_->mutex);
    if (shared_->results.empty()) return std::nullopt;
    o = std::move(shared_->results.front());
    shared_->results.pop_front();
  }
  if (in_flight_ > 0) --in_flight_;
  // The job leaves id unset on verified outcomes, so the key comes from the transaction.
  const UnminedTxKey id = o->kind == DownloadOutcome::Kind::VerifiedTx ? o->tx->id() : o->id;
  // cancel_mined may already have removed the handle and released its slot; then only in_flight_
  // changes here.
  if (auto it = cancel_handles_.find(id); it != cancel_handles_.end()) {
    release_peer_slot(it->second.source);
    cancel_handles_.erase(it);
  }
  return o;
}

// Frees the handle and the peer slot at once, but leaves in_flight_ alone: next_outcome lowers it
// when it takes the task's queued outcome.
void TransactionDownloads::cancel_mined(const TxHashSet& mined_ids) {
  std::vector<UnminedTxKey> hit;
  for (const auto& [id, _] : cancel_handles_)
    if (mined_ids.contains(id.mined_id())) hit.push_back(id);
  for (const auto& id : hit) {
    auto node = cancel_handles_.extract(id);
    release_peer_slot(node.mapped().source);
    m::increment_counter("mempool.cancelled.verify.tasks.total", {});
    DownloadOutcome o;
    o.kind = DownloadOutcome::Kind::FailedTx;
    o.error = failure(TxDownloadVerifyError::Kind::Cancelled);
    o.id = id;
    shared_->finish(node.mapped().task, std::move(o), std::string("verification cancelled"));
  }
}

// Collects running requests and verified ones whose outcome still waits, with their replies, for a
// retry in another queue. Handles and counts stay as they are, so this queue should be discarded
// afterwards.
std::vector<PendingRequest> TransactionDownloads::take_pending_requests() {
  std::vector<PendingRequest> out;
  out.reserve(cancel_handles_.size());
  // Held for the whole loop so that no job can end between the check of finished and the mark.
  platform::MutexLock lock(shared_->mutex);
  for (const auto& [_, e] : cancel_handles_) {
    Task& t = *e.task;
    if (t.refused) continue;
    if (!t.finished) {
      // Its own ending, and the cancellation when this queue goes, are dropped: the retry answers.
      t.finished = true;
      std::erase(shared_->live, e.task);
    }
    out.push_back(PendingRequest{e.request, t.reply});
  }
  return out;
}

}  // namespace norlad::components::mempool
