// The node's subscriber: events inside their spans as JSON records and text lines, and the component that
// installs it.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norlad/components/tracing/component.hpp"
#include "norlad/components/tracing/subscriber.hpp"
#include "platform/log.hpp"

using namespace norlad::components::tracing;
namespace plog = platform::log;

namespace {

// Handed to the manual clock as its wall time, so the timestamp in the expected lines is a
// constant; whole seconds give the six zeros after the point.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1796882787));  // 2026-12-10T06:06:27Z
constexpr const char* kTarget = "norla_rpc::glimmerd::spans_test";
constexpr const char* kHead = R"({"timestamp":"2026-12-10T06:06:27.000000Z",)";

constexpr std::string_view kSourceKey = R"(,"code.file.path":")";

// Installs the node's subscriber for one test and keeps the lines of this suite's target. A JSON line's
// closing source members (this file and the line) are checked and taken off into `source_lines` (0 for a line
// without them), so the expected lines stay readable.
struct Installed {
  // The sink may be called from another thread, so this guards both vectors; they grow together,
  // and source_lines[i] belongs to lines[i].
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> source_lines;
  // The sink captures this, so the object must stay where it is until the destructor takes the
  // subscriber out again. The filter is set to info first, so that the suite's info events reach
  // the sink whatever an earlier test left behind.
  explicit Installed(SubscriberOptions options) {
    EXPECT_TRUE(plog::set_filter("info"));
    plog::set_subscriber(make_subscriber(
        options,
        [this](std::string line) {
          if (line.find("spans_test") == std::string::npos) return;  // another suite's background task
          std::uint32_t source_line = 0;
          // The search runs from the end, so a message or field that happened to hold the same
          // text earlier in the line would not be mistaken for the closing members.
          if (const auto at = line.rfind(kSourceKey); at != std::string::npos) {
            const std::string members = line.substr(at);
            const std::string file_member = std::string(kSourceKey) + __FILE__ + R"(","code.line.number":)";
            EXPECT_EQ(members.rfind(file_member, 0), 0u) << line;
            source_line = static_cast<std::uint32_t>(std::stoul(members.substr(file_member.size())));
            // Building the members again from the parsed number proves that the line number is a
            // plain decimal and that nothing but the closing brace and newline follows it.
            EXPECT_EQ(members, file_member + std::to_string(source_line) + "}\n") << line;
            // Erases all of the members but their last two characters, the brace and the newline,
            // so what is left is still a complete JSON line.
            line.erase(at, members.size() - 2);
          }
          std::lock_guard lock(mu);
          lines.push_back(std::move(line));
          source_lines.push_back(source_line);
        },
        std::make_shared<platform::ManualClock>(platform::Clock::time_point{}, kNow)));
  }
  // Without this the process would keep a subscriber whose sink points to a destroyed object.
  ~Installed() { plog::set_subscriber(nullptr); }
};

}  // namespace

TEST(TracingSubscriber, JsonEventInTwoNestedSpans) {
  // Declared before the spans and guards, so it is destroyed after them and the subscriber is
  // still installed while they close.
  Installed sink({LogFormat::Json, true});  // colour never reaches JSON lines
  // The expected lines show what becomes of each field: name is written as field.name because a
  // span's object already has a name, log.skip does not appear, and late stays out until it gets a
  // value.
  const plog::Span outer(plog::Level::Info, kTarget, "outer",
                        {{"a", 1}, {"name", "x\"y"}, {"log.skip", true}, plog::Field::empty("late")});
  const plog::SpanGuard g1 = outer.enter();
  const plog::Span inner = plog::info_span(kTarget, "inner");
  {
    const plog::SpanGuard g2 = inner.enter();
    // The field called target becomes field.target, since the record has its own target. The
    // height is 2^53 + 1, which a double cannot hold exactly, so it is expected as a string, while
    // the small integer stays a number.
    plog::warn(kTarget, "bad \"block\"\n",
              {{"target", 5},
               {"height", std::uint64_t{9007199254740993ull}},
               {"ok", true},
               {"ratio", 0.25},
               {"peer", "1.2.3.4:8233"}});
    // Only fields declared when the span was made can be recorded: late was declared empty and
    // shows from the next event on, undeclared is dropped. Of the 5000 characters 4096 are kept,
    // and a marker replaces the other 904.
    outer.record({{"late", std::string(5000, 'z')}, {"undeclared", 1}});
    plog::info(kTarget, "after record");
  }
  // At this point g2 is gone and g1 still holds outer, so inner must be missing from the third
  // line. The name is 4 characters over the 4096 limit.
  const plog::Span long_name = plog::info_span(kTarget, std::string(4100, 'n'));
  {
    const plog::SpanGuard g3 = long_name.enter();
    plog::info(kTarget, "long span name");
  }
  // Enters outer again while g1 still holds it and leaves before the guard is destroyed; neither
  // this nor any other span step may write a line, so the count below stays at three.
  plog::SpanGuard left = outer.enter();
  left.leave();
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0],
            std::string(kHead) +
                R"("level":"WARN","severity":"WARNING","message":"bad \"block\"\n","target":"norla_rpc::glimmerd::spans_test",)"
                R"("field.target":5,"height":"9007199254740993","ok":true,"ratio":0.25,"peer":"1.2.3.4:8233",)"
                R"("spans":[{"name":"outer","a":1,"field.name":"x\"y"},{"name":"inner"}]})"
                "\n");
  // A field recorded later is appended to the span's fields, bounded like every string.
  EXPECT_EQ(sink.lines[1],
            std::string(kHead) +
                R"("level":"INFO","severity":"INFO","message":"after record","target":"norla_rpc::glimmerd::spans_test",)"
                R"("spans":[{"name":"outer","a":1,"field.name":"x\"y","late":")" +
                std::string(4096, 'z') + R"(...[truncated]"},{"name":"inner"}]})" + "\n");
  // The span made inside `outer` keeps it as parent; its name is bounded too.
  EXPECT_EQ(sink.lines[2],
            std::string(kHead) +
                R"("level":"INFO","severity":"INFO","message":"long span name","target":"norla_rpc::glimmerd::spans_test",)"
                R"("spans":[{"name":"outer","a":1,"field.name":"x\"y","late":")" +
                std::string(4096, 'z') + R"(...[truncated]"},{"name":")" + std::string(4096, 'n') +
                R"(...[truncated]"}]})" + "\n");
}

// Every JSON event names the file and line that logged it, as its last members, after the spans; text lines
// do not.
TEST(TracingSubscriber, JsonEventNamesItsSourceFileAndLine) {
  {
    Installed sink({LogFormat::Json, false});
    // Must stay directly above the log call, because the expected number is this line's own plus
    // one; the same holds for second.
    const std::uint32_t first = __LINE__ + 1;
    plog::info(kTarget, "located");
    const plog::Span span = plog::info_span(kTarget, "in_span", {{"a", 1}});
    const plog::SpanGuard entered = span.enter();
    const std::uint32_t second = __LINE__ + 1;
    plog::warn(kTarget, "located in a span", {{"k", "v"}});
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.source_lines, (std::vector<std::uint32_t>{first, second}));
    EXPECT_EQ(sink.lines[1], std::string(kHead) +
                                 R"("level":"WARN","severity":"WARNING","message":"located in a span",)"
                                 R"("target":"norla_rpc::glimmerd::spans_test","k":"v",)"
                                 R"("spans":[{"name":"in_span","a":1}]})"
                                 "\n");
  }
  {
    // The JSON sink has left its scope by now, so its destructor cannot remove the subscriber
    // installed here.
    Installed sink({LogFormat::Text, false});
    plog::info(kTarget, "located");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].find("code."), std::string::npos) << sink.lines[0];
    EXPECT_EQ(sink.lines[0].find(__FILE__), std::string::npos) << sink.lines[0];
  }
}

TEST(TracingSubscriber, JsonEventOutsideSpansHasNoSpansMember) {
  Installed sink({LogFormat::Json, false});
  plog::info(kTarget, "alone", {{"k", "v"}});
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0], std::string(kHead) +
                               R"("level":"INFO","severity":"INFO","message":"alone","target":"norla_rpc::glimmerd::spans_test","k":"v"})"
                               "\n");
}

TEST(TracingSubscriber, TextLineShowsTheSpanContext) {
  {
    Installed sink({LogFormat::Text, false});
    const plog::Span outer = plog::info_span(kTarget, "sync");
    const plog::SpanGuard g1 = outer.enter();
    const plog::Span inner = plog::info_span(kTarget, "try_to_sync", {{"tip", 7}, {"hash", "00ab"}});
    const plog::SpanGuard g2 = inner.enter();
    plog::info(kTarget, "verified block", {{"height", 8}});
    plog::error(kTarget, "stalled");
    ASSERT_EQ(sink.lines.size(), 2u);
    // The level is padded on the left to five characters, which gives two spaces before INFO and
    // one before ERROR. A span without fields is shown by its bare name, one with fields adds them
    // in braces, and a colon joins the two.
    EXPECT_EQ(sink.lines[0],
              "2026-12-10T06:06:27.000000Z  INFO sync:try_to_sync{tip=7 hash=00ab}: norla_rpc::glimmerd::spans_test: "
              "verified block height=8\n");
    EXPECT_EQ(sink.lines[1],
              "2026-12-10T06:06:27.000000Z ERROR sync:try_to_sync{tip=7 hash=00ab}: norla_rpc::glimmerd::spans_test: "
              "stalled\n");
    // A warning or error through the subscriber is the latest warning, at the event's own time.
    ASSERT_TRUE(latest_warning().has_value());
    EXPECT_EQ(latest_warning()->message, "stalled");
    EXPECT_EQ(latest_warning()->at, kNow);
  }
  // The block above has closed its spans, so sync is the only span in this line.
  Installed sink({LogFormat::Text, true});
  const plog::Span span = plog::info_span(kTarget, "sync", {{"tip", 7}});
  const plog::SpanGuard g = span.enter();
  plog::info(kTarget, "styled", {{"k", 1}});
  ASSERT_EQ(sink.lines.size(), 1u);
  // The escape codes are 2 for dim, 32 for green, 1 for bold, 3 for italic and 0 for reset.
  // Timestamp, target and equals signs are dim, the span's name and braces bold, field names
  // italic; values and the message carry no style.
  EXPECT_EQ(sink.lines[0],
            "\x1b[2m2026-12-10T06:06:27.000000Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[1msync{\x1b[0m\x1b[3mtip\x1b[0m\x1b[2m=\x1b[0m7"
            "\x1b[1m}\x1b[0m: \x1b[2mnorla_rpc::glimmerd::spans_test:\x1b[0m styled \x1b[3mk\x1b[0m\x1b[2m=\x1b[0m1\n");
}

TEST(TracingSubscriber, TheComponentSendsSpannedJsonLinesToTheLogFile) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("norlad-spans-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  norlad::components::tracing::Config config;
  config.log_format = LogFormat::Json;
  config.log_file = dir / "node.log";
  // Journald cannot be activated here, and that must cost no more than a warning: create() still
  // succeeds and the log file still receives its lines.
  config.use_journald = true;
  auto t = Tracing::create(config, norla_chain::parameters::Network::default_regtest(), false, "info", "7.3.0");
  ASSERT_TRUE(t.ok()) << t.error().message();
  std::uint32_t inside_line = 0;
  {
    const plog::Span span = plog::info_span(kTarget, "request", {{"id", 3}});
    const plog::SpanGuard g = span.enter();
    inside_line = __LINE__ + 1;
    plog::info(kTarget, "inside");
  }
  // The file is read only after the shutdown, which also has to detach it: the event logged next
  // would otherwise be a fourth line.
  t.value()->shutdown();
  plog::info(kTarget, "after shutdown: not in the file");
  std::ifstream in(dir / "node.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::filesystem::remove_all(dir);
  // The start message, the journald warning and the event inside the span, in that order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("message":"started tracing component","target":"norlad::components::tracing::component","filter":"\"info\"")"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("level":"WARN","severity":"WARNING","message":"unable to activate configured journald tracing)"),
            std::string::npos)
      << lines[1];
  // Only the end of the line is compared, because the component stamps it with the real time.
  // getline has already removed the newline.
  EXPECT_TRUE(lines[2].ends_with(R"("message":"inside","target":"norla_rpc::glimmerd::spans_test","spans":[{"name":"request","id":3}],)"
                                 R"("code.file.path":")" +
                                 std::string(__FILE__) + R"(","code.line.number":)" + std::to_string(inside_line) +
                                 "}"))
      << lines[2];
}

TEST(TracingSubscriber, ADebugFilterIsWarnedAboutAndShowsNothingBeyondInfo) {
  const auto dir = std::filesystem::temp_directory_path() / ("norlad-spans-debug-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  norlad::components::tracing::Config config;
  // The format is left at its default, and the search for the text form of the shown event further
  // down depends on that.
  config.log_file = dir / "node.log";
  testing::internal::CaptureStderr();
  auto t = Tracing::create(config, norla_chain::parameters::Network::default_regtest(), false, "debug", "7.3.0");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_NE(err.find(kStaticMaxLevelWarning), std::string::npos) << err;
  // The installed filter itself would let this target through at debug, as the check after
  // shutdown() shows, so the refusal comes from the level cap that is in force while the component
  // runs.
  EXPECT_FALSE(plog::enabled(plog::Level::Debug, kTarget));
  EXPECT_FALSE(plog::Span(plog::Level::Debug, kTarget, "debug_span").is_enabled());
  plog::debug(kTarget, "not built in");
  // Proves that the file does receive events, without which the missing debug line would mean
  // nothing.
  plog::info(kTarget, "shown");
  t.value()->shutdown();
  EXPECT_TRUE(plog::enabled(plog::Level::Debug, kTarget));  // the filter's own answer once the cap is gone
  // shutdown() leaves the debug filter in place, so the test puts info back for those that follow.
  ASSERT_TRUE(plog::set_filter("info"));
  std::ifstream in(dir / "node.log");
  std::stringstream s;
  s << in.rdbuf();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(s.str().find("not built in"), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("norla_rpc::glimmerd::spans_test: shown"), std::string::npos) << s.str();
  // An info filter draws no warning.
  testing::internal::CaptureStderr();
  auto quiet = Tracing::create(config, norla_chain::parameters::Network::default_regtest(), false, "info", "7.3.0");
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("warning"), std::string::npos);
  // The config still names a file in the directory removed above, so either outcome of create() is
  // accepted and value() is used only on success. The directory is removed once more in case it
  // was made again.
  if (quiet.ok()) quiet.value()->shutdown();
  std::filesystem::remove_all(dir);
}
