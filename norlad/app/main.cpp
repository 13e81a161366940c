// The norlad program: all logic lives in the node library.
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "norlad/application/application.hpp"
#include "platform/runtime/terminate.hpp"
#include "platform/runtime/time_slice.hpp"
#include "platform/secret_memory.hpp"

namespace {
// The slice every thread of the node asks for (the kernel's default is a few milliseconds).
constexpr std::chrono::microseconds kNodeTimeSlice{200};
}  // namespace

int main(int argc, char** argv) {
  // First, so that an exception leaving any thread is reported, the boot's included. The node's panic
  // goes to standard error alone, never through its log.
  platform::runtime::install_terminate_handler(platform::runtime::default_panic_text,
                                               platform::runtime::PanicLog::NotWritten);
  // The process holds the cookie secret and a configured RPC password: no core file, and no reading of its
  // memory by another process.
  if (const std::string failed = platform::forbid_core_dumps(); !failed.empty())
    std::cerr << "warning: core dumps stay possible: " << failed << "\n";
  // Everything the node creates (its state, peer cache, cookie and log, and their folders) is its user's
  // alone, whatever umask it was started with: another user must not rename, plant or read any of it.
  ::umask(077);
  // Before any thread starts, so that every thread inherits it. A syncing node hands each block from thread
  // to thread many times, each hand-off a wake-up; on processors shared with other work, a woken thread of
  // the default slice waits for the running one's slice to end (milliseconds), and the sync ran at a tenth
  // of its speed. The share of the processors the node gets is unchanged.
  (void)platform::runtime::request_time_slice(kNodeTimeSlice);
  std::vector<std::string> args(argv, argv + argc);
  return norlad::application::run(std::move(args), std::cout, std::cerr, norlad::config::process_environment());
}
