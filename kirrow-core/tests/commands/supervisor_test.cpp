// The start command's task supervisor: the first task to end ends the supervision, and a panic in a task
// ends only that task, with its error, while the others are stopped.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "commands/start_tasks.hpp"
#include "platform/panic.hpp"

namespace kirrow_core::commands {
namespace supervisor_test {

TEST(Supervisor, APanicEndsItsTaskWithAnErrorAndStopsTheOthers) {
  std::stop_source outer;
  Supervisor tasks(outer.get_token());
  bool other_stopped = false;
  tasks.spawn("waiting task exited", "unexpected panic in the waiting task", [&](std::stop_token st) -> TaskOutcome {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, st, [] { return false; });
    other_stopped = st.stop_requested();
    return TaskOutcome{};
  });
  tasks.spawn("panicking task exited", "unexpected panic in the panicking task",
              [](std::stop_token) -> TaskOutcome { platform::panic("broken invariant"); });
  auto ended = tasks.supervise();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_message, "panicking task exited");
  ASSERT_TRUE(ended->outcome.error);
  EXPECT_TRUE(ended->outcome.panicked);
  EXPECT_EQ(ended->outcome.error->message(), "unexpected panic in the panicking task: broken invariant");
  tasks.stop_all();
  EXPECT_TRUE(other_stopped);
}

// The follower's stream task is watched by the chain indexer task: its panic stops the wallet under
// that task's name, while a follower that runs on keeps the supervision going until it is stopped.
TEST(Supervisor, AFollowerStreamPanicEndsTheWalletAsAChainIndexerPanic) {
  auto follower = kirrow_chain::follow::FollowerTasks::spawn(
      [](std::stop_token) { platform::panic("stream broke"); }, [](std::stop_token) {});
  std::stop_source outer;
  Supervisor tasks(outer.get_token());
  tasks.spawn("Chain indexer task exited", "unexpected panic in the chain indexer task",
              [&](std::stop_token st) { return watch_chain_follower(follower, std::move(st)); });
  auto ended = tasks.supervise();
  ASSERT_TRUE(ended && ended->outcome.error);
  EXPECT_TRUE(ended->outcome.panicked);
  EXPECT_EQ(ended->outcome.error->message(),
            "unexpected panic in the chain indexer task: the chain follower's stream task ended: stream broke");

  auto healthy = kirrow_chain::follow::FollowerTasks::spawn(
      [](std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, st, [] { return false; });
      },
      [](std::stop_token) {});
  Supervisor running(outer.get_token());
  running.spawn("Chain indexer task exited", "unexpected panic in the chain indexer task",
                [&](std::stop_token st) { return watch_chain_follower(healthy, std::move(st)); });
  std::jthread signal([&] { outer.request_stop(); });
  EXPECT_FALSE(running.supervise());  // the shutdown signal, not the task, ended it
}

// The exit event of the task that ended carries its result under the task's own field, in debug form.
TEST(Supervisor, ExitEventResultFieldsAndForms) {
  EXPECT_EQ(task_result_field("Chain indexer task exited"), "chain_indexer_result");
  EXPECT_EQ(task_result_field("RPC task exited"), "rpc_server_result");
  for (const char* sync : {"Wallet steady-state sync task exited", "Wallet recover-history sync task exited",
                           "Wallet batch decryptor task exited", "Wallet data-requests sync task exited"})
    EXPECT_EQ(task_result_field(sync), "wallet_sync_result") << sync;

  EXPECT_EQ(task_result_debug(TaskOutcome{}), "Ok(())");
  EXPECT_EQ(task_result_debug(TaskOutcome{std::nullopt, 7}), "Ok(())");
  EXPECT_EQ(task_result_debug(TaskOutcome{WalletError::literal(ErrorKind::Sync, "the \"tree\" diverged"), std::nullopt}),
            "Err(WalletError { kind: Sync, message: \"the \\\"tree\\\" diverged\" })");
  EXPECT_EQ(task_result_debug(TaskOutcome{WalletError::literal(ErrorKind::Generic, ""), std::nullopt}),
            "Err(WalletError { kind: Generic })");
}

}  // namespace supervisor_test
}  // namespace kirrow_core::commands
