#pragma once
// Broken invariants end the owning task with a panic; a panic is never used for bad input, which is an
// error value.
//
// A panic is deliberately not a std::exception: `catch (const std::exception&)` and the like, written to
// turn a failed library call into an error answer, never see one, so a broken invariant cannot be
// reported as an ordinary failure and the program carry on. Only the owner of a task catches a panic,
// through catch_panic below: the RPC server answering the one call that hit it, a task supervisor that
// logs it and stops, a program's main that turns it into exit status. A task's thread hands what it threw to
// its owner as a std::exception_ptr (platform::runtime::capture_exception, which takes panics and standard
// exceptions only); the terminate handler alone sees every type. RAII guards release the rest.
#include <cstdint>
#include "platform/source_location.hpp"
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform {

class Panic final {
 public:
  explicit Panic(std::string message, platform::source_location where = platform::source_location::current())
      : message_(std::move(message)), file_(where.file_name()), line_(where.line()) {}
  const char* what() const noexcept { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // Where the panic was raised, for the panic record.
  const char* file() const noexcept { return file_; }
  std::uint32_t line() const noexcept { return line_; }

 private:
  std::string message_;
  const char* file_;
  std::uint32_t line_;
};

[[noreturn]] void panic(std::string_view message, platform::source_location where = platform::source_location::current());

// Runs f() and returns its result; a panic raised inside is handed to on_panic, whose result (of the
// same type) is returned instead. The one way an owner of a task catches a panic.
template <class F, class OnPanic>
auto catch_panic(F&& f, OnPanic&& on_panic) -> std::invoke_result_t<F&> {
  try {
    return f();
  } catch (const Panic& p) {
    return on_panic(p);
  }
}

// Checks a precondition or invariant; cheap enough for release builds.
#define BRELM_ASSERT(cond, msg)                        \
  do {                                                 \
    if (!(cond)) [[unlikely]]                          \
      ::platform::panic(std::string("assertion failed: ") + (msg)); \
  } while (0)

}  // namespace platform
