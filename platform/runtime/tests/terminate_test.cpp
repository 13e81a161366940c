// The process's terminate handler: what reaches standard error and the log when an exception leaves a
// thread, and the thread names it reports.
#include "platform/runtime/terminate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <latch>
#include <thread>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/thread_name.hpp"

namespace {

using namespace platform::runtime;

PanicReport describe(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return describe_current_exception();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

TEST(TerminateHandler, DescribesEachKindOfException) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::optional<std::string> message;
    std::string type;
  };
  const Case cases[] = {
      {"panic", [] { platform::panic("broken invariant"); }, "broken invariant", "panic"},
      {"std::exception", [] { throw std::out_of_range("index 7"); }, "index 7", "std::out_of_range"},
      {"text", [] { throw "bare text"; }, "bare text", "char const*"},
      {"other", [] { throw 42; }, std::nullopt, "int"},
  };
  for (const auto& c : cases) {
    const PanicReport r = describe(c.raise);
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(r.type, c.type) << c.what;
    EXPECT_EQ(r.thread, std::optional<std::string>("main")) << c.what;
  }
  const PanicReport p = describe([] { platform::panic("here"); });
  EXPECT_NE(p.file.find("terminate_test.cpp"), std::string::npos) << p.file;
  EXPECT_GT(p.line, 0u);
  EXPECT_EQ(panic_message(describe([] { throw 42; })), "panic with a non-string payload");
}

TEST(TerminateHandler, DefaultTextNamesThreadPlaceAndMessage) {
  PanicReport r;
  r.message = "broken invariant";
  r.type = "panic";
  r.thread = "block write";
  r.file = "norla_state/write.cpp";
  r.line = 12;
  EXPECT_EQ(default_panic_text(r), "thread 'block write' panicked at norla_state/write.cpp:12:\nbroken invariant\n");
  r.type = "std::runtime_error";
  r.thread.reset();
  EXPECT_EQ(default_panic_text(r), "thread 'unnamed' ended by an uncaught exception of type std::runtime_error:\n"
                                   "broken invariant\n");
}

TEST(ThreadName, MainNamedInheritedAndCut) {
  EXPECT_EQ(platform::thread_name(), std::optional<std::string>("main"));
  std::optional<std::string> unnamed, named, cut;
  std::thread([&] { unnamed = platform::thread_name(); }).join();
  std::thread([&] {
    platform::set_thread_name("block write");
    named = platform::thread_name();
    platform::set_thread_name("a name far longer than fifteen bytes");
    cut = platform::thread_name();
  }).join();
  EXPECT_EQ(unnamed, std::nullopt);  // it carries the program's name, which it only inherited
  EXPECT_EQ(named, std::optional<std::string>("block write"));
  EXPECT_EQ(cut, std::optional<std::string>("a name far long"));
}

// A runtime's task thread carries its task's name.
TEST(ThreadName, RuntimeTasksAreNamed) {
  Runtime rt;
  std::promise<std::optional<std::string>> seen;
  rt.spawn("state writer", [&](std::stop_token) { seen.set_value(platform::thread_name()); });
  EXPECT_EQ(seen.get_future().get(), std::optional<std::string>("state writer"));
  (void)rt.shutdown_timeout(std::chrono::seconds(10));
}

// The log's built-in writer goes to standard error, so both the report and the event show there; the
// flush hook runs after the event.
TEST(TerminateHandlerDeathTest, APanicOnAWorkerReachesStandardErrorAndTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement is expanded inside the macro, so its call site is the macro's line.
  const std::uint32_t line = __LINE__ + 1;
  EXPECT_EXIT(
      {
        install_terminate_handler();
        set_panic_log_flush([] { std::fputs("log flushed\n", stderr); });
        std::thread t([] {
          platform::set_thread_name("block write");
          platform::panic("the database refused the batch");
        });
        t.join();
      },
      testing::ExitedWithCode(kPanicExitStatus),
      "^thread 'block write' panicked at [^\n]*terminate_test.cpp:" + std::to_string(line) +
          ":\nthe database refused the batch\n"
          "[^\n]*ERROR panic: the database refused the batch[^\n]*thread=block write[^\n]*\n"
          "log flushed\n$");
}

TEST(TerminateHandlerDeathTest, AnyOtherExceptionIsReportedWithItsType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_terminate_handler([](const PanicReport& r) {
          return "custom: " + panic_message(r) + " on " + r.thread.value_or("unnamed") + " (" + r.type + ")\n";
        });
        std::thread t([] { throw std::runtime_error("disk full"); });
        t.join();
      },
      testing::ExitedWithCode(kPanicExitStatus), "^custom: disk full on unnamed \\(std::runtime_error\\)\n");
}

// Two threads that end at once give one report: the second waits in the handler while the first writes its
// report and its log (which takes its time here), and the process ends with the first one's status.
TEST(TerminateHandlerDeathTest, TwoThreadsEndingAtOnceGiveOneReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_terminate_handler();
        set_panic_log_flush([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          std::fputs("log flushed\n", stderr);
        });
        std::latch both(2);
        const auto end = [&both](const char* name) {
          platform::set_thread_name(name);
          both.arrive_and_wait();
          platform::panic("both at once");
        };
        std::thread first(end, "first");
        std::thread second(end, "second");
        first.join();
        second.join();
      },
      testing::ExitedWithCode(kPanicExitStatus),
      "^thread '(first|second)' panicked at [^\n]*:\nboth at once\n"
      "[^\n]*ERROR panic: both at once[^\n]*\n"
      "log flushed\n$");
}

// A log that never writes out cannot keep the process from ending.
TEST(TerminateHandlerDeathTest, AStuckLogDoesNotHoldTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_terminate_handler();
        set_panic_log_flush([] {
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        });
        std::thread t([] { platform::panic("stuck"); });
        t.join();
      },
      testing::ExitedWithCode(kPanicExitStatus), "panicked at [^\n]*\nstuck\n");
}

}  // namespace
