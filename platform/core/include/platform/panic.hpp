#pragma once
// Broken invariants end the owning task with a panic. A panic is an exception that the task's
// supervisor (or a program's main) catches, logs and turns into program exit; it is never used for
// bad input, which is an error value.
#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class Panic : public std::logic_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::logic_error(message), file_(where.file_name()), line_(where.line()) {}
  // Where the panic was raised, for the panic record.
  const char* file() const noexcept { return file_; }
  std::uint32_t line() const noexcept { return line_; }

 private:
  const char* file_;
  std::uint32_t line_;
};

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Checks a precondition or invariant; cheap enough for release builds.
#define BRELM_ASSERT(cond, msg)                        \
  do {                                                 \
    if (!(cond)) [[unlikely]]                          \
      ::platform::panic(std::string("assertion failed: ") + (msg)); \
  } while (0)

}  // namespace platform
