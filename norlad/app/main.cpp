// The norlad program: all logic lives in the node library.
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "norlad/application/application.hpp"
#include "platform/runtime/terminate.hpp"
#include "platform/secret_memory.hpp"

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
  std::vector<std::string> args(argv, argv + argc);
  return norlad::application::run(std::move(args), std::cout, std::cerr, norlad::config::process_environment());
}
