#pragma once
// The build folder and the checkout it was configured from, found at run time: every suite, benchmark and
// tool of the build runs from a folder inside the build (bin/, tests/), whose top the configure step marks
// with the file brelm-source-dir, holding the checkout's path. No compiled object carries either path, so
// a checkout at another path compiles from the compiler cache that an earlier one filled.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::build_paths {

inline constexpr const char* kSourceDirMark = "brelm-source-dir";

inline const std::filesystem::path& binary_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
    for (std::filesystem::path d = exe.parent_path(); !d.empty(); d = d.parent_path()) {
      if (std::filesystem::is_regular_file(d / kSourceDirMark, ec)) return d;
      if (d == d.root_path()) break;
    }
    throw std::runtime_error(exe.string() + " does not run from a build folder (no " + kSourceDirMark +
                             " in a folder above it)");
  }();
  return dir;
}

inline const std::filesystem::path& source_dir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path mark = binary_dir() / kSourceDirMark;
    std::ifstream in(mark);
    std::string line;
    if (!std::getline(in, line) || line.empty()) throw std::runtime_error("cannot read " + mark.string());
    return std::filesystem::path(line);
  }();
  return dir;
}

// A program of the build (bin/<name>).
inline std::string program_path(std::string_view name) { return (binary_dir() / "bin" / name).string(); }

}  // namespace platform::build_paths
