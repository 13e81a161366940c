#pragma once
// The RPC cookie is the platform's; the node writes it with its own log target.
#include <filesystem>
#include <string_view>

#include "platform/jsonrpc/cookie.hpp"

namespace norla_rpc::server {

inline constexpr const char* kCookieLogTarget = "norla_rpc::server::cookie";
using platform::jsonrpc::constant_time_eq;
using platform::jsonrpc::Cookie;
using platform::jsonrpc::CookieError;
using platform::jsonrpc::kCookieFileName;
using platform::jsonrpc::kCookieSecretLength;
using platform::jsonrpc::kCookieUser;
using platform::jsonrpc::PublishedCookie;

[[nodiscard]] inline platform::Result<PublishedCookie, CookieError> write_cookie_to_disk(
    std::string_view secret, const std::filesystem::path& cookie_dir, std::span<const std::string> addresses = {}) {
  return platform::jsonrpc::write_cookie_to_disk(secret, cookie_dir, kCookieLogTarget, addresses);
}

}  // namespace norla_rpc::server
