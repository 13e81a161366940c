#pragma once
// Why a long-poll id is refused: one struct per kind. `message()` is the text the getblocktemplate
// parameter error carries; a field's kinds name the field they refused.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_rpc {

namespace long_poll_error {
// Not 46 characters, or not all ASCII.
struct WrongShape {
  static constexpr std::string_view kName = "WrongShape";
  std::string message() const { return "invalid long poll id, must be 46 ASCII digits / hex chars"; }
};
struct InvalidDigit {
  static constexpr std::string_view kName = "InvalidDigit";
  std::string_view field;
  std::string message() const { return "invalid digit found in string"; }
  std::string debug() const { return "InvalidDigit { field: " + std::string(field) + " }"; }
};
struct TooLarge {
  static constexpr std::string_view kName = "TooLarge";
  std::string_view field;
  std::string message() const { return "number too large to fit in target type"; }
  std::string debug() const { return "TooLarge { field: " + std::string(field) + " }"; }
};
}  // namespace long_poll_error

using LongPollIdError =
    platform::ErrorKinds<long_poll_error::WrongShape, long_poll_error::InvalidDigit, long_poll_error::TooLarge>;

}  // namespace norla_rpc
