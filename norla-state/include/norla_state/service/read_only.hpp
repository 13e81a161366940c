#pragma once
// A read-only state: the finalized database of another node opened read-only, an empty non-finalized state
// and a read service without a block write thread. Opening can take a while (the database catches up with
// its primary), so `spawn_init_read_only` does it on its own thread and hands back a join handle.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "norla_chain/diagnostic/task.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_state/config.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::service {

struct ReadOnlyState {
  read::ReadStateService read_service;
  finalized_state::FinalizedDatabase db;
  // Whoever opened the state owns its (empty) non-finalized state; the read service follows this sender.
  WatchSender<non_finalized_state::NonFinalizedState> non_finalized_sender;
};
using ReadOnlyInitResult = platform::Result<ReadOnlyState, finalized_state::StateOpenError>;

// Opens the state read-only; an ephemeral configuration is refused (a follower must not delete the
// database it follows), as is a missing database.
[[nodiscard]] ReadOnlyInitResult init_read_only(const Config& config, const norla_chain::parameters::Network& network);

// The join handle of the read-only start-up. Destroying it detaches the start-up, which still runs to its
// end and then releases what it opened.
class ReadOnlyInitHandle {
 public:
  using Joined = platform::Result<ReadOnlyInitResult, norla_chain::diagnostic::JoinError>;

  // None while the start-up runs; its result, or its panic as a join error, once it has ended. The result
  // is handed out once.
  std::optional<Joined> try_join();
  // Blocks until the start-up has ended.
  Joined join();
  // As `join`, or none once `stop` is requested first (the start-up then runs on, detached).
  std::optional<Joined> join(std::stop_token stop);

 private:
  friend ReadOnlyInitHandle spawn_init_read_only(Config config, norla_chain::parameters::Network network);
  struct Shared {
    platform::Mutex lock;
    std::condition_variable_any done;
    std::optional<Joined> result GUARDED_BY(lock);
    bool taken GUARDED_BY(lock) = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

[[nodiscard]] ReadOnlyInitHandle spawn_init_read_only(Config config, norla_chain::parameters::Network network);

}  // namespace norla_state::service
