#include <string_view>
#include <vector>

#include "platform/runtime/terminate.hpp"
#include "zavi_engine/engine.hpp"

int main(int argc, char** argv) {
  // First, so that an exception leaving any thread is reported with its message and thread.
  platform::runtime::install_terminate_handler();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zavi_engine::run_engine(args);
}
