#pragma once
// The caller's file and line for log events and panics. std::source_location where the standard library
// offers it; otherwise (clang 14 over libstdc++ 12, which the fuzz build uses) the same interface over the
// compiler's __builtin_FILE and __builtin_LINE.
#include <cstdint>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace platform {

#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
class source_location {
 public:
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           std::uint_least32_t line = __builtin_LINE()) noexcept {
    source_location s;
    s.file_ = file;
    s.line_ = line;
    return s;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return 0; }
  constexpr const char* function_name() const noexcept { return ""; }

 private:
  const char* file_ = "unknown";
  std::uint_least32_t line_ = 0;
};
#endif

}  // namespace platform
