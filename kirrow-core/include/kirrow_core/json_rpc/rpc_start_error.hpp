#pragma once
// Why the wallet's RPC server did not start: one struct per kind. `message()` is the text the start-up
// error shows.
#include <string>
#include <string_view>

#include "kirrow_core/json_rpc/method_registration_error.hpp"
#include "platform/error_kinds.hpp"

namespace kirrow_core::json_rpc {

namespace rpc_start_error {
struct SeveralBinds {
  static constexpr std::string_view kName = "SeveralBinds";
  std::string message() const { return "Only one RPC bind address is supported (for now)"; }
};
// A non-loopback bind address without the insecure-remote opt-in; the text is localised.
struct BindNotLoopback {
  static constexpr std::string_view kName = "BindNotLoopback";
  std::string addr;
  std::string message() const;
  std::string debug() const { return "BindNotLoopback { addr: " + addr + " }"; }
};
// A configured credential under the cookie's own user name; the text is localised.
struct CookieUserReserved {
  static constexpr std::string_view kName = "CookieUserReserved";
  std::string user;
  std::string message() const;
};
// The cookie file could not be written; `text` is its error's message.
struct Cookie {
  static constexpr std::string_view kName = "Cookie";
  std::string text;
  std::string message() const { return text; }
};
// The configured credentials were refused; `text` is the credential error's message (it names no secret).
struct Credentials {
  static constexpr std::string_view kName = "Credentials";
  std::string text;
  std::string message() const { return text; }
};
// Two method sets register the same method.
struct DuplicateMethod {
  static constexpr std::string_view kName = "DuplicateMethod";
  MethodRegistrationError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "DuplicateMethod { " + error.debug() + " }"; }
};
// The endpoint could not be opened; `text` is the listener's error.
struct Listen {
  static constexpr std::string_view kName = "Listen";
  std::string text;
  std::string message() const { return text; }
};
}  // namespace rpc_start_error

using RpcStartError =
    platform::ErrorKinds<rpc_start_error::SeveralBinds, rpc_start_error::BindNotLoopback,
                         rpc_start_error::CookieUserReserved, rpc_start_error::Cookie, rpc_start_error::Credentials,
                         rpc_start_error::DuplicateMethod, rpc_start_error::Listen>;

}  // namespace kirrow_core::json_rpc
