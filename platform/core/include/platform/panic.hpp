#pragma once
// Broken invariants end the owning task with a panic. A panic is an exception that the task's
// supervisor (or a program's main) catches, logs and turns into program exit; it is never used for
// bad input, which is an error value.
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class Panic : public std::logic_error {
 public:
  explicit Panic(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] void panic(std::string_view message);

// Checks a precondition or invariant; cheap enough for release builds.
#define BRELM_ASSERT(cond, msg)                        \
  do {                                                 \
    if (!(cond)) [[unlikely]]                          \
      ::platform::panic(std::string("assertion failed: ") + (msg)); \
  } while (0)

}  // namespace platform
