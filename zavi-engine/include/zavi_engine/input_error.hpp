#pragma once
// Why the buffered input refuses a read: its own header, since the frame and scan errors hold it.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace zavi_engine {

// Why the buffered input refuses a read.
namespace input_error {
// The descriptor's read failed; `code` is the system's error number ("Bad file descriptor (os error 9)").
struct Os {
  static constexpr std::string_view kName = "Os";
  int code = 0;
  std::string message() const;
  std::string debug() const { return "Os { code: " + std::to_string(code) + " }"; }
};
// No line feed within the bound, or the input ended before one.
struct Line {
  static constexpr std::string_view kName = "Line";
  std::string message() const { return "missing or excessive input line"; }
};
// The input ended before the bytes asked for.
struct UnexpectedEnd {
  static constexpr std::string_view kName = "UnexpectedEnd";
  std::string message() const { return "failed to fill whole buffer"; }
};
}  // namespace input_error
using InputError = platform::ErrorKinds<input_error::Os, input_error::Line, input_error::UnexpectedEnd>;

}  // namespace zavi_engine
