#pragma once
// How the node's method bodies turn failures into JSON-RPC error objects: the legacy codes of the family's
// node interface, and the few conversions every body uses. A converted message is the failure's display
// text unchanged (no prefix, no code, no added period); only invalid-parameter and oversized-response
// errors carry data, so nothing here sets it.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "norla_chain/primitives/node_rules.hpp"
#include "norla_rpc/envelope.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

enum class LegacyCode : std::int8_t {
  Success = 0,                  // a failure reported with its own text and no code of its own
  Misc = -1,                    // nothing to answer yet, a failed service call, a panicked or cancelled task
  InvalidAddressOrKey = -5,     // an address or key that does not parse or is not for this network
  InvalidParameter = -8,        // a decoded parameter the method does not accept
  Deserialization = -22,        // submitted data that does not decode
  ClientNodeAlreadyAdded = -23,  // a node address the address book already knows
  Verify = -25,                 // a submitted transaction that verification refused
};

// Widened with its sign.
constexpr std::int32_t code_of(LegacyCode code) { return static_cast<std::int32_t>(code); }

// An error object with a code and a message and no data.
ErrorObject error_object(std::int32_t code, std::string message);
inline ErrorObject error_object(LegacyCode code, std::string message) {
  return error_object(code_of(code), std::move(message));
}
inline ErrorObject misc_error_object(std::string message) { return error_object(LegacyCode::Misc, std::move(message)); }

template <class T>
using RpcResult = platform::Result<T, ErrorObject>;

// The text a failure shows a person: a plain text as it is, otherwise its `message()` or `message` member.
template <class E>
std::string display_text(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(e));
  } else if constexpr (requires { { e.message() } -> std::convertible_to<std::string_view>; }) {
    return std::string(std::string_view(e.message()));
  } else if constexpr (requires { { e.message } -> std::convertible_to<std::string_view>; }) {
    return std::string(std::string_view(e.message));
  } else {
    static_assert(sizeof(E) == 0, "a failure type needs a display text");
  }
}

// The chain's conversion of an internal failure: code -1 with the display text and no data. `Error` is the
// node's error object or another error record made of a code and a message.
template <class Error = ErrorObject, class T, class E>
platform::Result<T, Error> misc_error(platform::Result<T, E> outcome) {
  auto mapped = norla_chain::primitives::map_failure_to_misc_rpc_error(std::move(outcome),
                                                                        [](const E& e) { return display_text(e); });
  if (mapped.ok()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(mapped).value();
    }
  }
  auto failure = std::move(mapped).error();
  if constexpr (std::is_same_v<Error, ErrorObject>) {
    return platform::err(error_object(static_cast<std::int32_t>(failure.code), std::move(failure.message)));
  } else {
    return platform::err(Error{static_cast<decltype(Error::code)>(failure.code), std::move(failure.message)});
  }
}

// An absent value becomes the error with `code` and the fixed `message`.
template <class T>
RpcResult<T> error_if_absent(std::optional<T> value, std::int32_t code, std::string_view message) {
  if (value) return std::move(*value);
  return platform::err(error_object(code, std::string(message)));
}
template <class T>
RpcResult<T> error_if_absent(std::optional<T> value, LegacyCode code, std::string_view message) {
  return error_if_absent(std::move(value), code_of(code), message);
}
template <class T>
RpcResult<T> misc_error_if_absent(std::optional<T> value, std::string_view message) {
  return error_if_absent(std::move(value), LegacyCode::Misc, message);
}

// A method's answer from a result record with a `write(JsonWriter&) const` member.
template <class T>
MethodOutcome record_outcome(T value) {
  return ResultWriter([v = std::move(value)](JsonWriter& w) -> ResultWriteStatus {
    v.write(w);
    return {};
  });
}

// A method's answer from a body outcome: the record on success, the error object otherwise.
template <class T>
MethodOutcome outcome_of(RpcResult<T> result) {
  if (!result.ok()) return std::move(result).error();
  return record_outcome(std::move(result).value());
}

// The answer of a method that is not available in this build.
inline constexpr std::string_view kMethodNotBuilt = "method not built";
ErrorObject method_not_built();

}  // namespace norla_rpc
