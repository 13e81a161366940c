// The norlad program: all logic lives in the node library.
#include <iostream>
#include <string>
#include <vector>

#include "norlad/application/application.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return norlad::application::run(std::move(args), std::cout, std::cerr, norlad::config::process_environment());
}
