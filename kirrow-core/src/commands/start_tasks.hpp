#pragma once
// The start command's supervised tasks: each runs on a thread of its own with a stop token; the
// supervisor waits until the first one ends (or the command's own stop token fires) and then stops and
// joins all of them.
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kirrow_chain/follow/follower.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/sync_state.hpp"
#include "kirrow_core/database/wallet_error.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/node_data_requests.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/supervisor.hpp"

namespace kirrow_core::commands {

struct TaskOutcome {
  std::optional<WalletError> error;
  std::optional<std::uint32_t> divergence;  // the height where the chain reached the divergence height
  bool panicked = false;                    // `error` then carries the task's panic message
};

inline TaskOutcome sync_outcome(sync::SyncResult<sync::TaskEnd> r) {
  if (!r.ok()) return TaskOutcome{WalletError::literal(ErrorKind::Sync, r.error().message()), std::nullopt};
  if (r.value().kind == sync::TaskEnd::Kind::ConsensusDivergence) return TaskOutcome{std::nullopt, r.value().height};
  return TaskOutcome{};
}

// The field of a task's exit event that carries its result, by the task's exit message.
inline std::string_view task_result_field(std::string_view exit_message) {
  if (exit_message == "Chain indexer task exited") return "chain_indexer_result";
  if (exit_message == "RPC task exited") return "rpc_server_result";
  return "wallet_sync_result";
}

// A task's result in its debug form: "Ok(())", or the error's kind and text
// ("Err(WalletError { kind: Sync, message: \"...\" })"). A divergence is an end without an error.
inline std::string task_result_debug(const TaskOutcome& outcome) {
  if (!outcome.error) return "Ok(())";
  static constexpr std::string_view kKinds[] = {"Generic", "Init", "Chain", "Sync", "RpcCli"};
  const auto kind = static_cast<std::size_t>(outcome.error->kind());
  std::string text = outcome.error->message().empty() && outcome.error->source() ? outcome.error->source()->text
                                                                                  : outcome.error->message();
  std::string quoted;
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Err(WalletError { kind: " + std::string(kind < std::size(kKinds) ? kKinds[kind] : "Generic") +
         (text.empty() ? std::string() : ", message: \"" + quoted + "\"") + " })";
}

// The sync tasks' published progress in the form the RPC methods' sync guard reads.
inline database::WalletSyncStatus rpc_sync_status(const sync::WalletSyncStatus& s) {
  database::WalletSyncStatus out;
  out.wallet_height = s.fully_synced_height;
  out.recovering = s.rolled_back_to;
  out.chain_tip_height = s.tip_height;
  out.ready = s.caught_up;
  return out;
}

// Republishes every change of `from` on `to` until `stop`; the first value at once.
inline void forward_sync_status(const sync::SyncStatusWatch& from, database::SyncStatusChannel& to,
                                const std::stop_token& stop) {
  std::uint64_t seen = from.version();
  to.publish(rpc_sync_status(from.read()));
  while (auto next = from.wait_changed(seen, stop)) {
    seen = from.version();
    // The value read after the version may be newer than `next`; either way the last one wins.
    to.publish(rpc_sync_status(from.read()));
  }
}

// One sync task's chain port and store over its own pooled connection.
struct SyncPort {
  database::PooledConnection connection;
  sync::NodeSyncChain chain;
  sync::WalletSyncStore store;
  SyncPort(kirrow_chain::ChainBackend backend, database::PooledConnection conn,
           dravo_client_backend::sync::decryptor::BatchDecryptorHandle decryptor, std::stop_token stop)
      : connection(std::move(conn)),
        chain(std::move(backend), *connection, std::move(decryptor), std::move(stop)),
        store(*connection) {}
};

// The data-requests task's ports over its own pooled connection.
struct DataRequestPort {
  database::PooledConnection connection;
  sync::NodeDataRequestChain chain;
  sync::WalletDataRequestStore store;
  DataRequestPort(kirrow_chain::ChainBackend backend, database::PooledConnection conn)
      : connection(std::move(conn)), chain(std::move(backend)), store(*connection) {}
};

// The chain indexer task's body: the follower's stream task never ends by itself, so its end (a panic
// there) is a panic of this task and stops the wallet.
inline TaskOutcome watch_chain_follower(const kirrow_chain::follow::FollowerTasks& follower, std::stop_token st) {
  if (auto how = follower.wait_stream_end(std::move(st))) {
    platform::panic("the chain follower's stream task ended: " + *how);
  }
  return TaskOutcome{};
}

// The wallet's supervised tasks over the platform supervisor: the task's exit message names its slot,
// and a panic becomes the task's error under its panic message.
class Supervisor {
 public:
  // The chain indexer, the RPC server, the batch decryptor and the three sync tasks.
  static constexpr std::size_t kMaxTasks = 6;

  struct Ended {
    std::string exit_message;
    TaskOutcome outcome;
  };

  // `outer` is the command's stop token (the shutdown signal).
  explicit Supervisor(std::stop_token outer)
      : outer_(std::move(outer)), forward_(outer_, [this] { stop_.request_stop(); }) {}
  ~Supervisor() { stop_all(); }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Stopped when the signal arrives or supervision ends: start-up steps between spawns wait on it too.
  std::stop_token token() const { return stop_.get_token(); }

  // `body` may be move-only (it can own a pooled connection). `panic_message` names the task when it
  // panics ("unexpected panic in the RPC task").
  template <class Body>
  void spawn(std::string exit_message, std::string panic_message, Body body) {
    BRELM_ASSERT(tasks_.size() < kMaxTasks, "the supervisor selects over at most six tasks");
    // The supervisor owns its tasks: a panic ends that task with an error and the others are stopped.
    tasks_.add(exit_message,
               platform::runtime::SupervisedTask<TaskOutcome>::spawn(exit_message, std::move(body), owner_,
                                                                     stop_.get_token()));
    panic_messages_.push_back(std::move(panic_message));
  }

  // The first task to end, or none when the stop token fired first.
  std::optional<Ended> supervise() {
    auto ended = tasks_.wait_first(stop_.get_token());
    // Once the signal has asked, the tasks end because of it: none of them ended the supervision.
    if (!ended || stop_.stop_requested()) return std::nullopt;
    if (ended->exit.end != platform::runtime::TaskEnd::Panicked)
      return Ended{std::move(ended->name), std::move(*ended->exit.value)};
    TaskOutcome failed;
    failed.error = WalletError::literal(ErrorKind::Generic, panic_messages_[ended->slot] + ": " + ended->exit.panic);
    failed.panicked = true;
    return Ended{std::move(ended->name), std::move(failed)};
  }

  // Stops every task and waits for each to return.
  void stop_all() {
    stop_.request_stop();
    owner_->join();
  }

 private:
  std::stop_token outer_;
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> forward_;
  std::shared_ptr<platform::runtime::TaskOwner> owner_ = std::make_shared<platform::runtime::TaskOwner>();
  platform::runtime::Supervisor<TaskOutcome> tasks_;
  std::vector<std::string> panic_messages_;
};

}  // namespace kirrow_core::commands
