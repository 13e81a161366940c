#pragma once
// A file's whole content, as the suites compare it with what was written.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace norlad_test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace norlad_test
