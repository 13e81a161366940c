/*
 * Builds the node's transaction mempool and runs it behind a bounded request buffer with a single
 * worker thread. Small adapters let the mempool and its download queue ask the peer set, chain
 * state, chain tip, sync status and verifier through narrow interfaces. Two outward views, one for
 * the verifiers and one for inbound peer traffic, turn their calls into buffer requests and unpack
 * the answers. assemble_mempool wires these together and returns the task bodies for queue
 * checking, gossip and crawling, which take a stop token and report a clean end once it has fired.
 * A shared ResultsNotify links the verifiers' view and the downloads to the queue checker, whose
 * CheckQueue request collects finished work.
 */
#include "commands/start_mempool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "commands/mempool_zavi_rules.hpp"
#include "dravo_script/opcode.hpp"
#include "dravo_script/script.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "norla_consensus/checks/transparent.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norlad/components/mempool/crawler.hpp"
#include "norlad/components/mempool/downloads.hpp"
#include "norlad/components/mempool/service.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/capture_exception.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace norlad::commands {

namespace {

namespace mp = components::mempool;
namespace net = norla_network;
namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
using Answer = platform::Result<mp::MempoolResponse, mp::MempoolServiceError>;
using norla_chain::block::Height;
using norla_consensus::BoxError;

// The waits end on their channel or on the task's stop; this only bounds one turn of their loops.
constexpr std::chrono::hours kWaitTurn{24};
// How long the initial crawl trusts the syncer's last update while downloads are in flight.
constexpr std::chrono::milliseconds kIdleRecheck{50};

// The peer set's failure as the mempool's tasks see it: a stop is theirs, anything else the peer set's.
mp::TaskPeerError task_peer_error(const MempoolPeerError& e) {
  if (e.is<mempool_peer_error::Stopped>()) return mp::task_error::Stopped{};
  return mp::task_error::PeerSet{e.message()};
}

// Sleeps for `d`, or until `stop` fires.
void sleep_unless_stopped(const std::stop_token& stop, std::chrono::nanoseconds d) {
  (void)platform::channel::sleep_for(d, stop);
}

// The end of a task: a stop makes any ending a clean one.
TaskHandle::Value task_end(const std::stop_token& stop, TaskFailure error) {
  // The stop is read after the task's work has returned, so a failure that happens while the node
  // is stopping is dropped here and does not surface as a task failure.
  if (stop.stop_requested()) return std::string("()");
  return platform::err(std::move(error));
}

// ---- the peer set ----

class FrontRequests final : public MempoolPeerRequests {
 public:
  explicit FrontRequests(net::peer_set::NetworkService front) : front_(std::move(front)) {}

  // Asks for a recorded failure first because it carries a reason; a front that has failed without
  // one is reported as StoppedServing. Success means that a call may be tried, not that it will be
  // answered.
  platform::Status<MempoolPeerError> ready() override {
    if (auto f = front_.failure()) return platform::err(MempoolPeerError(mempool_peer_error::PeerSet{std::move(*f)}));
    if (front_.failed()) return platform::err(MempoolPeerError(mempool_peer_error::StoppedServing{}));
    return {};
  }

  // Sends the request at once and then blocks the calling thread until the answer, the time-out or
  // the stop, whichever comes first.
  platform::Result<net::NetworkResponse, MempoolPeerError> call(net::NetworkRequest request,
                                                                std::chrono::nanoseconds timeout,
                                                                std::stop_token stop) override {
    auto response = front_.call(std::move(request));
    // Woken by the answer or by the stop; the time-out bounds the wait.
    auto got = response.wait_for(timeout, stop);
    // An empty result means that no answer came. The stop is checked before the deadline is
    // blamed, so a stop that falls together with the time-out counts as Stopped, which
    // task_peer_error keeps apart from a peer set failure.
    if (!got) {
      if (stop.stop_requested()) return platform::err(MempoolPeerError(mempool_peer_error::Stopped{}));
      return platform::err(MempoolPeerError(mempool_peer_error::DeadlineElapsed{}));
    }
    // The peer set's own error type ends here; its text is what callers get to see.
    if (!got->ok()) return platform::err(MempoolPeerError(mempool_peer_error::PeerSet{got->error().message()}));
    return std::move(*got).value();
  }

 private:
  net::peer_set::NetworkService front_;
};

// ---- the mempool's own neighbours ----

class TipView final : public mp::ChainTipView {
 public:
  TipView(norla_state::service::chain_tip::ChainTipChange change,
          norla_state::service::chain_tip::LatestTipWatcher latest)
      : change_(std::move(change)), latest_(std::move(latest)) {}

  // Translates the state's tip action into the mempool's own type. No action gives nullopt, a
  // reset carries just the new height and hash, and an advance carries the whole block with its
  // transaction ids.
  std::optional<mp::TipUpdate> last_tip_change() override {
    auto action = change_.last_tip_change();
    if (!action) return std::nullopt;
    if (action->is_reset()) return mp::TipUpdate::reset(action->height().value, action->hash());
    // Relies on an action that is not a reset being an advance, so the pointer is used without a
    // null test. A new kind of action would need its own branch above this line.
    const auto* b = action->advance_block();
    mp::TipBlock block;
    block.hash = b->hash;
    block.height = b->height.value;
    block.previous_block_hash = b->previous_block_hash;
    // The id list is held by pointer and may be absent; the block then goes on with an empty list.
    if (b->transactions) block.transactions.assign(b->transactions->begin(), b->transactions->end());
    return mp::TipUpdate::grow(std::move(block));
  }
  std::optional<std::uint32_t> best_tip_height() const override {
    if (auto h = latest_.chain_tip_height()) return h->value;
    return std::nullopt;
  }
  std::optional<std::chrono::system_clock::time_point> best_tip_block_time() const override {
    // The state's clock value may have another resolution, so it is cast to the system clock's own
    // duration before it is returned.
    if (auto t = latest_.chain_tip_block_time())
      return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*t);
    return std::nullopt;
  }

 private:
  norla_state::service::chain_tip::ChainTipChange change_;
  norla_state::service::chain_tip::LatestTipWatcher latest_;
};

class SyncView final : public mp::SyncStatusView {
 public:
  explicit SyncView(components::sync::SyncStatus status) : status_(std::move(status)) {}
  bool is_close_to_tip() const override { return status_.is_close_to_tip(); }

 private:
  components::sync::SyncStatus status_;
};

class ScriptLibraryPolicy final : public mp::ScriptPolicy {
 public:
  // Maps the script library's template to the mempool's. A script that matches no known template
  // gives nullopt, which is a normal answer and not an error.
  std::optional<mp::LockTemplate> classify_lock_script(std::span<const std::uint8_t> script) const override {
    auto t = norla_consensus::checks::classify_lock_script(script);
    if (!t) return std::nullopt;
    using K = dravo_script::LockScriptTemplate::Kind;
    using L = mp::LockTemplate::Kind;
    // There is no default label, so a compiler that warns about unhandled enum values will point
    // here when a kind is added. Until it is handled, such a kind falls through to the nullopt
    // below.
    switch (t->kind) {
      case K::PubKeyHash: return mp::LockTemplate{L::PubKeyHash, 0};
      case K::ScriptHash: return mp::LockTemplate{L::ScriptHash, 0};
      // This is the one kind that carries a count: a template with five values gives 5, while the
      // other kinds pass 0.
      case K::MultiSig: return mp::LockTemplate{L::MultiSig, t->values.size()};
      case K::NullData: return mp::LockTemplate{L::NullData, 0};
      case K::PubKey: return mp::LockTemplate{L::PubKey, 0};
    }
    return std::nullopt;
  }
  bool is_push_only(std::span<const std::uint8_t> script) const override { return dravo_script::is_push_only(script); }
  bool inputs_pass_policy(const tx::Transaction& t, std::span<const tp::Output> spent_outputs) const override {
    return norla_consensus::checks::inputs_pass_policy(t, spent_outputs);
  }
};

// ---- the download queue's neighbours ----

class DownloadState final : public mp::DownloadStateService {
 public:
  explicit DownloadState(norla_consensus::SharedStateService state) : state_(std::move(state)) {}

  // Tells "not in the chain state" (false) from "could not ask" (an error), so a failing state
  // service is not mistaken for an unknown transaction.
  platform::Result<bool, mp::DownloadStateError> contains_transaction(const mp::TxHash& id) override {
    auto answer = ask(norla_state::request::Request::Transaction{id});
    if (!answer.ok()) return platform::err(std::move(answer).error());
    const auto* t = answer->get_if<norla_state::response::Response::Transaction>();
    if (t == nullptr) return platform::err(mp::DownloadStateError(mp::download_state_error::WrongResponse{}));
    return t->transaction.has_value();
  }
  platform::Result<std::optional<std::uint32_t>, mp::DownloadStateError> tip_height() override {
    auto answer = ask(norla_state::request::Request::Tip{});
    if (!answer.ok()) return platform::err(std::move(answer).error());
    const auto* t = answer->get_if<norla_state::response::Response::Tip>();
    if (t == nullptr) return platform::err(mp::DownloadStateError(mp::download_state_error::WrongResponse{}));
    // An empty chain is a successful answer without a height; errors are kept for a missing
    // service, a failed request or an answer of the wrong type.
    if (!t->tip) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(t->tip->height.value);
  }

 private:
  // The shared path of both queries. It blocks on the state's future with no time-out of its own,
  // so it belongs on a thread that may wait, and it turns a null service into NoService instead of
  // dereferencing it.
  platform::Result<norla_consensus::StateResponse, mp::DownloadStateError> ask(norla_consensus::StateRequest request) {
    if (!state_) return platform::err(mp::DownloadStateError(mp::download_state_error::NoService{}));
    auto r = state_->call(std::move(request)).get();
    if (!r.ok()) return platform::err(mp::DownloadStateError(mp::download_state_error::Failed{r.error().message()}));
    return std::move(r).value();
  }
  norla_consensus::SharedStateService state_;
};

class DownloadPeers final : public mp::DownloadPeerSet {
 public:
  explicit DownloadPeers(std::shared_ptr<MempoolPeerRequests> peers) : peers_(std::move(peers)) {}

  // Has three outcomes: a transaction with the address it came from, an empty optional when the
  // peers returned nothing, and an error when the request failed or the answer made no sense.
  platform::Result<std::optional<mp::DownloadedTx>, mp::DownloadPeerError> transaction_by_id(const mp::UnminedTxKey& id) override {
    if (!peers_) return platform::err(mp::DownloadPeerError(mp::download_peer_error::NoPeers{}));
    // No stop token is passed, so the wait is bounded by kMempoolPeerTimeout.
    auto answer = peers_->call(net::req::TransactionsById{{id}}, kMempoolPeerTimeout);
    if (!answer.ok()) return platform::err(mp::DownloadPeerError(mp::download_peer_error::Failed{answer.error().message()}));
    // The peer set's own answers; a malformed one fails this download only.
    auto* list = std::get_if<net::rsp::Transactions>(&*answer);
    if (list == nullptr) return platform::err(mp::DownloadPeerError(mp::download_peer_error::WrongResponse{}));
    // An empty list is a valid "not found", kept apart from the errors so that the caller can
    // treat it differently.
    if (list->items.empty()) return std::optional<mp::DownloadedTx>();
    // One id was asked for, so one item is expected; if there are more, the last one is taken.
    auto& last = list->items.back();
    if (!last.is_available())
      return platform::err(mp::DownloadPeerError(mp::download_peer_error::MissingStatus{}));
    // Alternative 0 holds the transaction and its sender. The is_available() test above has to
    // come first, because std::get throws when another alternative is active.
    auto& [unmined, from] = std::get<0>(last.value);
    return std::optional<mp::DownloadedTx>(mp::DownloadedTx{std::move(unmined), from});
  }

 private:
  std::shared_ptr<MempoolPeerRequests> peers_;
};

// Verification runs on the download task's own thread; the task's 73-second deadline ends the wait for it
// long before a 480-second limit could.
class DownloadVerifier final : public mp::MempoolTransactionVerifier {
 public:
  explicit DownloadVerifier(std::shared_ptr<norla_consensus::transaction::MempoolTransactionVerifier> verifier)
      : verifier_(std::move(verifier)) {}

  // Passes the transaction and the height on to the consensus verifier and repacks its result. The
  // name, message and debug text of an error are copied out, so the mempool needs no knowledge of
  // the consensus error types.
  platform::Result<mp::VerifiedForMempool, mp::VerificationError> verify(const tx::UnminedTx& t,
                                                                         std::uint32_t height) override {
    // A node assembled without a verifier fails each verification with an ordinary error and does
    // not crash the download task.
    if (!verifier_) return platform::err(mp::VerificationError{"Other", "no transaction verifier", {}});
    auto r = verifier_->verify(norla_consensus::transaction::MempoolRequest{t, Height(height)});
    if (!r.ok()) return platform::err(mp::VerificationError{r.error().name(), r.error().message(), r.error().debug()});
    mp::VerifiedForMempool out;
    out.tx.accepted = std::move(r->transaction);
    out.spent_mempool_outpoints = std::move(r->spent_mempool_outpoints);
    return out;
  }
  std::optional<mp::NetworkUpgrade> network_upgrade_of(const tx::Transaction& t) const override {
    return norla_consensus::checks::transaction_network_upgrade(t);
  }

 private:
  std::shared_ptr<norla_consensus::transaction::MempoolTransactionVerifier> verifier_;
};

// ---- the buffered mempool ----

// The mempool and everything its references point at; the mempool goes first.
struct MempoolParts {
  std::shared_ptr<TipView> tip;
  std::shared_ptr<SyncView> sync;
  std::shared_ptr<mp::ScriptPolicy> scripts;
  std::shared_ptr<mp::ZaviRules> zavi;
  // Declared last because members are destroyed in reverse order: the mempool goes while the four
  // objects it refers to still exist.
  std::unique_ptr<mp::Mempool> mempool;
};

// The mempool behind a request buffer: one worker thread owns it and takes requests in arrival order, each
// after a readiness step; callers wait for a free slot while `bound` requests are waiting. A request that
// waits (an output wait) is answered with a waiter that its caller waits on outside the buffer.
class BufferedMempool final : public norla_rpc::MempoolService {
 public:
  BufferedMempool(MempoolParts parts, std::size_t bound) : parts_(std::move(parts)), bound_(bound) {
    // Started in the constructor body, when the members below, the lock and the queue among them,
    // are already initialised; run() uses them from its first line.
    worker_ = std::thread([this] {
      platform::set_thread_name("mempool setup");
      run();
    });
  }
  BufferedMempool(const BufferedMempool&) = delete;
  BufferedMempool& operator=(const BufferedMempool&) = delete;
  // Closes the buffer, wakes both kinds of waiter and joins the worker. A request already being
  // served is finished first, and the waiting ones are answered with BufferClosed by run(). It
  // must not run on the worker thread, which would then join itself.
  ~BufferedMempool() override {
    {
      platform::MutexLock lock(mu_);
      closed_ = true;
    }
    has_job_.notify_all();
    has_room_.notify_all();
    worker_.join();
  }

  // Queues the request and blocks until the worker has answered it. The worker thread must not
  // call this, directly or through the mempool, because it would wait for an answer that only it
  // can give.
  Answer call(mp::MempoolRequest request) override {
    std::future<Answer> answer;
    {
      platform::NativeUniqueLock lock(mu_);
      // The request being served has already left the queue and does not count. With a bound of 2,
      // one request can run while two wait, and a fourth caller blocks here until the worker takes
      // the next one.
      has_room_.wait(lock.native(), [&]() REQUIRES(mu_) { return closed_ || jobs_.size() < bound_; });
      // Checked again after the wait, because closing also ends it. A job pushed now could stay in
      // the queue with no worker to answer it.
      if (closed_) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::BufferClosed{}));
      Job job{std::move(request), {}};
      // The future is taken before the job is moved into the queue; afterwards the promise belongs
      // to the worker.
      answer = job.answer.get_future();
      jobs_.push_back(std::move(job));
    }
    has_job_.notify_one();
    return answer.get();  // a panic of the mempool is raised again here, on the caller's thread
  }

  bool closed() const {
    platform::MutexLock lock(mu_);
    return closed_;
  }

 private:
  struct Job {
    mp::MempoolRequest request;
    std::promise<Answer> answer;
  };

  // The worker's loop: take the oldest job under the lock, then serve it without the lock, so
  // callers can go on queueing while the mempool works. It returns when the buffer is closed or
  // when a request throws.
  void run() {
    for (;;) {
      Job job;
      {
        platform::NativeUniqueLock lock(mu_);
        has_job_.wait(lock.native(), [&]() REQUIRES(mu_) { return closed_ || !jobs_.empty(); });
        // Closing wins over waiting work. The remaining jobs are answered and not served, so that
        // no caller is left blocked on its future.
        if (closed_) {
          for (auto& j : jobs_) j.answer.set_value(platform::err(mp::MempoolServiceError(mp::mempool_service_error::BufferClosed{})));
          jobs_.clear();
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // One job left the queue, so one slot is free and one waiting caller is enough to wake.
      has_room_.notify_one();
      if (std::exception_ptr failure = platform::runtime::capture_exception([&] {
            // Runs before each request and inside the same capture, so a failure in the readiness
            // step reaches the caller whose request was next.
            parts_.mempool->poll_ready();
            job.answer.set_value(parts_.mempool->call(std::move(job.request)));
          })) {
        // A broken invariant: the caller raises it, and the buffer serves no more requests.
        job.answer.set_exception(failure);
        {
          platform::MutexLock lock(mu_);
          // Set under the same lock that call() holds when it pushes, so no job can slip in after
          // the queue has been emptied below.
          closed_ = true;
          for (auto& j : jobs_) j.answer.set_value(platform::err(mp::MempoolServiceError(mp::mempool_service_error::BufferClosed{})));
          jobs_.clear();
        }
        // Callers blocked for room have no job in the queue and so were not answered above. Waking
        // them all lets them see closed_ and return BufferClosed.
        has_room_.notify_all();
        return;
      }
    }
  }

  MempoolParts parts_;
  std::size_t bound_;
  mutable platform::Mutex mu_;
  std::condition_variable has_job_, has_room_;
  std::deque<Job> jobs_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::thread worker_;
};

// ---- the outward views ----

// The verifiers' view. It holds the mempool weakly: the mempool's download queue holds the transaction
// verifier, which holds this view.
class VerifierMempool final : public norla_consensus::MempoolService {
 public:
  VerifierMempool(std::weak_ptr<BufferedMempool> mempool, std::shared_ptr<mp::ResultsNotify> notify)
      : mempool_(std::move(mempool)), notify_(std::move(notify)) {}

  // Asks the mempool for an output and returns a future. The buffer answers quickly with a waiter,
  // so the long wait for the output does not occupy the mempool's worker. A closed mempool or a
  // failed request becomes an error in a future that is already complete.
  std::future<platform::Result<tp::Output, BoxError>> unspent_output(tp::OutPoint outpoint) override {
    using R = platform::Result<tp::Output, BoxError>;
    // The strong reference lives for this call alone. The waiter thread below does not capture it,
    // so a pending output wait does not keep the mempool alive.
    auto m = mempool_.lock();
    if (!m) return norla_consensus::ready_future<R>(platform::err(BoxError::text(std::string(kMempoolClosedError))));
    auto answer = m->call(mp::request::WaitForOutput{outpoint});
    if (!answer.ok()) return norla_consensus::ready_future<R>(platform::err(BoxError::text(answer.error().message())));
    auto* waiting = std::get_if<mp::response::UnspentOutput>(&*answer);
    if (waiting == nullptr) platform::panic("internal error: entered unreachable code: UnspentOutput always responds with UnspentOutput");
    auto waiter = std::make_shared<mp::OutputWaiter>(std::move(waiting->waiter));
    const auto convert = [](platform::Result<tp::Output, mp::OutputChannelClosed> got) -> R {
      if (!got.ok()) return platform::err(BoxError::text(got.error().message()));
      return std::move(got).value();
    };
    // When the output is already there, the answer is returned without starting a thread.
    if (auto now = waiter->try_take()) return norla_consensus::ready_future<R>(convert(std::move(*now)));
    // The verifier gives up after its own mempool time-out; the waiter is kept no longer than that. The
    // waiters share their group with this view, so the view going does not wait for them; the last of them
    // is adopted and joined once it returns.
    auto promise = std::make_shared<std::promise<R>>();
    auto later = promise->get_future();
    waiters_->spawn([waiter, convert, promise, group = waiters_] {
      (void)group;  // held only to share the group's lifetime
      // Lasts one second longer than the verifier's own limit, so the verifier's time-out is the
      // first to expire and this one just cleans up the thread.
      auto got = waiter->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
          norla_consensus::transaction::kMempoolTimeout + std::chrono::seconds(1)));
      // The promise is fulfilled on the time-out as well, with ElapsedError; otherwise the
      // verifier's future would end with a broken promise.
      promise->set_value(got ? convert(std::move(*got)) : R(platform::err(BoxError::from(norla_consensus::ElapsedError{}))));
    });
    return later;
  }

  // Wakes the queue checker, whose check collects the results. Calling the mempool from here could make
  // the verifier's own polling thread the mempool's last owner, and the verifier would wait for itself.
  void poll_verified_transactions() override { notify_->notify(); }

  // Fetches from the mempool the verified transactions among the given hashes, for a block built
  // on previous_block. The future is complete on return, since the call itself blocks until the
  // worker has answered.
  std::future<platform::Result<norla_consensus::VerifiedTransactionMap, BoxError>> verified_transactions_for_block(
      std::vector<tx::Hash> hashes, norla_chain::block::Hash previous_block) override {
    using R = platform::Result<norla_consensus::VerifiedTransactionMap, BoxError>;
    auto m = mempool_.lock();
    if (!m) return norla_consensus::ready_future<R>(platform::err(BoxError::text(std::string(kMempoolClosedError))));
    auto answer = m->call(mp::request::VerifiedTransactionsForBlock{std::move(hashes), previous_block});
    if (!answer.ok()) return norla_consensus::ready_future<R>(platform::err(BoxError::text(answer.error().message())));
    auto* found = std::get_if<mp::response::VerifiedTransactionsForBlock>(&*answer);
    if (found == nullptr) platform::panic("internal error: entered unreachable code: the mempool answers VerifiedTransactionsForBlock with VerifiedTransactionsForBlock");
    norla_consensus::VerifiedTransactionMap snapshot;
    for (auto& [id, v] : found->txs) {
      norla_consensus::block::mempool_reuse::MempoolVerifiedEntry entry;
      // Moved out of the answer and shared as const, so users of the map can hold the transaction
      // without copying or changing it.
      entry.tx = std::make_shared<const tx::AcceptedMempoolTx>(std::move(v.accepted));
      if (v.height) entry.tip_height = Height(*v.height);
      snapshot.emplace(id, std::move(entry));
    }
    return norla_consensus::ready_future<R>(std::move(snapshot));
  }

 private:
  std::weak_ptr<BufferedMempool> mempool_;
  std::shared_ptr<mp::ResultsNotify> notify_;
  std::shared_ptr<platform::runtime::ThreadGroup> waiters_ = std::make_shared<platform::runtime::ThreadGroup>();
};

// Serves inbound peer requests from the buffered mempool. It owns the buffer jointly with the
// tasks, so no lock step is needed as in the verifiers' view, and it passes errors on as plain
// text. An answer of the wrong type is a broken invariant and panics.
class InboundView final : public components::inbound::InboundMempool {
 public:
  explicit InboundView(std::shared_ptr<BufferedMempool> mempool) : mempool_(std::move(mempool)) {}

  platform::Result<std::vector<net::UnminedTx>, components::inbound::ServiceError> transactions_by_id(
      const std::vector<net::UnminedId>& ids) override {
    auto answer = mempool_->call(mp::request::TransactionsByUnminedId{mp::UnminedTxKeySet(ids.begin(), ids.end())});
    if (!answer.ok()) return platform::err(answer.error().message());
    auto* list = std::get_if<mp::response::TransactionList>(&*answer);
    if (list == nullptr)
      platform::panic(
          "internal error: entered unreachable code: Mempool component should always respond to a `TransactionsById` "
          "request with a `Transactions` response");
    return std::move(list->txs);
  }
  platform::Result<components::inbound::UnminedIdSet, components::inbound::ServiceError> transaction_ids() override {
    auto answer = mempool_->call(mp::request::TransactionIds{});
    if (!answer.ok()) return platform::err(answer.error().message());
    auto* ids = std::get_if<mp::response::TransactionIds>(&*answer);
    if (ids == nullptr)
      platform::panic(
          "internal error: entered unreachable code: Mempool component should always respond to a `TransactionIds` "
          "request with a `TransactionIds` response");
    return std::move(ids->ids);
  }
  // Both queue methods end in the same request; without an advertiser, the mempool is told of no
  // peer for these items.
  platform::Status<components::inbound::ServiceError> queue(std::vector<components::inbound::GossipItem> items) override {
    return queue_items(std::move(items), std::nullopt);
  }
  platform::Status<components::inbound::ServiceError> queue_from_peer(std::vector<components::inbound::GossipItem> items,
                                                                      net::PeerSocketAddr advertiser) override {
    return queue_items(std::move(items), advertiser);
  }

 private:
  platform::Status<components::inbound::ServiceError> queue_items(std::vector<components::inbound::GossipItem> items,
                                                                  std::optional<net::PeerSocketAddr> advertiser) {
    std::vector<mp::GossipedTx> txs;
    txs.reserve(items.size());
    // Whatever form an item has, an id or a full transaction, its content is moved into the
    // matching GossipedTx, in the order received.
    for (auto& item : items)
      std::visit([&](auto&& v) { txs.emplace_back(std::forward<decltype(v)>(v)); }, std::move(item));
    auto answer = mempool_->call(mp::request::QueueFromPeer{std::move(txs), advertiser});
    // Reports a failure of the request as a whole. Results for single items inside the answer are
    // not passed back to the caller.
    if (!answer.ok()) return platform::err(answer.error().message());
    return {};
  }
  std::shared_ptr<BufferedMempool> mempool_;
};

// ---- the tasks' neighbours ----

// The gossip task's own feed of the change broadcast, so that a stop can close it without closing the
// broadcast that the other subscribers follow.
class GossipFeed {
 public:
  // Does nothing once the feed is closed, because the mempool may go on reporting changes after
  // the gossip task has been stopped.
  void send(const mp::MempoolChange& change) {
    platform::MutexLock lock(mu_);
    if (sender_) sender_->send(change);
  }
  // Needs an open feed, as it uses the sender without testing it. assemble_mempool subscribes
  // straight after creating the feed, before a stop could close it.
  mp::ChangeReceiver subscribe() {
    platform::MutexLock lock(mu_);
    return sender_->subscribe();
  }
  // Taking the lock keeps the sender from being destroyed in the middle of a send on the mempool's
  // worker thread.
  void close() {
    platform::MutexLock lock(mu_);
    sender_.reset();
  }

 private:
  platform::Mutex mu_;
  // Built in place, so the feed is open from the start; an empty optional is the closed state.
  std::optional<mp::ChangeSender> sender_ GUARDED_BY(mu_){std::in_place};
};

class Advertiser final : public mp::TransactionAdvertiser {
 public:
  Advertiser(std::shared_ptr<MempoolPeerRequests> peers, std::stop_token stop)
      : peers_(std::move(peers)), stop_(std::move(stop)) {}
  platform::Status<mp::TaskPeerError> ready() override {
    if (stop_.stop_requested()) return platform::err(mp::TaskPeerError(mp::task_error::Stopped{}));
    // Without a peer set the task is told to go on and advertise() does nothing, so the gossip
    // task can still run and drain its feed.
    if (!peers_) return {};
    if (auto r = peers_->ready(); !r.ok()) return platform::err(task_peer_error(r.error()));
    return {};
  }
  // Advertising is best effort: the result is dropped, and a lost or late advertisement is not
  // repeated here. The stop token cuts the wait short, so the task need not sit out the time-out
  // when the node stops.
  void advertise(const mp::UnminedTxKeySet& ids, std::chrono::milliseconds timeout) override {
    if (!peers_) return;
    (void)peers_->call(net::req::AdvertiseTransactionIds{std::vector<net::UnminedId>(ids.begin(), ids.end()), std::nullopt},
                       timeout, stop_);
  }

 private:
  std::shared_ptr<MempoolPeerRequests> peers_;
  std::stop_token stop_;
};

// Gives the crawler its view of the peers. A missing peer set passes ready() but fails the id
// request with NoPeers, so the crawler learns of it when it actually asks.
class CrawlPeers final : public mp::CrawlPeerSet {
 public:
  CrawlPeers(std::shared_ptr<MempoolPeerRequests> peers, std::stop_token stop)
      : peers_(std::move(peers)), stop_(std::move(stop)) {}
  platform::Status<mp::TaskPeerError> ready() override {
    if (stop_.stop_requested()) return platform::err(mp::TaskPeerError(mp::task_error::Stopped{}));
    if (!peers_) return {};
    if (auto r = peers_->ready(); !r.ok()) return platform::err(task_peer_error(r.error()));
    return {};
  }
  platform::Result<std::vector<mp::UnminedTxKey>, mp::TaskPeerError> mempool_transaction_ids() override {
    if (!peers_) return platform::err(mp::TaskPeerError(mp::task_error::NoPeers{}));
    auto answer = peers_->call(net::req::MempoolTransactionIds{}, mp::kCrawlPeerTimeout, stop_);
    if (!answer.ok()) return platform::err(task_peer_error(answer.error()));
    auto* ids = std::get_if<net::rsp::TransactionIds>(&*answer);
    // Answered on a request thread: the crawler task takes a wrong answer as its broken invariant.
    if (ids == nullptr) return platform::err(mp::TaskPeerError(mp::task_error::NotTransactionIds{}));
    return std::move(ids->ids);
  }

 private:
  std::shared_ptr<MempoolPeerRequests> peers_;
  std::stop_token stop_;
};

class CrawlQueue final : public mp::CrawlMempool {
 public:
  CrawlQueue(std::shared_ptr<BufferedMempool> mempool, std::stop_token stop)
      : mempool_(std::move(mempool)), stop_(std::move(stop)) {}
  // Checked before queueing, so that a stopped task or a closed buffer ends the crawler without
  // another request.
  platform::Status<mp::TaskMempoolError> ready() override {
    if (stop_.stop_requested()) return platform::err(mp::TaskMempoolError(mp::task_error::Stopped{}));
    if (mempool_->closed())
      return platform::err(mp::TaskMempoolError(mp::task_error::Mempool{mp::MempoolServiceError(
          norla_rpc::node::mempool::mempool_service_error::BufferClosed{})}));
    return {};
  }
  platform::Status<mp::TaskMempoolError> queue_with_replies(std::vector<mp::GossipedTx> txs) override {
    // This call takes no stop token; it returns once the worker has answered or the buffer has
    // closed.
    auto answer = mempool_->call(mp::request::QueueWithReplies{std::move(txs)});
    if (!answer.ok()) return platform::err(mp::TaskMempoolError(mp::task_error::Mempool{answer.error()}));
    // The kind of answer is checked, but the replies it carries for single transactions are
    // dropped.
    if (!std::holds_alternative<mp::response::QueueResults>(*answer))
      platform::panic("internal error: entered unreachable code: Mempool did not respond with queue results to mempool crawler");
    return {};
  }

 private:
  std::shared_ptr<BufferedMempool> mempool_;
  std::stop_token stop_;
};

class CrawlSync final : public mp::CrawlSyncStatus {
 public:
  CrawlSync(components::sync::SyncStatus status, norla_state::service::chain_tip::ChainTipChange change,
            std::stop_token stop, std::function<void()> on_busy_syncer)
      : status_(std::move(status)), change_(std::move(change)), stop_(std::move(stop)),
        on_busy_syncer_(std::move(on_busy_syncer)) {}

  // Blocks until crawling may begin. Without a debug height that means being close to the tip.
  // With a debug height of 100, tips reported at 98 and then 100 also enable the crawl at 100,
  // however far away the network tip is.
  platform::Status<mp::TaskWaitError> wait_until_crawl_enabled(std::optional<std::uint32_t> debug_height) override {
    if (!debug_height) return wait_close_to_tip(stop_);
    // Either wait may decide: the close-to-tip wait here, the debug-height wait beside it; the first to end
    // stops the other, and the task's stop ends both.
    std::stop_source race;
    // Links the task's stop to the race. If the stop has already fired, the callback runs right
    // here, and both waits end at once. It is declared after race, so it is unregistered before
    // race is destroyed.
    const std::stop_callback forward(stop_, [&race] { race.request_stop(); });
    // Written by the height thread and read after its join, which is why it needs no lock.
    std::optional<platform::Status<mp::TaskWaitError>> by_height;
    std::thread height_wait([&, token = race.get_token()] {
      by_height = wait_height(*debug_height, token);
      race.request_stop();
    });
    auto close = wait_close_to_tip(race.get_token());
    // Has to come before the join: if the close-to-tip wait ended first, the height wait is still
    // blocked and would keep this thread waiting.
    race.request_stop();
    height_wait.join();
    // The task's own stop comes first. Without this check, a stop could look like the race ending
    // one of the waits.
    if (stop_.stop_requested()) return platform::err(mp::TaskWaitError(mp::task_error::Stopped{}));
    // Only a close-to-tip wait that the race stopped leaves the answer to the height wait.
    if (close.ok() || !close.error().is<mp::task_error::Stopped>()) return close;
    if (by_height) return *by_height;
    return close;
  }

  // Waits for two conditions to hold together: close to the tip, and no sync work in flight. The
  // inner loop waits for idleness, and the outer loop starts again if the node has fallen behind
  // in the meantime.
  platform::Status<mp::TaskWaitError> wait_until_close_to_tip_and_idle() override {
    for (;;) {
      if (auto close = wait_close_to_tip(stop_); !close.ok()) return close;
      auto diagnostics = status_.diagnostics_receiver();
      for (;;) {
        if (stop_.stop_requested()) return platform::err(mp::TaskWaitError(mp::task_error::Stopped{}));
        // Tested before the first wait, so a syncer that is already idle is noticed without a
        // delay.
        if (diagnostics.borrow_and_update().is_idle_at_tip()) break;
        // Runs once per turn of this loop, so while the syncer stays busy it can be called about
        // every 50 milliseconds, and more often when updates arrive.
        if (on_busy_syncer_) on_busy_syncer_();
        // Woken by the syncer's next update or the stop; the recheck also bounds it, since a download in
        // the in-flight table can finish without an update.
        auto changed = diagnostics.changed_for(kIdleRecheck, stop_);
        // An empty result means that the recheck time passed or the stop fired, and the top of the
        // loop tells them apart. An error means that the status channel has closed and no update
        // can follow.
        if (changed && !changed->ok())
          return platform::err(mp::TaskWaitError(mp::task_error::Closed{components::sync::SYNC_STATUS_CLOSED}));
      }
      // Closeness was established before the idle wait, which may have lasted long, so it is
      // confirmed again here.
      if (status_.is_close_to_tip()) return {};
    }
  }

 private:
  // Close to the tip, or the stop or the closed channel.
  platform::Status<mp::TaskWaitError> wait_close_to_tip(const std::stop_token& stop) {
    for (;;) {
      if (stop.stop_requested()) return platform::err(mp::TaskWaitError(mp::task_error::Stopped{}));
      // An empty result is the end of one wait turn or the stop; the loop then checks the stop and
      // waits again. A closed channel is returned as an error, since waiting on it would not end.
      if (auto close = status_.wait_until_close_to_tip_for(kWaitTurn, stop)) {
        if (!close->ok()) return platform::err(mp::TaskWaitError(mp::task_error::Closed{close->error().message()}));
        return {};
      }
    }
  }
  // A reported tip at or above `height`, or the closed channel; none on the stop.
  std::optional<platform::Status<mp::TaskWaitError>> wait_height(std::uint32_t height, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      auto changed = change_.wait_for_tip_change_for(kWaitTurn, stop);
      if (!changed) continue;
      if (!changed->ok())
        return platform::Status<mp::TaskWaitError>(
            platform::err(mp::TaskWaitError(mp::task_error::Closed{std::string(changed->error().message())})));
      // The height comes from the reported change, whether it is a reset or an advance, so a jump
      // past the target counts as reaching it.
      if ((*changed)->height().value >= height) return platform::Status<mp::TaskWaitError>{};
    }
    return std::nullopt;
  }

  components::sync::SyncStatus status_;
  norla_state::service::chain_tip::ChainTipChange change_;
  std::stop_token stop_;
  std::function<void()> on_busy_syncer_;
};

}  // namespace

std::shared_ptr<MempoolPeerRequests> peer_set_requests(norla_network::peer_set::NetworkService peer_set) {
  return std::make_shared<FrontRequests>(std::move(peer_set));
}

std::shared_ptr<components::mempool::ScriptPolicy> node_script_policy() {
  return std::make_shared<ScriptLibraryPolicy>();
}

std::shared_ptr<components::mempool::ZaviRules> node_zavi_rules(
    const norla_chain::parameters::Network& network, std::shared_ptr<const norla_state::zavi::ZaviStateCache> states,
    std::optional<norla_state::service::chain_tip::LatestTipWatcher> latest_tip) {
  // Networks other than production get the rule set that needs no state, and the two handles
  // passed in go unused.
  if (!network.is_production()) return std::make_shared<components::mempool::NoZaviRules>();
  return std::make_shared<StateZaviRules>(std::move(states), std::move(latest_tip));
}

// Copies what the mempool needs from the network parameters: whether it is configured, the magic
// bytes and one entry per activation with its height, upgrade and target spacing. The mempool then
// needs no reference to the network object.
components::mempool::NetworkView mempool_network_view(const norla_chain::parameters::Network& network) {
  components::mempool::NetworkView view;
  view.configured = network.is_configured();
  const auto magic = network.magic();
  for (std::size_t i = 0; i < magic.size(); ++i) view.magic[i] = static_cast<char>(magic[i]);
  for (const auto& [height, upgrade] : network.activation_map()) {
    const auto spacing = norla_chain::parameters::target_spacing(upgrade).count();
    // The spacing is raised to at least 1 before the cast to unsigned: 75 stays 75, while 0 or a
    // negative value becomes 1 and cannot wrap around to a huge number.
    view.activations.push_back(
        {static_cast<std::uint32_t>(height), upgrade, static_cast<std::uint32_t>(std::max<std::int64_t>(spacing, 1))});
  }
  return view;
}

// Order matters here: the feed is subscribed and the neighbours are built before the mempool, and
// the mempool is complete before the buffer's worker starts to use it. The tasks are returned as
// functions and not started, so the caller decides when they run.
MempoolAssembly assemble_mempool(MempoolAssemblyInputs in) {
  // These three are dereferenced below without further tests, so a missing one stops the assembly
  // here with a clear message.
  if (!in.sync_status || !in.latest_chain_tip || !in.chain_tip_change)
    platform::panic("the mempool needs the sync status and both chain tip handles");
  auto notify = std::make_shared<mp::ResultsNotify>();
  auto scripts = node_script_policy();
  auto zavi = node_zavi_rules(in.network, in.zavi_states, in.latest_chain_tip);

  mp::DownloadServices services;
  // State, peers and verifier may be null; their adapters turn that into an error on the download
  // that needs them.
  services.state = std::make_shared<DownloadState>(in.state);
  services.peers = std::make_shared<DownloadPeers>(in.peers);
  services.verifier = std::make_shared<DownloadVerifier>(in.verifier);
  services.scripts = scripts;
  services.zavi = zavi;
  services.notify = notify;

  mp::ChangeSender changes;
  auto feed = std::make_shared<GossipFeed>();
  // Subscribed before the mempool exists, so the gossip task's receiver is already in place for
  // the first change, even if the task is started later.
  auto gossip_receiver = std::make_shared<mp::ChangeReceiver>(feed->subscribe());

  MempoolParts parts;
  parts.tip = std::make_shared<TipView>(*in.chain_tip_change, *in.latest_chain_tip);
  parts.sync = std::make_shared<SyncView>(*in.sync_status);
  parts.scripts = scripts;
  parts.zavi = zavi;
  // The first four neighbours are references to objects on the heap. Moving parts into the buffer
  // moves the pointers and not the objects, so the references stay valid.
  mp::MempoolNeighbours neighbours{
      *parts.tip,
      *parts.sync,
      *parts.scripts,
      *parts.zavi,
      [services](const mp::DownloadSettings& s) -> std::unique_ptr<mp::DownloadQueue> {
        // The factory holds its own copy of the service handles, so a queue built later reaches
        // the same state, peers, verifier and notifier.
        return std::make_unique<mp::TransactionDownloads>(s, services);
      },
      [changes, feed](const mp::MempoolChange& c) mutable {
        // Runs on the thread that calls into the mempool. The general broadcast is served first,
        // then the gossip task's feed, which may already be closed.
        changes.send(c);
        feed->send(c);
      },
      [sender = in.misbehavior](mp::MisbehaviourReport r) mutable {
        // With no misbehaviour channel the report is dropped and false tells the mempool that it
        // was not sent.
        if (!sender) return false;
        return sender->try_send(net::peer_set::MisbehaviorReport{r.addr, r.score, std::move(r.reason)});
      },
      {}};
  parts.mempool = std::make_unique<mp::Mempool>(in.config, mempool_network_view(in.network), std::move(neighbours));
  // From here on the worker thread owns the mempool, and it is reached through call() alone.
  auto mempool = std::make_shared<BufferedMempool>(std::move(parts), kMempoolBufferBound);

  MempoolAssembly out{mempool, std::make_shared<VerifierMempool>(mempool, notify), std::make_shared<InboundView>(mempool),
                      changes, {}, {}, {}};

  out.queue_checker = [mempool, notify](std::stop_token stop) -> TaskHandle::Value {
    // The checker sleeps on the notifier, which knows nothing of stop tokens. Notifying it on a
    // stop wakes the task, and the check then reports Stopped.
    std::stop_callback wake(stop, [notify] { notify->notify(); });
    const auto check = [&]() -> platform::Status<mp::TaskMempoolError> {
      if (stop.stop_requested()) return platform::err(mp::TaskMempoolError(mp::task_error::Stopped{}));
      auto answer = mempool->call(mp::request::CheckQueue{});
      if (!answer.ok()) return platform::err(mp::TaskMempoolError(mp::task_error::Mempool{answer.error()}));
      if (!std::holds_alternative<mp::response::CheckedQueue>(*answer))
        platform::panic("internal error: entered unreachable code: mempool did not respond with checked queue to mempool queue checker");
      return {};
    };
    return task_end(stop, task_failure::QueueChecker{mp::queue_checker_task(*notify, check)});
  };

  out.transaction_gossip = [feed, gossip_receiver, peers = in.peers](std::stop_token stop) -> TaskHandle::Value {
    // A stop closes the feed, which is what wakes a gossip task waiting for the next change. Other
    // subscribers use the separate broadcast and notice nothing.
    std::stop_callback close(stop, [feed] { feed->close(); });
    Advertiser advertiser(peers, stop);
    // Moves the receiver out of its shared holder, so this function is good for one run; a second
    // run would start with a moved-from receiver.
    auto error = mp::transaction_gossip_task(std::move(*gossip_receiver), advertiser,
                                             [&](std::chrono::milliseconds d) { sleep_unless_stopped(stop, d); });
    return task_end(stop, task_failure::TransactionGossip{std::move(error)});
  };

  // Captures copies of the fields it needs, because the inputs are gone by the time the task runs.
  out.crawler = [mempool, peers = in.peers, sync = *in.sync_status, change = *in.chain_tip_change,
                 debug_height = in.config.debug_enable_at_height,
                 hook = in.initial_crawl_hook, on_busy = in.on_crawl_waits_for_syncer](std::stop_token stop) -> TaskHandle::Value {
    // The crawler's adapters are built inside the run because they carry this run's stop token.
    mp::Crawler crawler;
    crawler.debug_enable_at_height = debug_height;
    crawler.peers = std::make_shared<CrawlPeers>(peers, stop);
    crawler.sync = std::make_shared<CrawlSync>(sync, change, stop, on_busy);
    crawler.mempool = std::make_shared<CrawlQueue>(mempool, stop);
    crawler.initial_crawl_hook = hook;
    // The stop also cuts the pause between crawls short, so the task does not sleep out the full
    // interval when the node stops.
    crawler.sleep = [stop](std::chrono::milliseconds d) { sleep_unless_stopped(stop, d); };
    return task_end(stop, task_failure::MempoolCrawler{mp::mempool_crawler_task(std::move(crawler))});
  };
  return out;
}

}  // namespace norlad::commands
