// The cookie file: a fresh secret per start, written atomically, removed when the endpoint goes.
#include <cstdint>
#include <span>
#include <string>

#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/log.hpp"
#include "platform/publish.hpp"

namespace kirrow_core::json_rpc {

CookieFile::~CookieFile() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    platform::log::warn(kCookieTarget, "Failed to remove cookie file " + path_.string() + ": " + ec.message());
}

platform::Result<Cookie, platform::jsonrpc::CookieError> create_cookie(const std::filesystem::path& datadir) {
  // A cookie left by an abnormal end is replaced: the data-directory lock keeps other wallets out.
  const platform::jsonrpc::Cookie secret;
  const std::filesystem::path path = datadir / platform::jsonrpc::kCookieFileName;
  const platform::SecretString contents(std::string(platform::jsonrpc::kCookiePrefix) + std::string(secret.secret().view()));
  const std::string_view text = contents.view();
  if (auto written = platform::files::replace_bytes(
          path, platform::files::TwinMode::replace_stale(".tmp"),
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      !written.ok()) {
    const bool twin = written.error().kind == platform::files::PublishError::Kind::Create;
    return platform::err(platform::jsonrpc::CookieError{
        twin ? platform::jsonrpc::CookieError::Kind::Open : platform::jsonrpc::CookieError::Kind::Write,
        twin ? written.error().twin : path, written.error().error});
  }
  platform::log::info(kCookieTarget, i18n::localize("rpc-cookie-generated", {{"path", path.string()}}));
  Cookie cookie;
  cookie.user = kCookieUser;
  cookie.credential = hash_password(secret.secret().view());
  cookie.file = std::make_unique<CookieFile>(path);
  return cookie;
}

platform::Result<::platform::SecretString, platform::jsonrpc::CookieError> read_cookie(
    const std::filesystem::path& datadir) {
  return platform::jsonrpc::read_cookie_file(datadir / platform::jsonrpc::kCookieFileName);
}

}  // namespace kirrow_core::json_rpc
