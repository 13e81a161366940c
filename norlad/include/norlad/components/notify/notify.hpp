#pragma once
// The block notify command: for each new best tip, once the node is close to the network's tip, the
// configured command runs under "/bin/sh -c" with every "%s" replaced by the tip hash. The hash is the only
// text the node puts in: 64 lower-case hex digits, so nothing from outside reaches the shell. Runs are not
// waited for; each child is reaped by a waiter of its own and a failure is only logged.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norla_chain/parameters/basic_types.hpp"

namespace norlad::components::notify {

inline constexpr const char* kLogTarget = "norlad::components::notify";

enum class BlockNotifyError { TipChange, SyncStatus };
std::string_view message(BlockNotifyError e);

// The hash in display order (bytes reversed), lower-case hex.
std::string display_hash(const norla_chain::parameters::BlockHash& hash);
std::string render_command(std::string_view command, const norla_chain::parameters::BlockHash& hash);

// How one run ended, as logged.
struct RunOutcome {
  std::string rendered;
  bool started = false;
  std::optional<int> wait_status;  // raw status from waitpid; 0 is success
  std::string error;               // spawn or wait failure
};

class BlockNotifier {
 public:
  using Observer = std::function<void(const RunOutcome&)>;
  // `shell` is the program run with "-c"; `observer` (optional) sees every outcome after it is logged.
  explicit BlockNotifier(std::string command, Observer observer = {}, std::string shell = "/bin/sh");
  ~BlockNotifier();  // does not wait for running commands

  // Starts one run and returns at once; false when the command could not be started (logged).
  bool run_block_notify_command(const norla_chain::parameters::BlockHash& hash, norla_chain::parameters::Height height);
  // Waits until every started run has been reaped.
  void wait_idle() const;

  struct State;

 private:
  std::string command_;
  std::string shell_;
  std::shared_ptr<State> state_;
};

// What the notify task waits on. Each wait returns none once its sender is gone.
struct Tip {
  norla_chain::parameters::BlockHash hash{};
  norla_chain::parameters::Height height = 0;
};
class TipChanges {
 public:
  virtual ~TipChanges() = default;
  virtual std::optional<Tip> wait_for_tip_change() = 0;
  // A newer change that has arrived without being waited for, if any; consumes it.
  virtual std::optional<Tip> last_tip_change() = 0;
};
class SyncProgress {
 public:
  virtual ~SyncProgress() = default;
  // Blocks until the node is close to the tip; false when the sync status is gone.
  virtual bool wait_until_close_to_tip() = 0;
};

// The notify loop: runs until an input closes, and says which.
BlockNotifyError run_block_notify_task(BlockNotifier& notifier, TipChanges& tips, SyncProgress& sync);

}  // namespace norlad::components::notify
