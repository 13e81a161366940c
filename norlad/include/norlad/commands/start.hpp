#pragma once
// `start`: the pinned profile check, the node's start-up in a fixed order, and the supervision of the
// node's long-running tasks until the first one ends (or the shutdown signal arrives).
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norlad/commands/start_error.hpp"
#include "norlad/components/runtime/runtime.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/result.hpp"
#include "platform/runtime/supervisor.hpp"

namespace norlad::commands {

inline constexpr const char* kStartTarget = "norlad::commands::start";
inline constexpr const char* kExitEventFirst = "exiting Norla because an ongoing task exited: asking other tasks to stop";
inline constexpr const char* kExitEventSecond =
    "exiting Norla: all tasks have been asked to stop, waiting for remaining tasks to finish";
inline constexpr std::size_t kStateBufferMinimum = 500;

// Refuses every configuration that is not the pinned production network or Brelm regtest.
[[nodiscard]] platform::Status<StartError> pinned_profile_check(const config::NorladConfig& config);
// Warns when the kernel resets TCP's congestion window after idle periods; `contents` is the sysctl file's
// text, none when it cannot be read.
void tcp_slow_start_check(const std::optional<std::string>& contents);
// The configuration the later start-up steps use: on regtest, and on the production network without initial
// peers, the mempool is active from height 0.
config::NorladConfig with_mempool_activation_override(const config::NorladConfig& config);
// The largest of the two sync concurrency limits and 500.
std::size_t state_buffer_bound(const config::NorladConfig& config);

// ---- supervised tasks ----

// How a task ended. A task that returns after it was asked to stop counts as cancelled.
enum class TaskEnd { Returned, Failed, Panicked, Cancelled };
struct TaskOutcome {
  TaskEnd end = TaskEnd::Returned;
  std::string text;  // the returned value's debug form, the error report or the panic message
  std::optional<TaskFailure> error;  // set when the task failed
};

// Owns the threads of the node's tasks and counts those still running, so the runtime's shutdown can wait
// for them. Each task shares it, so it goes with the last of them.
using TaskWaker = platform::runtime::TaskOwner;

// A join handle over a task on its own thread. The task's stop token fires on `abort` and when the
// runtime stops. Dropping the handle leaves the task running, its thread owned by the task's waker.
class TaskHandle {
 public:
  // The value is the debug form of what the task returned ("()" for nothing).
  using Value = platform::Result<std::string, TaskFailure>;
  using Body = std::function<Value(std::stop_token)>;

  TaskHandle() = default;
  static TaskHandle spawn(std::string name, Body body, std::stop_token runtime, std::shared_ptr<TaskWaker> waker);
  // `body` for a task whose end the node outlives: a panic in it (or another exception) is logged at ERROR
  // as "unexpected panic in the <task> task" with the field `panic`, and ends that task alone.
  static Body logging_panics(std::string task, Body body);
  // A task that never completes; aborting it does nothing visible.
  static TaskHandle placeholder();

  bool empty() const { return task_.empty(); }
  bool is_placeholder() const { return task_.is_pending(); }
  // The outcome once the task ended; never blocks.
  std::optional<TaskOutcome> try_outcome() const;
  // Asks the task to stop at its next waiting point; does not wait.
  void abort() { task_.abort(); }
  const std::string& name() const;
  const platform::runtime::SupervisedTask<Value>& task() const { return task_; }

 private:
  platform::runtime::SupervisedTask<Value> task_;
};

// The sixteen supervised slots, in this order.
enum Slot : std::size_t {
  kRpcSlot = 0,
  kRpcQueueSlot,
  kIndexerSlot,
  kGlimmerdSlot,
  kSyncerSlot,
  kBlockGossipSlot,
  kBlockNotifySlot,
  kMempoolCrawlerSlot,
  kQueueCheckerSlot,
  kTxGossipSlot,
  kProgressSlot,
  kEndOfSupportSlot,
  kConsensusSlot,
  kOldDatabaseSlot,
  kTemplateUpdaterSlot,
  kBlockWriteSlot,
  kSlotCount
};

// The tasks the exit path aborts without their ends being watched.
struct UnwatchedTasks {
  TaskHandle health;
  TaskHandle tip_block_delay_metrics;
  TaskHandle process_memory_metrics;
};

struct SupervisedTasks {
  std::array<TaskHandle, kSlotCount> slots;  // slots 12 and 13 may be empty
  UnwatchedTasks unwatched;
  std::shared_ptr<TaskWaker> waker = std::make_shared<TaskWaker>();
};

// Where the loop and the exit path write their events (the log by default).
using EventSink = std::function<void(std::string_view message, std::optional<std::pair<std::string, std::string>> field)>;
EventSink log_event_sink();

// The supervision loop and the exit path. Returns the exit status once a task ended; none when `stop` was
// requested first (the start operation is dropped: no exit path). A task that fails ends it with `TaskFailed`;
// a panicking or cancelled task panics with its slot's message and the join error.
[[nodiscard]] std::optional<platform::Status<StartError>> supervise(SupervisedTasks& tasks, const std::stop_token& stop,
                                                                  const EventSink& events = log_event_sink());

// ---- the start operation ----

// Test seams; a node run leaves them at their defaults.
struct StartOptions {
  // Build the shielded proving and verifying keys in the consensus task (seconds of CPU work).
  bool build_action_keys = true;
  // Build the verifiers' precomputed tables in the background.
  bool warm_tables = true;
  // Called once the JSON-RPC server listens, with its bound address.
  std::function<void(const config::SocketAddr&)> on_rpc_listening;
  // Called once the peer-to-peer listener is open, with its bound port.
  std::function<void(std::uint16_t)> on_network_listening;
  // Called with "spawned initial Norla tasks" reached.
  std::function<void()> on_started;
};

// The whole start operation: start-up, supervision and exit path. Runs as the runtime's main task.
// Every task it spawns reports to `waker`, so the runtime's shutdown can wait for them.
[[nodiscard]] platform::Status<StartError> start_operation(const config::NorladConfig& config, std::stop_token stop,
                                                         std::shared_ptr<TaskWaker> waker,
                                                         const StartOptions& options = {});

// Takes the application's runtime out of its component; empty once it has been taken.
using RuntimeTaker = std::function<std::optional<components::runtime::Runtime>()>;

// Drives the start operation with the shutdown signals on the application's runtime; the error ends the
// process with status 1.
[[nodiscard]] platform::Status<StartError> run_start(const config::NorladConfig& config, const RuntimeTaker& take_runtime);
// The same with a given signal source and options; without a taker, on a runtime of its own (tests).
[[nodiscard]] platform::Status<StartError> run_start_with(const config::NorladConfig& config,
                                                        const components::runtime::SignalSource& signals,
                                                        const StartOptions& options,
                                                        const RuntimeTaker& take_runtime = nullptr);

}  // namespace norlad::commands
