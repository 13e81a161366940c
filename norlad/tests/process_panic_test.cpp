// The real `norlad` when an exception leaves one of its threads: the message and the thread's name reach
// standard error before the process ends, in the text and the JSON log formats; the panic never goes
// through the log, so the log file holds no line of it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/test_support/norlad_process.hpp"
#include "platform/test_support/throw_in_thread.hpp"

namespace {

using namespace norlad_process;
using platform::test_support::ThrowInThread;

std::string panic_log_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits until the file holds `text` (true) or the time is up.
bool wait_for_panic_log(const fs::path& p, const std::string& text, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (panic_log_text(p).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The line of `text` that holds `needle`; empty when none does.
std::string panic_log_line(const std::string& text, const std::string& needle) {
  const auto at = text.find(needle);
  if (at == std::string::npos) return {};
  const auto begin = text.rfind('\n', at);
  const auto end = text.find('\n', at);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
}

TEST(NorladProcess, AnExceptionLeavingAThreadReachesStandardErrorButNotTheLog) {
  struct Case {
    const char* format;
    std::string report;  // on standard error
  };
  const std::string message = "the state refused the batch: no space left on device";
  const Case cases[] = {
      {"text", "thread 'state writer' panicked at "},
      {"json", "\"target\":\"panic\",\"thread\":\"state writer\",\"exception.type\":\"panic\",\"exception.message\":\"" + message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    RunPlace place;
    const fs::path log = place.dir.path() / "norlad.log";
    const ThrowInThread thrower(place.dir.path(), "state writer");
    Env env = place.overrides();
    env.push_back({"NORLA_TRACING__LOG_FILE", log.string()});
    env.push_back({"NORLA_TRACING__LOG_FORMAT", c.format});
    for (auto& e : thrower.env()) env.push_back(e);
    Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"}, child_environment(place.dir.path(), env));
    ASSERT_TRUE(wait_for_panic_log(log, kStarted, kStartTimeout)) << node.output() << panic_log_text(log);
    thrower.throw_now(message);
    EXPECT_EQ(node.wait(), 101) << node.output();
    const std::string err = node.output();
    EXPECT_NE(err.find(c.report), std::string::npos) << err;
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
    // The log ran up to the panic (its start-up lines are there) but carries nothing of it.
    const std::string logged = panic_log_text(log);
    EXPECT_NE(logged.find(kStarted), std::string::npos) << logged;
    EXPECT_EQ(panic_log_line(logged, message), "") << logged;
  }
}

}  // namespace
