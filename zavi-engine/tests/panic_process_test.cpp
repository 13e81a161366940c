// The real zavi-engine when an exception leaves one of its threads: the message and the thread's name
// reach standard error, which also carries the engine's log, before the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine_process.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "platform/test_support/throw_in_thread.hpp"

namespace {

using zavi_engine::testing::EngineProcess;

TEST(EnginePanic, AnExceptionLeavingAThreadReachesStandardErrorAndTheLog) {
  platform::test_support::TempDir dir("zavi-panic");
  const platform::test_support::ThrowInThread thrower(dir.path(), "scan helper");
  // The engine takes this suite's environment; the module is for it alone.
  for (const auto& [k, v] : thrower.env()) ::setenv(k.c_str(), v.c_str(), 1);
  EngineProcess engine({"light"});
  for (const auto& [k, v] : thrower.env()) ::unsetenv(k.c_str());
  // An answer shows the loop running.
  EXPECT_NE(engine.ask("{\"op\":\"nope\"}\n").find("unknown variant"), std::string::npos);
  thrower.throw_now("the scan step lost its note position");
  EXPECT_EQ(engine.line(), "");  // the output ends with the process
  const auto end = engine.finish();
  EXPECT_EQ(end.status, 101) << end.err;
  EXPECT_NE(end.err.find("thread 'scan helper' panicked at "), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("\nthe scan step lost its note position\n"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("ERROR panic: the scan step lost its note position thread=scan helper"), std::string::npos)
      << end.err;
  EXPECT_EQ(end.err.find("terminate called"), std::string::npos) << end.err;
}

}  // namespace
