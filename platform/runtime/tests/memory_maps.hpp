#pragma once
// Threads that are never joined keep their stacks mapped; the suites count mappings to catch them.
#include <cstddef>
#include <fstream>
#include <string>

namespace runtime_test_support {

inline std::size_t memory_map_count() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

}  // namespace runtime_test_support
