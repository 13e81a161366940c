// Carrying a task body's exception to its owner: what comes back is the thrown object itself, and what
// this code base never throws is left to the terminate handler.
#include "platform/runtime/capture_exception.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "platform/panic.hpp"
#include "platform/runtime/terminate.hpp"
#include "platform/thread_name.hpp"

namespace {

using namespace platform::runtime;

// Runs `body` on a thread of its own, as the owners do, and returns what it carried out.
std::exception_ptr capture_on_thread(std::function<void()> body) {
  std::exception_ptr carried;
  std::thread([&] {
    platform::set_thread_name("task body");
    carried = capture_exception(body);
  }).join();
  return carried;
}

TEST(CaptureException, AReturningBodyCarriesNothing) {
  int runs = 0;
  EXPECT_EQ(capture_exception([&] { ++runs; }), nullptr);
  EXPECT_EQ(runs, 1);
}

TEST(CaptureException, APanicComesBackWhole) {
  const std::uint32_t line = __LINE__ + 1;
  const std::exception_ptr carried = capture_on_thread([] { platform::panic("broken invariant"); });
  ASSERT_NE(carried, nullptr);
  try {
    std::rethrow_exception(carried);
  } catch (const platform::Panic& p) {
    EXPECT_EQ(p.message(), "broken invariant");
    EXPECT_NE(std::string(p.file()).find("capture_exception_test.cpp"), std::string::npos) << p.file();
    EXPECT_EQ(p.line(), line);
  }
}

// Each comes back as its own type, not as the handler's: the owner can catch the derived type and read
// what only it carries.
TEST(CaptureException, StandardExceptionsKeepTheirTypeAndText) {
  struct Case {
    std::function<void()> raise;
    std::string type;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("disk full"); }, "std::runtime_error", "disk full"},
      {[] { throw std::out_of_range("index 7"); }, "std::out_of_range", "index 7"},
      {[] { throw std::bad_alloc(); }, "std::bad_alloc", "std::bad_alloc"},
  };
  for (const auto& c : cases) {
    const std::exception_ptr carried = capture_on_thread(c.raise);
    ASSERT_NE(carried, nullptr) << c.type;
    // Described on the owner's thread, with no exception in flight there.
    const PanicReport report = describe_exception(carried);
    EXPECT_EQ(report.type, c.type);
    EXPECT_EQ(report.message, std::optional<std::string>(c.message)) << c.type;
    EXPECT_EQ(report.thread, std::optional<std::string>("main")) << c.type;
  }

  const std::exception_ptr carried = capture_on_thread(
      [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write"); });
  try {
    std::rethrow_exception(carried);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
  }
}

TEST(CaptureException, DescribingNothingReportsNoException) {
  const PanicReport report = describe_exception(nullptr);
  EXPECT_EQ(report.type, "");
  EXPECT_EQ(report.message, std::nullopt);
}

// An exception of no type this code base throws is not carried: it ends the thread that ran the body, and
// the terminate handler names its type.
TEST(CaptureExceptionDeathTest, AnUnknownTypeReachesTheTerminateHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_terminate_handler();
        (void)capture_on_thread([] { throw 42; });
      },
      testing::ExitedWithCode(kPanicExitStatus),
      "^thread 'task body' ended by an uncaught exception of type int:\n");
}

}  // namespace
