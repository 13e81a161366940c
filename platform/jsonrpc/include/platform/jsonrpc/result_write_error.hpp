#pragma once
// Why a method's result writer gave up on its value (a failure other than the response's size bound).
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace platform::jsonrpc {

namespace result_write_error {
// The value could not be written; `reason` is the writer's own text, which in-process callers pass on.
struct Failed {
  static constexpr std::string_view kName = "Failed";
  std::string reason;
  std::string message() const { return reason; }
  std::string debug() const { return "Failed { reason: " + reason + " }"; }
};
}  // namespace result_write_error

using ResultWriteError = platform::ErrorKinds<result_write_error::Failed>;

// What a result writer returns: nothing when the value is written, the reason otherwise.
using ResultWriteStatus = platform::Status<ResultWriteError>;

}  // namespace platform::jsonrpc
