// The real zavi-engine holds seeds: whatever core limit it is started with it takes no core, and no
// process of the same user without the ptrace right can read its memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "engine_process.hpp"
#include "platform/test_support/process_dumps.hpp"

namespace {

TEST(EngineDumps, NoCoreAndClosedToOtherProcesses) {
  rlimit saved{};
  ::getrlimit(RLIMIT_CORE, &saved);
  rlimit raised = saved;
  raised.rlim_cur = raised.rlim_max;
  ::setrlimit(RLIMIT_CORE, &raised);
  std::optional<zavi_engine::testing::EngineProcess> process;
  platform::test_support::start_without_capabilities([&] { process.emplace(std::vector<std::string>{"light"}); });
  ::setrlimit(RLIMIT_CORE, &saved);
  auto& engine = *process;
  // An answer shows the loop running, past the start-up.
  EXPECT_NE(engine.ask("{\"op\":\"nope\"}\n").find("unknown variant"), std::string::npos);
  EXPECT_EQ(platform::test_support::core_limits(engine.pid()), (std::pair<std::string, std::string>{"0", "0"}));
  EXPECT_EQ(platform::test_support::readable_without_ptrace_right(engine.pid()), std::optional<bool>(false));
  EXPECT_EQ(engine.finish().status, 0);
}

}  // namespace
