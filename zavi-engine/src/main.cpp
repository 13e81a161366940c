#include <string_view>
#include <vector>

#include "zavi_engine/engine.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zavi_engine::run_engine(args);
}
