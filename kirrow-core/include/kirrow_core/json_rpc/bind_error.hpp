#pragma once
// Why a call's `params` cannot be bound to its method: one struct per kind. `message()` is the text that
// becomes the data of the invalid-params error.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace kirrow_core::json_rpc {

namespace bind_error {
// A required positional parameter after the last one given.
struct NoMoreParams {
  static constexpr std::string_view kName = "NoMoreParams";
  std::string message() const { return "No more params"; }
};
// Between positional parameters, something other than "[", "]" or ","; `rest` is the rest of the text,
// already quoted (or redacted for a secret-bearing method).
struct UnexpectedToken {
  static constexpr std::string_view kName = "UnexpectedToken";
  std::string rest;
  std::string message() const { return "Invalid params. Expected one of '[', ']' or ',' but found " + rest; }
};
// JSON that does not parse, or a value its parameter refuses; `located` is the reader's report, ending
// with where it stopped ("... at line L column C").
struct Invalid {
  static constexpr std::string_view kName = "Invalid";
  std::string located;
  std::string message() const { return located; }
};
}  // namespace bind_error

using BindError = platform::ErrorKinds<bind_error::NoMoreParams, bind_error::UnexpectedToken, bind_error::Invalid>;

}  // namespace kirrow_core::json_rpc
