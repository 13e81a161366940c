// The norlad program: all logic lives in the node library.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "norlad/application/application.hpp"

int main(int argc, char** argv) {
  // Backtraces of panics on by default; ordinary errors' backtraces off unless the user chose.
  if (std::getenv("RUST_BACKTRACE") == nullptr) {
    setenv("RUST_BACKTRACE", "1", 1);
    if (std::getenv("RUST_LIB_BACKTRACE") == nullptr) setenv("RUST_LIB_BACKTRACE", "0", 1);
  }
  std::vector<std::string> args(argv, argv + argc);
  return norlad::application::run(std::move(args), std::cout, std::cerr, norlad::config::process_environment());
}
