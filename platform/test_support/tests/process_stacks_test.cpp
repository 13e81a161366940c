// The stacks a test adds to its failure when a program would not stop: one line per distinct stack, the
// innermost frame first, names only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/test_support/norlad_process.hpp"

namespace {

// Where the held program waits: a frame the stacks must name. It says it is there from inside it, so that
// whatever it is doing once the byte is read, writing or waiting, it is in this frame.
[[gnu::noinline]] void held_in_a_named_frame(int ready) {
  const char byte = 1;
  (void)!::write(ready, &byte, 1);
  for (;;) ::pause();
}

TEST(ProcessStacks, AHeldProgramShowsWhereItWaits) {
  if (std::system("command -v gdb > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gdb on this machine";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t held = ::fork();
  ASSERT_GE(held, 0);
  if (held == 0) held_in_a_named_frame(ready[1]);
  ::close(ready[1]);
  char byte = 0;
  const bool in_frame = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  const std::string stacks = in_frame ? norlad_process::Process::thread_stacks(held) : std::string();
  ::kill(held, SIGKILL);
  ::waitpid(held, nullptr, 0);
  ASSERT_TRUE(in_frame);
  if (stacks.empty()) GTEST_SKIP() << "gdb cannot attach here (ptrace refused)";
  EXPECT_EQ(stacks.rfind("stack: 1 thread: ", 0), 0u) << stacks;
  EXPECT_NE(stacks.find("held_in_a_named_frame"), std::string::npos) << stacks;
  EXPECT_EQ(stacks.find("\n#"), std::string::npos) << "frames are folded into their stack's line:\n" << stacks;
}

// A program that has ended before the stacks are read gives none. It is left unreaped meanwhile, so that its
// id cannot pass to another process (a node of a test running beside this one) that gdb would then stop.
TEST(ProcessStacks, AnEndedProgramHasNone) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(gone), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(norlad_process::Process::thread_stacks(gone), "");
  ::waitpid(gone, nullptr, 0);
}

}  // namespace
