#pragma once
// The chain synchroniser: makes sure the genesis block is in the state, then runs sync attempts for ever.
// Each attempt asks peers which hashes follow the node's block locator, keeps the chains they offer as
// prospective tips and extends them batch by batch; every new hash goes to the download-and-verify queue,
// and every block result decides whether the attempt goes on. One thread owns the syncer.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/peer_set/misbehavior.hpp"
#include "norlad/components/sync/config.hpp"
#include "norlad/components/sync/diagnostics.hpp"
#include "norlad/components/sync/downloads.hpp"
#include "norlad/components/sync/status.hpp"

namespace norlad::components::sync {

inline constexpr std::chrono::seconds DEFAULT_SYNC_RESTART_DELAY{67};
inline constexpr std::chrono::seconds GENESIS_ATTEMPT_TIMEOUT{67};
inline constexpr std::chrono::seconds GENESIS_RETRY_DELAY{10};
inline constexpr std::chrono::seconds OBTAIN_TIPS_TIMEOUT{67};
inline constexpr std::chrono::seconds SYNC_PROGRESS_DEADLINE{480};
inline constexpr std::chrono::seconds TIPS_RESPONSE_TIMEOUT{6};
inline constexpr std::chrono::seconds BLOCK_VERIFY_TIMEOUT{480};
inline constexpr std::uint64_t MIN_CONCURRENCY_LIMIT = 1;
inline constexpr std::uint64_t MIN_CHECKPOINT_CONCURRENCY_LIMIT = 400;
inline constexpr std::size_t TIP_REQUEST_FANOUT = 3;
inline constexpr std::size_t KNOWN_BLOCK_CHECK_CONCURRENCY = 16;
inline constexpr std::size_t EXTEND_TIPS_ATTEMPTS = 3;
inline constexpr std::uint8_t MAX_BLOCK_RETRIES = 3;
inline constexpr std::uint64_t MIN_UTXO_TIMEOUT_WAVE = 4;
inline constexpr std::uint32_t BLOCK_MISBEHAVIOUR_SCORE = 100;
// Most hashes taken from one peer's answer; the wire protocol carries no more in one message.
inline constexpr std::size_t MAX_TIP_RESPONSE_HASHES = 50'000;

// Where the state holds a block.
enum class KnownBlockLocation : std::uint8_t { Finalized, BestChain, SideChain, WriteChannel, Queue };

// The state service as the syncer queries it.
class SyncStateService {
 public:
  virtual ~SyncStateService() = default;
  // The node's block locator, tip first.
  [[nodiscard]] virtual platform::Result<std::vector<BlockHash>, BoxedError> block_locator() = 0;
  [[nodiscard]] virtual platform::Result<std::optional<KnownBlockLocation>, BoxedError> known_block(const BlockHash& hash) = 0;
};

// Bounds every request by `timeout`; a late answer fails with the "request timed out" error.
std::shared_ptr<NetworkService> with_request_timeout(std::shared_ptr<NetworkService> inner, std::chrono::nanoseconds timeout);

// A pair of hashes from which a peer's chain can be extended: the next request names `tip_hash`, and the
// answer must return `next_hash` first (or second, after any one hash).
struct ProspectiveTip {
  BlockHash tip_hash;
  BlockHash next_hash;
  friend bool operator==(const ProspectiveTip&, const ProspectiveTip&) = default;
  friend auto operator<=>(const ProspectiveTip&, const ProspectiveTip&) = default;
};

// An insertion-ordered set of block hashes.
class HashList {
 public:
  // False when the hash was already there (its position is kept).
  bool insert(const BlockHash& h);
  bool contains(const BlockHash& h) const { return members_.count(h.bytes) != 0; }
  bool erase(const BlockHash& h);
  void clear();
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const std::vector<BlockHash>& hashes() const { return order_; }
  const BlockHash& front() const { return order_.front(); }

 private:
  std::vector<BlockHash> order_;
  std::set<std::array<std::uint8_t, 32>> members_;
};

// One peer answer that contributed new hashes: its list and the count of hashes before the new ones.
struct ResponseCursor {
  std::vector<BlockHash> hashes;
  std::size_t skip = 0;
};
// The first new hash of every answer in arrival order, then the second of every answer, and so on.
HashList interleave_response_hashes(std::vector<ResponseCursor> cursors);

// A peer's hash list as the syncer takes it: at most MAX_TIP_RESPONSE_HASHES, cut at the first hash that
// repeats (a chain has no cycles).
std::vector<BlockHash> sanitize_tip_response(std::vector<BlockHash> hashes);

// Tunables with the production values; tests shrink the waits.
struct SyncerOptions {
  std::chrono::nanoseconds genesis_attempt_timeout = GENESIS_ATTEMPT_TIMEOUT;
  std::chrono::nanoseconds genesis_retry_delay = GENESIS_RETRY_DELAY;
  std::chrono::nanoseconds obtain_tips_timeout = OBTAIN_TIPS_TIMEOUT;
  std::chrono::nanoseconds sync_progress_deadline = SYNC_PROGRESS_DEADLINE;
  std::chrono::nanoseconds tips_response_timeout = TIPS_RESPONSE_TIMEOUT;
  std::chrono::nanoseconds block_verify_timeout = BLOCK_VERIFY_TIMEOUT;
  // Overrides the network's restart delay when set.
  std::optional<std::chrono::nanoseconds> restart_delay;
  // How long one wait lasts before the syncer looks at its deadlines.
  std::chrono::nanoseconds poll_slice = std::chrono::milliseconds(20);
  DownloadOptions downloads;
};

// The concurrency limits after their minimums.
struct ConcurrencyLimits {
  std::uint64_t download = 1;
  std::uint64_t checkpoint_verify = MIN_CHECKPOINT_CONCURRENCY_LIMIT;
  std::uint64_t full_verify = 1;
};
// Raises each configured limit to its minimum, with a WARN line for each one raised.
ConcurrencyLimits effective_limits(const Config& config);

// The lookahead of a sync round at best tip height `tip` (0 without a tip).
std::uint64_t round_lookahead_limit(std::uint32_t tip, std::uint32_t max_checkpoint_height,
                                    std::uint64_t checkpoint_verify_limit, std::uint64_t full_verify_limit);

// A step's outcome: new extra hashes, or the error report that ends it.
using StepResult = platform::Result<std::vector<BlockHash>, StepError>;
// An attempt's outcome: a reason alone, or the error that ended it.
using AttemptResult = platform::Result<RestartReason, RestartError>;

class ChainSync {
 public:
  // The syncer and the status it publishes for the other components. `peers` serves the tip requests (behind
  // their time-out) and, hedged, retried and limited, the block downloads.
  static std::pair<std::unique_ptr<ChainSync>, SyncStatus> create(
      const Config& config, const norla_chain::parameters::Network& network, Height max_checkpoint_height,
      std::shared_ptr<NetworkService> peers, std::shared_ptr<BlockVerifier> verifier,
      std::shared_ptr<SyncStateService> state, std::shared_ptr<BlockTaskState> read_state,
      LatestTipWatcher latest_chain_tip, norla_network::peer_set::MisbehaviorSender misbehaviour_sender,
      SyncerOptions options = {});
  ~ChainSync();
  ChainSync(const ChainSync&) = delete;
  ChainSync& operator=(const ChainSync&) = delete;

  // Only on the production network: true while a connected peer serves blocks.
  void set_block_serving_peer_watch(norla_state::service::WatchReceiver<bool> watch);
  // A stop requested here wakes the waits between attempts and the genesis retry delay at once, so they wait
  // their whole time instead of in slices; the stop flag given to `sync` must be set with it.
  void wake_on_stop(std::stop_token stop) { wake_on_stop_ = std::move(stop); }

  // The genesis stage, then attempts for ever; returns only the genesis stage's fatal error, or once `stop`
  // is set (checked between attempts and during the restart wait).
  [[nodiscard]] StepError sync(const std::atomic<bool>* stop = nullptr);

  // ---- the steps, run on the syncer's thread ----
  [[nodiscard]] platform::Status<StepError> request_genesis(const std::atomic<bool>* stop = nullptr);
  [[nodiscard]] AttemptResult try_to_sync();
  [[nodiscard]] StepResult obtain_tips();
  [[nodiscard]] platform::Result<std::vector<BlockHash>, RestartError> try_to_sync_once(std::vector<BlockHash> extra_hashes);
  [[nodiscard]] StepResult extend_tips();
  [[nodiscard]] platform::Result<std::vector<BlockHash>, BlockDownloadVerifyError> request_blocks(std::vector<BlockHash> list);
  [[nodiscard]] platform::Status<BlockDownloadVerifyError> queue_download(const BlockHash& hash);
  [[nodiscard]] platform::Result<bool, BoxedError> is_known_to_state(const BlockHash& hash);
  [[nodiscard]] platform::Status<BlockDownloadVerifyError> handle_block_result(BlockResult result);
  [[nodiscard]] platform::Status<BlockDownloadVerifyError> handle_block_response(BlockResult result);
  std::uint64_t lookahead_limit() const;
  void update_metrics();
  void record_sync_restart(RestartReason reason, bool made_progress);
  // The wait between attempts; true when a block-serving peer cut it short.
  bool restart_wait(std::chrono::nanoseconds timeout, bool peer_at_start, bool attempt_failed,
                    const std::atomic<bool>* stop = nullptr);

  // ---- what tests and the node read ----
  const std::set<ProspectiveTip>& prospective_tips() const { return prospective_tips_; }
  const HashList& retry_hashes() const { return retry_hashes_; }
  const std::map<std::array<std::uint8_t, 32>, std::uint8_t>& block_retries() const { return block_retries_; }
  std::size_t utxo_lookup_timeout_drops() const { return utxo_lookup_timeout_drops_; }
  std::optional<BlockHash> peer_tip_hash() const { return peer_tip_hash_; }
  bool block_failed_this_round() const { return block_failed_this_round_; }
  Downloads& downloads() { return *downloads_; }
  const ConcurrencyLimits& limits() const { return limits_; }
  std::chrono::nanoseconds restart_delay() const;
  const RecentSyncLengths& recent_syncs() const { return recent_syncs_; }
  SyncDiagnostics diagnostics() const { return diagnostics_.current(); }

 private:
  ChainSync(const Config& config, const norla_chain::parameters::Network& network, Height max_checkpoint_height,
            std::shared_ptr<NetworkService> peers, std::shared_ptr<BlockVerifier> verifier,
            std::shared_ptr<SyncStateService> state, std::shared_ptr<BlockTaskState> read_state,
            LatestTipWatcher latest_chain_tip, norla_network::peer_set::MisbehaviorSender misbehaviour_sender,
            SyncerOptions options, RecentSyncLengths recent_syncs, std::shared_ptr<LookaheadFlag> flag,
            LookaheadReceiver flag_receiver);

  // The tip requests of one step: `TIP_REQUEST_FANOUT` FindBlocks for `known_blocks`, answers in completion
  // order; none for a failed request. An error only for the service's readiness.
  platform::Result<std::vector<std::optional<std::vector<BlockHash>>>, BoxedError> find_blocks(
      const std::vector<BlockHash>& known_blocks);
  // Takes in ready results without waiting (`wait` false) or waits for one (until the round deadline).
  platform::Status<BlockDownloadVerifyError> take_ready_results();
  // One result, waiting at most until `deadline`; false when none came (or nothing is queued).
  platform::Result<bool, BlockDownloadVerifyError> wait_for_one_result(Instant deadline);
  void requeue_retry_hashes();
  bool step_deadline_passed();
  void drain_and_cancel();
  RestartError round_timeout_error(RestartReason reason);

  RecentSyncLengths recent_syncs_;
  HashList retry_hashes_;
  std::shared_ptr<NetworkService> tip_request_service_;
  std::unique_ptr<Downloads> downloads_;
  std::shared_ptr<SyncStateService> state_;
  LatestTipWatcher latest_chain_tip_;
  std::set<ProspectiveTip> prospective_tips_;
  LookaheadReceiver past_lookahead_limit_receiver_;
  norla_network::peer_set::MisbehaviorSender misbehaviour_sender_;
  std::map<std::array<std::uint8_t, 32>, std::uint8_t> block_retries_;
  DiagnosticsSender diagnostics_;
  BlockHash genesis_hash_;
  ConcurrencyLimits limits_;
  std::optional<std::chrono::nanoseconds> sync_restart_delay_;
  std::optional<norla_state::service::WatchReceiver<bool>> block_serving_peer_watch_;
  std::stop_token wake_on_stop_;
  std::size_t utxo_lookup_timeout_drops_ = 0;
  Height max_checkpoint_height_;
  bool is_bre2_network_ = false;
  bool block_failed_this_round_ = false;
  std::optional<BlockHash> peer_tip_hash_;
  SyncerOptions options_;
  // The attempt's sync-step deadline, moved on whenever the best tip height rises; none outside a round loop.
  std::optional<Instant> step_deadline_;
  bool track_progress_ = false;
  bool timed_out_ = false;
  std::optional<Height> progress_height_;
  Instant next_early_restart_{};
};

}  // namespace norlad::components::sync
