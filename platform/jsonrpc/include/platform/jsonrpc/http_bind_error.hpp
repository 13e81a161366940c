#pragma once
// Why a server could not start listening: one struct per step of opening the listener. `message()` is
// the system's text for the failure; `code` its error number.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace platform::jsonrpc {

namespace http_bind_error {
// What every step's failure carries.
struct StepFailed {
  int code = 0;
  std::string text;
  std::string message() const { return text; }
};
// The socket could not be opened.
struct Open : StepFailed {
  static constexpr std::string_view kName = "Open";
  std::string debug() const { return "Open { code: " + std::to_string(code) + " }"; }
};
// The socket could not be set to reuse its address.
struct ReuseAddress : StepFailed {
  static constexpr std::string_view kName = "ReuseAddress";
  std::string debug() const { return "ReuseAddress { code: " + std::to_string(code) + " }"; }
};
// The address could not be bound (in use, not local, not permitted).
struct Bind : StepFailed {
  static constexpr std::string_view kName = "Bind";
  std::string debug() const { return "Bind { code: " + std::to_string(code) + " }"; }
};
// The socket could not be set listening.
struct Listen : StepFailed {
  static constexpr std::string_view kName = "Listen";
  std::string debug() const { return "Listen { code: " + std::to_string(code) + " }"; }
};
// The bound address could not be read back.
struct LocalAddress : StepFailed {
  static constexpr std::string_view kName = "LocalAddress";
  std::string debug() const { return "LocalAddress { code: " + std::to_string(code) + " }"; }
};
}  // namespace http_bind_error

using HttpBindError = platform::ErrorKinds<http_bind_error::Open, http_bind_error::ReuseAddress, http_bind_error::Bind,
                                           http_bind_error::Listen, http_bind_error::LocalAddress>;

}  // namespace platform::jsonrpc
