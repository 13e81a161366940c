#pragma once
// Makes a thread of a real program throw a panic, through the module of src/throw_in_thread.cpp that the
// program is started with (LD_PRELOAD): the program runs as it always does until the suite asks, and the
// suite then sees how the program reports an exception that leaves a thread of it.
#include "platform/build_paths/build_paths.hpp"
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace platform::test_support {

inline const std::filesystem::path kThrowInThreadModule =
    platform::build_paths::binary_dir() / "tests" / "libplatform_test_throw_in_thread.so";

class ThrowInThread {
 public:
  // `dir`: a folder of the test's own for the trigger file; `thread`: the name the throwing thread takes.
  ThrowInThread(std::filesystem::path dir, std::string thread) : trigger_(std::move(dir) / "throw-now"), thread_(std::move(thread)) {}

  // The variables that load the module into the program.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"LD_PRELOAD", preload()},
            {"BRELM_TEST_THROW_WHEN", trigger_.string()},
            {"BRELM_TEST_THROW_THREAD", thread_}};
  }
  std::vector<std::string> env_lines() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : env()) out.push_back(k + "=" + v);
    return out;
  }
  // The thread throws a panic with `message` (written whole before the module can see the file).
  void throw_now(const std::string& message) const {
    const std::filesystem::path part = trigger_.string() + ".part";
    {
      std::ofstream out(part, std::ios::binary);
      out << message;
    }
    std::filesystem::rename(part, trigger_);
  }

 private:
  // A sanitized program wants its address-sanitizer runtime first among the preloaded libraries: the one
  // this suite runs with is the one the program was built with.
  static std::string preload() {
    std::string out;
#if defined(__SANITIZE_ADDRESS__)
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      const auto at = line.find('/');
      if (at == std::string::npos || line.find("libasan.so", at) == std::string::npos) continue;
      out = line.substr(at) + ":";
      break;
    }
#endif
    return out + kThrowInThreadModule.string();
  }

  std::filesystem::path trigger_;
  std::string thread_;
};

}  // namespace platform::test_support
