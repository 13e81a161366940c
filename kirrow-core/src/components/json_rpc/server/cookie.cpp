// The cookie file: a fresh secret per start, written atomically, removed when the endpoint goes.
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc {

CookieFile::~CookieFile() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    platform::log::warn(kCookieTarget, "Failed to remove cookie file " + path_.string() + ": " + ec.message());
}

platform::Result<RpcCookie, platform::jsonrpc::CookieError> create_cookie(const std::filesystem::path& datadir) {
  // A cookie left by an abnormal end is replaced: the data-directory lock keeps other wallets out.
  const platform::jsonrpc::Cookie secret;
  const std::filesystem::path path = datadir / platform::jsonrpc::kCookieFileName;
  if (auto written = platform::jsonrpc::write_cookie_file(path, secret.secret().view()); !written.ok())
    return platform::err(written.error());
  platform::log::info(kCookieTarget, i18n::localize("rpc-cookie-generated", {{"path", path.string()}}));
  RpcCookie cookie;
  cookie.credential = hash_password(secret.secret().view());
  cookie.file = std::make_unique<CookieFile>(path);
  return cookie;
}

}  // namespace kirrow_core::json_rpc
