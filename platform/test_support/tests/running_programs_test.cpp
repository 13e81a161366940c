// The log tails a failed call prints name each running program with whether it still runs or how it ended,
// read without reaping it: a node that ended by itself (an outside Ctrl-C, a crash) tells from one that hangs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>

#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace std::chrono_literals;

TEST(RunningPrograms, LogTailsSayWhetherEachProgramRunsOrHowItEnded) {
  struct Case {
    const char* script;
    const char* state;
    int status;  // what `wait` then takes; the running one is killed first
  };
  const Case cases[] = {
      {"echo started; exec sleep 60", "running", 128 + SIGKILL},
      {"echo started; exit 3", "ended with exit status 3", 3},
      {"echo started; exit 0", "ended with exit status 0", 0},
      {"echo started; kill -9 $$", "killed by signal 9", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    norlad_process::Process p({"-c", c.script}, {"PATH=/usr/bin:/bin"}, "/bin/sh");
    ASSERT_TRUE(p.wait_for("started", 60s)) << p.output();
    const std::string expected = "(pid " + std::to_string(p.pid()) + ", " + c.state + ") ---\nstarted\n";
    // A program that ends is seen as ended once the kernel has it as such, shortly after its output closes:
    // waited for here without reaping it.
    if (std::string(c.state) != "running") {
      siginfo_t ended{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(p.pid()), &ended, WEXITED | WNOWAIT), 0);
    }
    const std::string tails = norlad_process::running_log_tails();
    EXPECT_NE(tails.find("--- latest log of sh " + expected), std::string::npos) << tails;
    // Not reaped by the look: the exit status is still the test's to take.
    if (std::string(c.state) == "running") ::kill(p.pid(), SIGKILL);
    EXPECT_EQ(p.wait(), c.status);
  }
}

}  // namespace
