#pragma once
// Why the configured RPC credentials were refused. Every kind shows the same catalogue text: the
// message names no entry, so a log never carries a password or a hash; the kind says which rule broke.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace kirrow_core::json_rpc {

namespace rpc_auth_error {
// The localized "err-init-rpc-auth-invalid" text every kind shows.
std::string invalid_message();

// An entry under the cookie's own user name.
struct CookieUserReserved {
  static constexpr std::string_view kName = "CookieUserReserved";
  std::string message() const { return invalid_message(); }
};
// Neither or both of password and pwhash.
struct SecretNotSingle {
  static constexpr std::string_view kName = "SecretNotSingle";
  std::string message() const { return invalid_message(); }
};
struct EmptyPassword {
  static constexpr std::string_view kName = "EmptyPassword";
  std::string message() const { return invalid_message(); }
};
// A pwhash that does not parse, or that the empty password matches.
struct PwhashInvalid {
  static constexpr std::string_view kName = "PwhashInvalid";
  std::string message() const { return invalid_message(); }
};
}  // namespace rpc_auth_error

using RpcAuthError = platform::ErrorKinds<rpc_auth_error::CookieUserReserved, rpc_auth_error::SecretNotSingle,
                                          rpc_auth_error::EmptyPassword, rpc_auth_error::PwhashInvalid>;

}  // namespace kirrow_core::json_rpc
