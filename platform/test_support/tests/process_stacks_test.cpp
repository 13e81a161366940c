// The stacks a test adds to its failure when a program would not stop: one line per distinct stack, the
// innermost frame first, names only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/test_support/norlad_process.hpp"

namespace {

// Where the held program waits: a frame the stacks must name.
[[gnu::noinline]] void held_in_a_named_frame() {
  for (;;) ::pause();
}

TEST(ProcessStacks, AHeldProgramShowsWhereItWaits) {
  if (std::system("command -v gdb > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gdb on this machine";
  const pid_t held = ::fork();
  ASSERT_GE(held, 0);
  if (held == 0) held_in_a_named_frame();
  // Until the child is in its frame; gdb reads it wherever it is, so a few tries are enough.
  std::string stacks;
  for (int i = 0; i < 50 && stacks.find("held_in_a_named_frame") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stacks = norlad_process::Process::thread_stacks(held);
    if (stacks.empty()) break;
  }
  ::kill(held, SIGKILL);
  ::waitpid(held, nullptr, 0);
  if (stacks.empty()) GTEST_SKIP() << "gdb cannot attach here (ptrace refused)";
  EXPECT_EQ(stacks.rfind("stack: 1 thread: ", 0), 0u) << stacks;
  EXPECT_NE(stacks.find("held_in_a_named_frame"), std::string::npos) << stacks;
  EXPECT_EQ(stacks.find("\n#"), std::string::npos) << "frames are folded into their stack's line:\n" << stacks;
}

// A program gone before the stacks are read gives none.
TEST(ProcessStacks, AnEndedProgramHasNone) {
  pid_t gone;
  {
    norlad_process::Process quick({}, {"PATH=/usr/bin:/bin"}, "/bin/true");
    gone = quick.pid();
    EXPECT_EQ(quick.wait(), 0);
  }
  EXPECT_EQ(norlad_process::Process::thread_stacks(gone), "");
}

}  // namespace
