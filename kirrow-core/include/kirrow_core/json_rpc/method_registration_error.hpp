#pragma once
// Why a group's methods cannot be registered into a method set: one struct per kind. `message()` is the
// text the start-up error shows.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace kirrow_core::json_rpc {

namespace method_registration_error {
// The name is taken in the set already (by the same group, or by the set being merged into).
struct AlreadyRegistered {
  static constexpr std::string_view kName = "AlreadyRegistered";
  std::string method;
  std::string message() const { return "Method '" + method + "' is already registered"; }
  std::string debug() const { return "AlreadyRegistered { method: " + method + " }"; }
};
// The key methods were asked for without what their bodies read.
struct MissingKeyState {
  static constexpr std::string_view kName = "MissingKeyState";
  std::string message() const { return "the key methods need the base state, the key store and a chain source"; }
};
}  // namespace method_registration_error

using MethodRegistrationError =
    platform::ErrorKinds<method_registration_error::AlreadyRegistered, method_registration_error::MissingKeyState>;

}  // namespace kirrow_core::json_rpc
