// The cookie file: a fresh secret per start, written atomically and locked, removed when the endpoint goes.
#include <string>

#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc {

CookieFile::~CookieFile() {
  if (const std::error_code ec = file_.remove())
    platform::log::warn(kCookieTarget, "Failed to remove cookie file " + file_.path().string() + ": " + ec.message());
}

platform::Result<std::unique_ptr<CookieFile>, platform::jsonrpc::CookieError> create_cookie(
    const std::filesystem::path& datadir, const platform::jsonrpc::Cookie& secret, std::span<const std::string> bound) {
  // A cookie left by an abnormal end is replaced: the data-directory lock keeps other wallets out.
  const std::filesystem::path path = datadir / platform::jsonrpc::kCookieFileName;
  // So does a half-written twin an interrupted write left (".cookie.tmp" of earlier versions, or the
  // writer's random ".cookie.<hex>.tmp" and ".cookie.addresses.<hex>.tmp"). Only in a folder that is ours.
  if (auto safe = platform::jsonrpc::check_cookie_folder(datadir); !safe.ok()) return platform::err(std::move(safe).error());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(datadir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".cookie.") && name.ends_with(".tmp")) std::filesystem::remove(entry.path(), ec);
  }
  auto written = platform::jsonrpc::write_cookie_file(path, secret.secret().view(), bound);
  if (!written.ok()) return platform::err(std::move(written).error());
  platform::log::info(kCookieTarget, i18n::localize("rpc-cookie-generated", {{"path", path.string()}}));
  return std::make_unique<CookieFile>(std::move(written).value());
}

platform::Result<platform::jsonrpc::CookieEndpoint, platform::jsonrpc::CookieError> read_cookie(
    const std::filesystem::path& datadir) {
  return platform::jsonrpc::read_cookie_endpoint(datadir / platform::jsonrpc::kCookieFileName);
}

}  // namespace kirrow_core::json_rpc
