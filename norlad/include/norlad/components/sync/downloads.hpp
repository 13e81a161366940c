#pragma once
// The syncer's download-and-verify queue: one task per queued block hash, which fetches the block (on its
// own or from a shared history batch), screens it against the lookahead window above the verified tip and
// hands it to the block verifier router; the queue collects the tasks' results in completion order and
// remembers blocks rejected after early relay.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norlad/components/sync/diagnostics.hpp"
#include "norlad/components/sync/errors.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::sync {

using norla_chain::block::Block;
using norla_state::service::chain_tip::LatestTipWatcher;

inline constexpr std::chrono::seconds BLOCK_DOWNLOAD_DEADLINE{80};
inline constexpr std::size_t REJECTED_BLOCKS_LIMIT = 1000;
inline constexpr std::size_t MAX_HISTORY_BATCHES = 10;
inline constexpr std::size_t HISTORY_BATCH_WINDOW = 160;
inline constexpr std::size_t HISTORY_BATCH_SIZE = 16;
inline constexpr std::chrono::seconds HISTORY_BATCH_FAST{10};

inline constexpr std::uint32_t LOOKAHEAD_DROP_DISTANCE = 50'000;
inline constexpr std::uint32_t LOOKAHEAD_PAUSE_FACTOR = 3;
inline constexpr std::uint32_t MIN_ACCEPTED_DEPTH = 1'000;
inline constexpr std::chrono::seconds PARENT_HEADER_TIMEOUT{5};
inline constexpr std::chrono::seconds VERIFIER_READY_TIMEOUT{480};
inline constexpr std::chrono::seconds FINAL_CHECKPOINT_VERIFY_TIMEOUT{120};
inline constexpr std::uint32_t FINAL_CHECKPOINT_VERIFY_HEIGHTS = 100;

// ---- the services a block task uses ----

// A block verifier router failure: a consensus rule (router error) or anything else (service error,
// time-outs).
using VerifyFailure = std::variant<RouterFailure, BoxedError>;
using VerifyResult = platform::Result<BlockHash, VerifyFailure>;

class PendingVerification {
 public:
  virtual ~PendingVerification() = default;
  // The outcome once it is there by `deadline`; none while still pending.
  virtual std::optional<VerifyResult> wait_until(Instant deadline) = 0;
};

// The block verifier router: verifies a block fully or against checkpoints and commits it to the state.
class BlockVerifier {
 public:
  virtual ~BlockVerifier() = default;
  [[nodiscard]] virtual platform::Result<bool, BoxedError> ready_until(Instant deadline) = 0;
  virtual std::shared_ptr<PendingVerification> verify(std::shared_ptr<const Block> block) = 0;
};

// Bounds every verification by `timeout`; a late one fails with the "request timed out" error.
std::shared_ptr<BlockVerifier> with_verify_timeout(std::shared_ptr<BlockVerifier> inner, std::chrono::nanoseconds timeout);

// The state's read queries a block task makes.
class BlockTaskState {
 public:
  virtual ~BlockTaskState() = default;
  // The height of the block with this hash, when the state answers in time; none otherwise.
  virtual std::optional<Height> header_height(const BlockHash& hash, Instant deadline) = 0;
  // Starts the commitment check of an early-relayed block that extends the best tip; none when it does not.
  virtual std::shared_ptr<void> spawn_best_tip_commitment_check(const std::shared_ptr<const Block>& block) = 0;
  // Whether the early-relayed block passed the commitment check against the best tip.
  virtual bool authenticated_for_early_relay(const std::shared_ptr<void>& check, const std::shared_ptr<const Block>& block,
                                             const BlockHash& parent, Height height) = 0;
};

// The lookahead flag: true while a downloaded block lies too far above the verified tip. Block tasks write
// it under the mutex; the syncer reads a receiver.
struct LookaheadFlag {
  platform::Mutex mu;
  norla_state::service::WatchSender<bool> sender GUARDED_BY(mu);
  explicit LookaheadFlag(norla_state::service::WatchSender<bool> s) : sender(std::move(s)) {}
  // Writes only while a receiver exists.
  void set(bool value);
};
using LookaheadReceiver = norla_state::service::WatchReceiver<bool>;
// A new flag channel holding false.
std::pair<std::shared_ptr<LookaheadFlag>, LookaheadReceiver> lookahead_channel();

// Tunables with the production values; tests shrink the waits.
struct DownloadOptions {
  std::chrono::nanoseconds block_download_deadline = BLOCK_DOWNLOAD_DEADLINE;
  std::chrono::nanoseconds parent_header_timeout = PARENT_HEADER_TIMEOUT;
  std::chrono::nanoseconds verifier_ready_timeout = VERIFIER_READY_TIMEOUT;
  std::chrono::nanoseconds final_checkpoint_verify_timeout = FINAL_CHECKPOINT_VERIFY_TIMEOUT;
  std::chrono::nanoseconds history_batch_fast = HISTORY_BATCH_FAST;
  // How often a waiting task looks at its cancel signal.
  std::chrono::nanoseconds cancel_poll = std::chrono::milliseconds(10);
};

// ---- one block task ----

// A block task's output as the queue receives it.
struct BlockTaskOutput {
  BlockHash hash;
  platform::Result<std::pair<Height, BlockHash>, BlockDownloadVerifyError> result =
      platform::err(BlockDownloadVerifyError::timeout());
  bool authenticated_for_early_relay = false;
  BlockHash parent;  // set with the flag
};

struct BlockTaskInputs {
  std::shared_ptr<BlockTaskState> state;
  std::shared_ptr<BlockVerifier> verifier;
  std::optional<LatestTipWatcher> latest_chain_tip;
  std::shared_ptr<LookaheadFlag> lookahead_flag;
  std::optional<LookaheadReceiver> lookahead_receiver;
  std::size_t lookahead_limit = 1;
  Height max_checkpoint_height;
  std::shared_ptr<PendingResponse> request;
  Instant deadline;
  BlockHash hash;
  std::shared_ptr<const std::atomic<bool>> cancel;
  DownloadOptions options;
};

// Downloads, screens and verifies one block.
BlockTaskOutput run_block_task(BlockTaskInputs in);

// The cheap check of a block body against its header: transactions present, Merkle root, and the coinbase
// expiry rule for a block with a coinbase height.
std::optional<BodyError> early_body_check(const Block& block);

// ---- the queue ----

using BlockResult = platform::Result<std::pair<Height, BlockHash>, BlockDownloadVerifyError>;

// Runs one task; a thread per task when empty. The queue joins its own threads when it is destroyed.
using TaskSpawner = std::function<void(std::function<void()>)>;

class Downloads {
 public:
  Downloads(std::shared_ptr<NetworkService> network, std::shared_ptr<BlockVerifier> verifier,
            std::shared_ptr<BlockTaskState> state, LatestTipWatcher latest_chain_tip,
            std::shared_ptr<LookaheadFlag> lookahead_flag, std::size_t lookahead_limit, Height max_checkpoint_height,
            DownloadOptions options = {});
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Queues one block; refuses a hash already queued or rejected, and gives up when the network is not ready
  // before the block's deadline.
  [[nodiscard]] platform::Status<BlockDownloadVerifyError> download_and_verify(const BlockHash& hash);

  // The stream of results in completion order.
  enum class Poll : std::uint8_t { Ready, Pending, End };
  struct Next {
    Poll poll = Poll::End;
    std::optional<BlockResult> result;
  };
  // Waits until `deadline` for a result; End at once when nothing is queued.
  Next next_until(Instant deadline);
  Next try_next() { return next_until(Instant::min()); }

  std::size_t in_flight() const { return pending_.size(); }
  bool is_queued(const BlockHash& hash) const { return cancel_handles_.count(hash.bytes) != 0; }
  bool is_rejected(const BlockHash& hash) const { return rejected_.contains(hash.bytes); }
  // How many hashes at the front of `hashes` are batched, queued or rejected.
  std::size_t count_leading_known(const std::vector<BlockHash>& hashes) const;
  void cancel_all();

  // History batches for the front of `list` (production network only).
  [[nodiscard]] platform::Status<BlockDownloadVerifyError> start_history_batches(const std::vector<BlockHash>& list);
  void clear_batch_waiters() { batch_waiters_.clear(); }
  std::size_t batch_waiter_count() const { return batch_waiters_.size(); }
  std::size_t batch_limit() const { return batch_limit_->load(); }
  std::size_t batch_permits_in_use() const;
  // Threads kept for block and batch tasks: those running a task and a bounded number of idle ones that
  // wait for the next task (threads that left are joined as new tasks start).
  std::size_t task_threads() const;

  bool waiting_for_network() const { return waiting_for_network_; }
  void set_waiting_for_network(bool v) { waiting_for_network_ = v; }
  const std::shared_ptr<InFlightBlocks>& in_flight_blocks() const { return in_flight_blocks_; }

  struct Shared;
  struct BatchWaiter;

 private:
  using Key = std::array<std::uint8_t, 32>;
  template <class T>
  struct BoundedSet {
    std::set<T> members;
    std::deque<T> order;
    bool insert(const T& v) {
      if (!members.insert(v).second) return false;
      order.push_back(v);
      if (order.size() > REJECTED_BLOCKS_LIMIT) {
        members.erase(order.front());
        order.pop_front();
      }
      return true;
    }
    bool contains(const T& v) const { return members.count(v) != 0; }
  };
  struct CancelHandle {
    std::shared_ptr<std::atomic<bool>> cancel;
    Instant queued_at;
    std::uint64_t task_id = 0;
  };
  using IpKey = std::pair<bool, std::array<std::uint8_t, 16>>;

  std::shared_ptr<NetworkService> network_;
  std::shared_ptr<BlockVerifier> verifier_;
  std::shared_ptr<BlockTaskState> state_;
  LatestTipWatcher latest_chain_tip_;
  std::shared_ptr<LookaheadFlag> lookahead_flag_;
  LookaheadReceiver lookahead_receiver_;
  std::size_t lookahead_limit_;
  Height max_checkpoint_height_;
  DownloadOptions options_;

  std::shared_ptr<Shared> shared_;
  std::set<std::uint64_t> pending_;
  std::map<Key, CancelHandle> cancel_handles_;
  std::map<Key, std::shared_ptr<BatchWaiter>> batch_waiters_;
  BoundedSet<Key> rejected_;
  BoundedSet<std::pair<IpKey, Key>> reported_;
  std::shared_ptr<std::atomic<std::size_t>> batch_permits_;  // free permits
  std::shared_ptr<std::atomic<std::size_t>> batch_limit_;
  std::shared_ptr<InFlightBlocks> in_flight_blocks_ = std::make_shared<InFlightBlocks>();
  bool waiting_for_network_ = false;
  std::uint64_t next_task_id_ = 1;
};

}  // namespace norlad::components::sync
