#pragma once
// The checkpoint verifier: blocks at or below the highest checkpoint are checked cheaply, queued by height,
// and released for commitment only once an unbroken chain of queued blocks leads from a checkpoint hash back
// to the last trusted point (the previous checkpoint, the state's tip at start-up, or the genesis parent).
// Each released block is committed by its own commit task; the tasks hand their requests to the state
// strictly in release (height) order. A failed commit resets the verifier to the state's tip, and a block
// whose commit was cut short by the state's write task exiting is queued and verified again.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/checkpoint.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_consensus/error/checkpoint_error.hpp"
#include "norla_consensus/service/service.hpp"
#include "norla_state/checkpoint_verified_block.hpp"
#include "platform/result.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::checkpoint {

using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;
using CheckpointList = norla_chain::parameters::CheckpointList;
using Network = norla_chain::parameters::Network;
using Answer = platform::Result<BlockHash, VerifyCheckpointError>;
using Tip = std::optional<std::pair<Height, BlockHash>>;

inline constexpr std::uint64_t kQueueByteLimit = 4'000'000'000;
inline constexpr std::size_t kMaxBlocksPerHeight = 4;

// The owner limit: max(2000, 4 x the widest gap between checkpoints, the first height included).
std::uint64_t owner_limit_for(const CheckpointList& list);
// The progress (and start-tip hash) from the state's tip.
std::pair<CheckpointProgress, std::optional<BlockHash>> progress_from_tip(const CheckpointList& list, const Tip& tip);

namespace detail {
struct Outcome;
struct ResetChannel;
struct VerifiedForCommit;
}  // namespace detail

// Delivers one block's verdict to its commit task: an error, or its release for commitment. A responder
// dropped without a verdict answers `Dropped`.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<detail::Outcome> outcome) : outcome_(std::move(outcome)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& o) noexcept;
  Responder(const Responder&) = delete;
  ~Responder();

  void reject(VerifyCheckpointError e);
  // Lets go of the answer without giving one (the caller answers it another way).
  void disarm() noexcept { outcome_.reset(); }
  // Starts the block's commit task in `tasks`, the verifier's own.
  void release(detail::VerifiedForCommit v, platform::runtime::ThreadGroup& tasks);

 private:
  std::shared_ptr<detail::Outcome> outcome_;
};

// Counts the blocks that are queued or still going through their commit task.
class RetainedOwner {
 public:
  RetainedOwner() = default;
  explicit RetainedOwner(std::shared_ptr<std::atomic<std::uint64_t>> owners);
  RetainedOwner(RetainedOwner&& o) noexcept : owners_(std::move(o.owners_)) {}
  RetainedOwner& operator=(RetainedOwner&& o) noexcept;
  RetainedOwner(const RetainedOwner&) = delete;
  ~RetainedOwner();

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> owners_;
};

struct QueuedBlock {
  norla_state::CheckpointVerifiedBlock block;
  RetainedOwner owner;
  std::uint64_t bytes = 0;
  Responder responder;
  const BlockHash& hash() const { return block.block.hash; }
  Height height() const { return block.block.height; }
};

class CheckpointVerifier {
 public:
  CheckpointVerifier(std::shared_ptr<const CheckpointList> checkpoints, Network network, Tip initial_tip,
                     SharedStateService state);
  ~CheckpointVerifier();
  CheckpointVerifier(const CheckpointVerifier&) = delete;
  CheckpointVerifier& operator=(const CheckpointVerifier&) = delete;

  // Returns at once; the answer comes once the state has committed the block, or with the error that
  // rejected it.
  [[nodiscard]] std::future<Answer> call(SharedBlock block);
  // The same, handing the answer, ready, to `then` instead (on the thread that gives it, possibly this
  // one before returning), so that nobody has to block on a future to be told.
  using Then = std::function<void(std::future<Answer>)>;
  void call(SharedBlock block, Then then);

  // Read access for the router and tests.
  CheckpointProgress progress() const;
  std::size_t queued_heights() const;
  std::size_t queued_blocks() const;
  std::uint64_t queue_bytes() const;
  std::uint64_t owners() const;
  std::uint64_t owner_limit() const noexcept { return owner_limit_; }
  std::uint64_t generation() const;
  // Reset messages from commit tasks not applied yet (they take effect at the next call).
  std::size_t pending_resets() const;

  // For tests: a smaller footprint budget.
  void set_queue_byte_limit(std::uint64_t limit);

 private:
  std::optional<VerifyCheckpointError> height_window(Height h) const REQUIRES(m_);
  bool admit(Height h, const BlockHash& x, std::uint64_t b, std::uint64_t n) REQUIRES(m_);
  std::optional<Height> target() REQUIRES(m_);
  void verify_ranges() REQUIRES(m_);
  void apply_resets() REQUIRES(m_);
  void release(QueuedBlock q) REQUIRES(m_);
  void set_progress_gauges(Height h);
  void set_queue_gauges() REQUIRES(m_);
  std::optional<Height> next_checkpoint_above(std::optional<Height> p) const;
  std::future<Answer> enqueue(SharedBlock block, Then then);

  std::shared_ptr<const CheckpointList> checkpoints_;
  Network network_;
  SharedStateService state_;
  mutable platform::Mutex m_;
  CheckpointProgress progress_ GUARDED_BY(m_);
  std::optional<BlockHash> start_tip_hash_ GUARDED_BY(m_);
  std::map<Height, std::vector<QueuedBlock>> queue_ GUARDED_BY(m_);
  std::uint64_t queue_bytes_ GUARDED_BY(m_) = 0;
  std::uint64_t queue_byte_limit_ GUARDED_BY(m_) = kQueueByteLimit;
  std::shared_ptr<std::atomic<std::uint64_t>> owners_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t owner_limit_;
  std::shared_ptr<detail::ResetChannel> resets_;
  std::uint64_t generation_ GUARDED_BY(m_) = 0;
  std::shared_ptr<std::shared_future<void>> last_turn_ GUARDED_BY(m_);
  // The commit tasks; last, so that they are joined before the rest goes.
  platform::runtime::ThreadGroup commit_tasks_;
};

}  // namespace norla_consensus::checkpoint
