#pragma once
// Why a method's parameters, or a request object inside them, cannot be read: one struct per kind.
// `message()` is the text a caller gets in the "Invalid params" error object.
#include <string>
#include <string_view>
#include <vector>

#include "norla_rpc/json.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

namespace params_error {
// A required positional parameter after the last one given.
struct NoMoreParams {
  static constexpr std::string_view kName = "NoMoreParams";
  std::string message() const { return "No more params"; }
};
// Between positional parameters, something other than "[", "]" or ","; `rest` is the text from there on.
struct UnexpectedToken {
  static constexpr std::string_view kName = "UnexpectedToken";
  std::string rest;
  std::string message() const { return "Invalid params. Expected one of '[', ']' or ',' but found " + debug_quote(rest); }
};
// JSON that does not parse, or a value its parameter refuses; `located` is the reader's text, which ends
// with where the reader stopped ("... at line L column C").
struct Invalid {
  static constexpr std::string_view kName = "Invalid";
  std::string located;
  std::string message() const { return located; }
  std::string debug() const { return "Invalid { located: " + debug_quote(located) + " }"; }
};
// A parsed value that matches none of a request's accepted forms; the caller adds the position.
struct NoVariant {
  static constexpr std::string_view kName = "NoVariant";
  std::string_view form;
  std::string message() const { return "data did not match any variant of untagged enum " + std::string(form); }
  std::string debug() const { return "NoVariant { form: " + std::string(form) + " }"; }
};
// A name that is none of an enumeration's; the caller adds the position.
struct UnknownVariant {
  static constexpr std::string_view kName = "UnknownVariant";
  std::string got;
  std::vector<std::string_view> expected;
  std::string message() const { return unknown_variant(got, expected); }
  std::string debug() const { return "UnknownVariant { got: " + debug_quote(got) + " }"; }
};
}  // namespace params_error

using ParamsError = platform::ErrorKinds<params_error::NoMoreParams, params_error::UnexpectedToken,
                                         params_error::Invalid, params_error::NoVariant,
                                         params_error::UnknownVariant>;

namespace params_error {
// The reader's located text as a failure.
inline platform::Err<ParamsError> invalid(std::string located) {
  return platform::err(ParamsError(Invalid{std::move(located)}));
}
// The JSON reader's failure, whose text already ends with its position.
inline platform::Err<ParamsError> invalid(const platform::JsonError& e) { return invalid(e.message()); }
}  // namespace params_error

}  // namespace norla_rpc
