// The shutdown signals: the first one is reported and marks the process; later ones are absorbed.
#include <gtest/gtest.h>

#include <csignal>

#include "norla_chain/diagnostic/task.hpp"
#include "norlad/components/runtime/signal.hpp"

using norlad::components::runtime::ShutdownSignal;

TEST(ShutdownSignalDeathTest, FirstSignalOnlyAndLaterOnesAbsorbed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process: the flag is process-wide and never cleared.
  EXPECT_EXIT(
      {
        ShutdownSignal::install();
        if (norla_chain::diagnostic::is_shutting_down()) std::_Exit(3);
        std::raise(SIGTERM);
        std::raise(SIGINT);  // both pending: exactly one is reported
        const auto k = ShutdownSignal::wait();
        if (!norla_chain::diagnostic::is_shutting_down()) std::_Exit(4);
        if (!(k.kind == 15 && k.name == "SIGTERM") && !(k.kind == 2 && k.name == "SIGINT")) std::_Exit(5);
        std::raise(SIGINT);  // absorbed: no second report, no termination
        std::raise(SIGTERM);
        if (ShutdownSignal::try_take()) std::_Exit(6);
        std::_Exit(0);
      },
      // The line is written inside the "sig" span that names the signal it reports.
      testing::ExitedWithCode(0),
      "sig\\{kind=(2 name=SIGINT|15 name=SIGTERM)\\}: norlad::signal: received SIG(INT|TERM), starting shutdown");
}
