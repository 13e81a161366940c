#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/terminate.hpp"
#include "platform/secret_memory.hpp"
#include "zavi_engine/engine.hpp"

int main(int argc, char** argv) {
  // First, so that an exception leaving any thread is reported with its message and thread.
  platform::runtime::install_terminate_handler();
  // The process holds seeds and keys: no core file, and no reading of its memory by another process.
  if (const std::string failed = platform::forbid_core_dumps(); !failed.empty())
    std::cerr << "warning: core dumps stay possible: " << failed << "\n";
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zavi_engine::run_engine(args);
}
