#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "batch_control_test_support/reused_thread_ids.hpp"
#include "checks_fixture.hpp"
#include "norla_consensus/primitives/pool.hpp"
#include "norla_consensus/primitives/vird2.hpp"

namespace norla_consensus::primitives::vird2 {
namespace {

namespace tx = norla_chain::transaction;

Item cross_item() {
  Item it;
  it.bundle = std::make_shared<const tx::ActionBundle>(
      checks::testing::action_bundle(tx::ActionPool::Harvenel, 1, tx::Flags{true, true, true}));
  return it;
}

struct ValidBackend : Backend {
  bool validate(std::span<const Item>, std::uint8_t) const override { return true; }
};

// A backend that holds every batch until the process has begun to exit.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool open = false;
};
Gate& gate() {
  static auto* g = new Gate;
  return *g;
}
void open_gate() {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mu);
    g.open = true;
  }
  g.cv.notify_all();
}
struct HeldBackend : Backend {
  bool validate(std::span<const Item>, std::uint8_t) const override {
    Gate& g = gate();
    std::unique_lock lock(g.mu);
    g.started = true;
    g.cv.notify_all();
    g.cv.wait(lock, [&] { return g.open; });
    return true;
  }
};

// The node's verifiers live as long as the process; at its end each one's worker idles with the result
// channel of its next batch. The leak check at exit must find those channels through the services even
// when it cannot read the workers' stacks (their thread ids were used before): under the sanitizers the
// child fails with a leak report otherwise.
TEST(PrimitivesVird2DeathTest, TheProcessWideVerifiersLeaveNothingUnreachableAtExit) {
  if (!batch_control::testing::pid_namespaces_available()) GTEST_SKIP() << "no PID namespace for this process";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pool and its workers first: only the three verifiers' workers get the ids used before.
  const auto prepare = [] {
    install_backend(std::make_shared<ValidBackend>());
    for_each_on_pool(4 * pool_threads(), [](std::size_t) {});
  };
  // As in a regtest node: the first use starts all three, one verifies a bundle, the other two never get one.
  const auto scenario = [] {
    if (!verifier("vird2_nu6_3_onward").oneshot(cross_item()).get().ok()) std::_Exit(3);
  };
  EXPECT_EXIT(std::_Exit(batch_control::testing::run_with_reused_thread_ids(3, prepare, scenario)),
              ::testing::ExitedWithCode(0), "");
}

// The process ends while a batch is being verified: the exit waits for it and its caller is answered.
batch_control::Future<Answer>*& pending_answer() {
  static batch_control::Future<Answer>* f = nullptr;
  return f;
}
void check_answered() {
  const auto* f = pending_answer();
  if (f == nullptr || !f->is_ready() || !f->get().ok()) std::_Exit(4);
}

TEST(PrimitivesVird2DeathTest, ExitWhileABatchIsVerifiedAnswersItsCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_backend(std::make_shared<HeldBackend>());
        // Exit handlers run last registered first: the gate opens, the pool's exit wait (registered by
        // the first verification) ends, then the answer is checked.
        std::atexit(check_answered);
        pending_answer() = new batch_control::Future<Answer>(verifier("vird2_nu6_3_onward").oneshot(cross_item()));
        {
          Gate& g = gate();
          std::unique_lock lock(g.mu);
          g.cv.wait(lock, [&] { return g.started; });
        }
        std::atexit(open_gate);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norla_consensus::primitives::vird2
