#pragma once
// The raw-transaction retry queue. Every transaction that `sendrawtransaction` decodes is also sent on a
// small broadcast ring; one background task keeps the most recent of them and offers them to the mempool
// again, at most once per target block spacing and only when the tip height changed, until the mempool or
// the chain holds them or they have waited about five block intervals.
//
// Execution model: `run_retry_queue` is a blocking task body (one runtime thread). It owns the queue and
// the receiving end; senders are cheap copyable handles used from any thread. The task calls its services
// strictly one after another; every service error or unexpected answer is ignored.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_rpc/node/mempool_requests.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/read.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace norla_rpc::queue {

inline constexpr const char* kLogTarget = "norla_rpc::queue";

// Capacity requested for the channel, and the most entries the queue keeps.
inline constexpr std::size_t RETRY_QUEUE_CAPACITY = 20;
// An entry expires after this many target spacings, plus the grace.
inline constexpr std::int64_t EXPIRY_SPACINGS = 5;
inline constexpr std::chrono::seconds EXPIRY_GRACE{5};
// The height whose spacing is used while the node has no chain tip.
inline constexpr std::uint32_t FALLBACK_TIP_HEIGHT = 1;

inline constexpr const char* kNegativeSpacingPanic = "should never be less than zero";
inline constexpr const char* kExpiryOverflowPanic = "this is low numbers, should always be inside bounds";

using UnminedTx = norla_chain::transaction::UnminedTx;
using UnminedId = norla_chain::transaction::MempoolTxId;
using UnminedIdSet = norla_rpc::node::mempool::UnminedTxKeySet;
using SharedTransaction = norla_chain::transaction::SharedTransaction;
using Clock = platform::Clock;

// ---- the channel ----

namespace detail {
struct Ring;
}

struct SendError {
  UnminedTx value;  // handed back: nothing received it
  static constexpr const char* kMessage = "channel closed";
  std::string message() const { return kMessage; }
};

// Sending end of the queue's broadcast ring. Copies share the ring; a send never blocks and overwrites the
// oldest unread value when the ring is full. A default-constructed sender has no ring: every send fails.
class TxSender {
 public:
  TxSender() = default;
  TxSender(const TxSender& other);
  TxSender(TxSender&& other) noexcept;
  TxSender& operator=(const TxSender& other);
  TxSender& operator=(TxSender&& other) noexcept;
  ~TxSender();

  // Fails only when the receiving end is gone (the value is handed back in the error).
  [[nodiscard]] platform::Status<SendError> send(UnminedTx tx) const;
  bool is_connected() const;  // the receiving end still exists

 private:
  friend std::pair<TxSender, class TxReceiver> tx_channel(std::size_t requested_capacity);
  explicit TxSender(std::shared_ptr<detail::Ring> ring);
  void release() noexcept;
  std::shared_ptr<detail::Ring> ring_;
};

// The outcome of a read that never waits.
struct TryRecv {
  enum class Kind : std::uint8_t { Value, Empty, Lagged, Closed };
  Kind kind = Kind::Empty;
  std::optional<UnminedTx> value;  // Value
  std::uint64_t missed = 0;        // Lagged: values overwritten since the previous read
};

// Receiving end; move-only. Dropping it makes every later send fail.
class TxReceiver {
 public:
  TxReceiver(TxReceiver&& other) noexcept = default;
  TxReceiver& operator=(TxReceiver&& other) noexcept;
  TxReceiver(const TxReceiver&) = delete;
  TxReceiver& operator=(const TxReceiver&) = delete;
  ~TxReceiver();

  // A value; empty; lagged by n (the next read yields the oldest value still held); or closed once every
  // sender is gone and nothing is left.
  TryRecv try_recv();
  std::size_t capacity() const;

 private:
  friend std::pair<TxSender, TxReceiver> tx_channel(std::size_t requested_capacity);
  explicit TxReceiver(std::shared_ptr<detail::Ring> ring) : ring_(std::move(ring)) {}
  void release() noexcept;
  std::shared_ptr<detail::Ring> ring_;
};

// A ring holding the most recent `requested_capacity` values rounded up to a power of two (20 -> 32).
std::pair<TxSender, TxReceiver> tx_channel(std::size_t requested_capacity);

// ---- the queue ----

struct QueueEntry {
  SharedTransaction transaction;
  Clock::time_point inserted_at;  // when the task took it from the channel (or refreshed it)
};

// Insertion-ordered map from id to entry, at most RETRY_QUEUE_CAPACITY entries. A new key goes to the end;
// re-inserting a key refreshes its value in place; removing a key moves the last entry into its place;
// removing the oldest shifts the rest down.
class RetryQueue {
 public:
  explicit RetryQueue(std::shared_ptr<const platform::Clock> clock = platform::system_clock());

  void insert(const UnminedTx& tx);
  void remove(const UnminedId& id);
  void remove_oldest();
  std::vector<std::pair<UnminedId, QueueEntry>> snapshot() const { return entries_; }
  // Removes every entry whose inserted_at + (5 x whole seconds of `spacing` + 5 s) lies strictly before now.
  void expire_entries(std::chrono::seconds spacing);
  void remove_found(const UnminedIdSet& ids);
  UnminedIdSet queued_ids() const;
  std::vector<SharedTransaction> queued_transactions() const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<UnminedId> ids_in_order() const;

 private:
  Clock::time_point now() const { return clock_->now(); }
  std::shared_ptr<const platform::Clock> clock_;
  std::vector<std::pair<UnminedId, QueueEntry>> entries_;
};

// ---- the task ----

using MempoolRequest = norla_rpc::node::mempool::MempoolRequest;
using MempoolResponse = norla_rpc::node::mempool::MempoolResponse;
using MempoolServiceError = norla_rpc::node::mempool::MempoolServiceError;
using ReadRequest = norla_state::request::ReadRequest;
using ReadResponse = norla_state::response::ReadResponse;

// The task's neighbours, as calls, so the node can hand in its handles and tests their fakes.
struct RetryQueueServices {
  // One mempool request and its answer (or the service's error).
  std::function<platform::Result<MempoolResponse, MempoolServiceError>(MempoolRequest)> mempool;
  // One read-only state request.
  std::function<norla_state::service::read::ReadResult<ReadResponse>(ReadRequest)> read_state;
  // The best chain tip height, none before the first tip.
  std::function<std::optional<std::uint32_t>()> best_tip_height;
  norla_chain::parameters::Network network;
  // Waits for the duration; false when the task must stop (the node shuts down). Empty: a plain sleep.
  std::function<bool(std::chrono::seconds)> sleep;
};

// A sleep that ends early, answering false, once the stop token is triggered.
std::function<bool(std::chrono::seconds)> stoppable_sleep(std::stop_token stop);

class RetryQueueRunner {
 public:
  explicit RetryQueueRunner(TxReceiver receiver, std::shared_ptr<const platform::Clock> clock = platform::system_clock());

  enum class Drain : std::uint8_t { Open, Closed };
  // Reads the channel without waiting until it is empty (Open) or closed (Closed), inserting every value.
  Drain drain();
  // One pass at tip height `h` with `spacing`: nothing when `h` is the height of the last pass or the queue
  // is empty; otherwise expiry, the mempool and chain lookups and the resubmissions. True when it ran.
  bool pass(std::uint32_t h, std::chrono::seconds spacing, const RetryQueueServices& services);

  RetryQueue& queue() { return queue_; }
  const RetryQueue& queue() const { return queue_; }
  std::uint32_t last_tip_height() const { return last_tip_height_; }
  std::uint64_t skipped_total() const { return skipped_total_; }  // values lost to a full ring

 private:
  RetryQueue queue_;
  TxReceiver receiver_;
  std::uint32_t last_tip_height_ = 0;
  std::uint64_t skipped_total_ = 0;
};

// The runner with an empty queue and last tip height 0, and the sending end of its channel.
std::pair<RetryQueueRunner, TxSender> start_retry_queue(
    std::shared_ptr<const platform::Clock> clock = platform::system_clock());

enum class RetryQueueEnd : std::uint8_t { Closed, Stopped };

// The task body: sleep one spacing, drain, pass; repeated until the channel closes (or the sleep reports a
// stop). A negative spacing is a broken invariant (panic).
RetryQueueEnd run_retry_queue(RetryQueueRunner runner, RetryQueueServices services);
// The same loop on a runner the caller keeps (tests step it with a fake sleep).
RetryQueueEnd run_retry_queue_on(RetryQueueRunner& runner, const RetryQueueServices& services);

// A runtime task body: the loop, with a sleep that ends on the task's stop token unless one is given.
std::function<void(std::stop_token)> make_retry_queue_task(RetryQueueRunner runner, RetryQueueServices services);

}  // namespace norla_rpc::queue
