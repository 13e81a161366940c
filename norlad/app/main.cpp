// The norlad program: all logic lives in the node library.
#include <iostream>
#include <string>
#include <vector>

#include "norlad/application/application.hpp"
#include "platform/runtime/terminate.hpp"

int main(int argc, char** argv) {
  // First, so that an exception leaving any thread is reported, the boot's included.
  platform::runtime::install_terminate_handler();
  std::vector<std::string> args(argv, argv + argc);
  return norlad::application::run(std::move(args), std::cout, std::cerr, norlad::config::process_environment());
}
