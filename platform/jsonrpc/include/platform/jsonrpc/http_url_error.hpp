#pragma once
// Why a text is not an "http://" URL the client can reach: one struct per kind; `message()` is the text a
// caller reports.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace platform::jsonrpc {

namespace http_url_error {
struct SchemeNotHttp {
  static constexpr std::string_view kName = "SchemeNotHttp";
  std::string message() const { return "URL scheme must be http"; }
};
struct UserInfo {
  static constexpr std::string_view kName = "UserInfo";
  std::string message() const { return "URL must not carry user info"; }
};
struct UnterminatedIpv6Host {
  static constexpr std::string_view kName = "UnterminatedIpv6Host";
  std::string message() const { return "unterminated IPv6 host in URL"; }
};
struct AfterIpv6Host {
  static constexpr std::string_view kName = "AfterIpv6Host";
  std::string message() const { return "invalid characters after IPv6 host in URL"; }
};
struct NoHost {
  static constexpr std::string_view kName = "NoHost";
  std::string message() const { return "URL has no host"; }
};
// A control character or space in the host.
struct InvalidHost {
  static constexpr std::string_view kName = "InvalidHost";
  std::string message() const { return "invalid host in URL"; }
};
// Not a number in 1..=65535.
struct InvalidPort {
  static constexpr std::string_view kName = "InvalidPort";
  std::string port;
  std::string message() const { return "invalid port in URL"; }
  std::string debug() const { return "InvalidPort { port: \"" + port + "\" }"; }
};
}  // namespace http_url_error

using HttpUrlError =
    platform::ErrorKinds<http_url_error::SchemeNotHttp, http_url_error::UserInfo, http_url_error::UnterminatedIpv6Host,
                         http_url_error::AfterIpv6Host, http_url_error::NoHost, http_url_error::InvalidHost,
                         http_url_error::InvalidPort>;

}  // namespace platform::jsonrpc
