#include <gtest/gtest.h>

#include "platform/log.hpp"

using namespace platform::log;

TEST(Log, FilterDirectives) {
  ASSERT_TRUE(set_filter("warn,norla_state=debug,norla_network::peer=trace"));
  struct Case {
    Level level;
    const char* target;
    bool on;
  } cases[] = {
      {Level::Warn, "norlad", true},          {Level::Info, "norlad", false},
      {Level::Debug, "norla_state", true},    {Level::Debug, "norla_state::service", true},
      {Level::Trace, "norla_state", false},   {Level::Debug, "norla_statex", false},
      {Level::Trace, "norla_network::peer::handshake", true},
      {Level::Trace, "norla_network", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled(c.level, c.target), c.on) << c.target;
  FilterError e;
  EXPECT_FALSE(set_filter("info,norla_state=loud", &e));
  EXPECT_EQ(e.message(), "invalid log filter directive: \"norla_state=loud\"");
  // The old filter is kept after a bad one.
  EXPECT_TRUE(enabled(Level::Debug, "norla_state"));
  ASSERT_TRUE(set_filter("info"));
}

TEST(Log, RenderTextAndJson) {
  EXPECT_EQ(render(Format::Text, Level::Info, "norla_state::service", "committed block", {{"height", 7}}),
            "INFO norla_state::service: committed block height=7");
  EXPECT_EQ(render(Format::Json, Level::Warn, "panic", "boom \"x\"", {{"thread", "main"}}),
            R"({"level":"WARN","target":"panic","fields":{"message":"boom \"x\"","thread":"main"}})");
}
