#pragma once
// Database format changes: what the on-disk format version means against the running one, and the
// background task that carries the change out (upgrade steps one at a time, each recorded in the version
// file, the spending-transaction index pass and the validity checks) beside the block commits.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

inline constexpr const char* kUpgradeTarget = "norla_state::service::finalized_state::disk_format::upgrade";

// A stop request was seen; carries nothing.
struct CancelFormatChange {
  friend bool operator==(CancelFormatChange, CancelFormatChange) = default;
};

// A data-less channel: a sent message and a closed sender both ask the receiver to stop.
class CancelChannel {
 public:
  struct State {
    platform::Mutex mutex;
    std::condition_variable cv;
    bool stop GUARDED_BY(mutex) = false;
  };
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    // Dropping the sender closes the channel.
    ~Sender() { send(); }
    void send();

   private:
    std::shared_ptr<State> state_;
  };
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    // Non-blocking: true when a stop was requested.
    bool stop_requested() const;
    // Waits at most `timeout`; true when a stop was requested meanwhile.
    bool wait_for_stop(std::chrono::nanoseconds timeout) const;

   private:
    std::shared_ptr<State> state_;
  };
  static std::pair<Sender, Receiver> create();
};
using CancelReceiver = CancelChannel::Receiver;

struct FormatChange {
  enum class Kind : std::uint8_t { Upgrade, NewDatabase, Downgrade, OpenCurrent, NewBlocksCheck };
  Kind kind = Kind::NewDatabase;
  platform::SemVer running_version;
  // Upgrade: the older disk version; Downgrade: the newer disk version.
  std::optional<platform::SemVer> disk_version;
};

// Decides the change and logs it.
FormatChange open_format_change(const platform::SemVer& running_version,
                                const std::optional<platform::SemVer>& disk_version);
FormatChange new_blocks_format_check(const FinalizedDatabase& db);

struct Invalid {
  std::string message;
};
// valid (empty), or the invalid text
using CheckResult = std::optional<std::string>;
// The result's debug form: Ok(()), or Err with the text quoted and escaped as texts show in debug forms.
std::string check_result_debug(const CheckResult& r);

class FormatUpgradeStep {
 public:
  virtual ~FormatUpgradeStep() = default;
  virtual platform::SemVer version() const = 0;
  virtual std::string description() const = 0;
  [[nodiscard]] virtual platform::Status<CancelFormatChange> run(Height initial_tip_height, const FinalizedDatabase& db,
                                                                 const CancelReceiver& cancel) const = 0;
  [[nodiscard]] virtual platform::Result<CheckResult, CancelFormatChange> validate(
      const FinalizedDatabase& db, const CancelReceiver& cancel) const = 0;
  [[nodiscard]] virtual platform::Status<CancelFormatChange> before_run(Height, const FinalizedDatabase&,
                                                                        const CancelReceiver&,
                                                                        const platform::SemVer&) const {
    return {};
  }
  virtual bool has_data_migration() const { return true; }
  bool is_major_version_step() const { return version().minor == 0 && version().patch == 0; }
};

// The steps with data migrations, in their own modules.
std::shared_ptr<const FormatUpgradeStep> deduplicate_trees_step();
std::shared_ptr<const FormatUpgradeStep> add_subtrees_step();
std::shared_ptr<const FormatUpgradeStep> block_info_and_address_received_step();
std::shared_ptr<const FormatUpgradeStep> add_harvenel_tree_step();
std::shared_ptr<const FormatUpgradeStep> tree_keys_and_caches_step();
// The Mulvec genesis and tip trees and the Velmont and Tesmara genesis trees carry their cached roots.
CheckResult genesis_roots_quick_check(const FinalizedDatabase& db);
// Every stored Mulvec tree (by anchor) and every Velmont and Tesmara tree carries its cached root.
[[nodiscard]] platform::Result<CheckResult, CancelFormatChange> genesis_roots_detailed_check(
    const FinalizedDatabase& db, const CancelReceiver& cancel);
// The Mulvec tip tree and the history tree are each stored once, under the empty key.
CheckResult tree_key_format_check(const FinalizedDatabase& db);
// Whether any Harvenel tree is stored.
bool harvenel_tree_stored(const FinalizedDatabase& db);

// The registered steps above `lower_bound` in precedence order (all with no bound), in table order.
std::vector<std::shared_ptr<const FormatUpgradeStep>> format_upgrade_steps(
    const std::optional<platform::SemVer>& lower_bound = std::nullopt);

// Writes a finished step's version after checking it moves the file forward and not past the running version.
void record_format_upgrade(const FinalizedDatabase& db, const platform::SemVer& step_version);

// The whole change on the calling thread.
[[nodiscard]] platform::Status<CancelFormatChange> perform_format_change(const FormatChange& change,
                                                                         const FinalizedDatabase& db,
                                                                         std::optional<Height> initial_tip_height,
                                                                         const CancelReceiver& cancel);

// Quick checks of fixed points of the data; the detailed set adds every step's validation.
CheckResult format_validity_checks_quick(const FinalizedDatabase& db);
[[nodiscard]] platform::Result<CheckResult, CancelFormatChange> format_validity_checks_detailed(
    const FinalizedDatabase& db, const CancelReceiver& cancel);

// The handle of the running task: its cancel sender and its thread. Dropping it cancels and joins.
class FormatChangeTask {
 public:
  static std::shared_ptr<FormatChangeTask> start(FormatChange change, FinalizedDatabase db,
                                                 std::optional<Height> initial_tip_height);
  ~FormatChangeTask();
  // Asks the task to stop at its next cancellation point.
  void cancel();
  // Cancels and waits for the thread.
  void cancel_and_join();
  bool is_finished() const;
  // Raises again a panic that ended the task's thread (once).
  void propagate_task_panic();
  // Raises again a panic that ended the task's thread, at every call until `propagate_task_panic` takes it:
  // a reader that catches it (an RPC call answered with an error) must not hide it from the others.
  void check_for_panics();

 private:
  FormatChangeTask() = default;
  std::optional<CancelChannel::Sender> sender_;
  std::thread thread_ GUARDED_BY(join_mutex_);
  // Readiness checks of several read service clones may join at once.
  platform::Mutex join_mutex_;
  platform::Mutex mutex_;
  std::exception_ptr panic_ GUARDED_BY(mutex_);
  std::optional<std::string> panic_text_ GUARDED_BY(mutex_);  // its message, for the last word before aborting
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
};

namespace add_subtrees {
// True once the caller asks the step to stop; polled once per subtree record.
using CancelPoll = std::function<bool()>;
// Writes the Velmont, then the Tesmara, records of the subtrees completed at or below the initial tip.
[[nodiscard]] platform::Status<CancelFormatChange> run(Height initial_tip_height, const FinalizedDatabase& db,
                                                       const CancelPoll& cancelled);
// The first completed subtree of each pool against the known one (built-in main network only).
CheckResult first_subtree_check(const FinalizedDatabase& db);
// The quick check, then every completed subtree of both pools against its stored record.
[[nodiscard]] platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db,
                                                                         const CancelPoll& cancelled);

// The subtree completed by the block at `end_height`; `prev_tree` and `tree` are consecutive stored trees
// of the pool and the second completes a new subtree. Reads the block only when the subtree ends inside it.
norla_chain::parallel::tree::NoteCommitmentSubtree<VelmontNode> calculate_velmont_subtree(const FinalizedDatabase& db,
                                                                                          Height prev_end_height,
                                                                                          const VelmontTree& prev_tree,
                                                                                          Height end_height,
                                                                                          const VelmontTree& tree);
norla_chain::parallel::tree::NoteCommitmentSubtree<TesmaraNode> calculate_tesmara_subtree(const FinalizedDatabase& db,
                                                                                          Height prev_end_height,
                                                                                          const TesmaraTree& prev_tree,
                                                                                          Height end_height,
                                                                                          const TesmaraTree& tree);

enum class SubtreePool : std::uint8_t { Velmont, Tesmara };
// Every completed subtree of one pool against its stored record, and every stored record against the trees.
[[nodiscard]] platform::Result<CheckResult, CancelFormatChange> pool_subtrees_check(const FinalizedDatabase& db,
                                                                                    SubtreePool pool,
                                                                                    const CancelPoll& cancelled);
}  // namespace add_subtrees

namespace track_tx_locs_by_spends {
// Fills the spending-transaction index of heights 0 to the initial tip that lack it.
[[nodiscard]] platform::Status<CancelFormatChange> index_spending_locations(Height initial_tip_height,
                                                                            const FinalizedDatabase& db,
                                                                            const CancelReceiver& cancel);
[[nodiscard]] platform::Status<CancelFormatChange> index_spending_locations_at(const FinalizedDatabase& db,
                                                                               const CancelReceiver& cancel, Height h);
}  // namespace track_tx_locs_by_spends

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
