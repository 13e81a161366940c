// The cookie file: a fresh secret per start, written atomically, removed when the endpoint goes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kirrow_core/files/publish.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/base64.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/random.hpp"

namespace kirrow_core::json_rpc {

namespace {

std::string io_error(const std::filesystem::path& path, int err) {
  return path.string() + ": " + std::strerror(err);
}

// The contents of the secret's holders are wiped on every path.
struct WipedString {
  std::string s;
  ~WipedString() { platform::secure_wipe(s.data(), s.size()); }
};

// A cookie left by an abnormal end is replaced: the data-directory lock keeps other wallets out, and
// the new file is published without replacing, under a random twin, synced.
platform::Status<std::string> publish_cookie(const std::filesystem::path& target, std::string_view contents) {
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return platform::err(io_error(target, errno));
  auto published = files::publish_bytes(
      target, files::TwinMode::random(),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
  if (!published.ok()) {
    const files::PublishError& e = published.error();
    return platform::err((e.twin.empty() ? target : e.twin).string() + ": " + e.text());
  }
  return {};
}

}  // namespace

CookieFile::~CookieFile() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    platform::log::warn(kCookieTarget, "Failed to remove cookie file " + path_.string() + ": " + ec.message());
}

platform::Result<RpcCookie, std::string> create_cookie(const std::filesystem::path& datadir) {
  auto raw = platform::os_random_array<32>();
  WipedString secret{platform::base64_encode(raw)};
  platform::secure_wipe(raw.data(), raw.size());
  WipedString contents{std::string(kCookieUser) + ":" + secret.s};
  const std::filesystem::path path = datadir / kCookieFile;
  if (auto written = publish_cookie(path, contents.s); !written.ok()) return platform::err(written.error());
  platform::log::info(kCookieTarget, i18n::localize("rpc-cookie-generated", {{"path", path.string()}}));
  RpcCookie cookie;
  cookie.credential = credential_from_password(secret.s);
  cookie.file = std::make_unique<CookieFile>(path);
  return cookie;
}

platform::Result<std::string, std::string> read_cookie(const std::filesystem::path& datadir) {
  const std::filesystem::path path = datadir / kCookieFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::err(io_error(path, errno ? errno : ENOENT));
  std::ostringstream buf;
  buf << in.rdbuf();
  WipedString text{buf.str()};
  std::string_view t = text.s;
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  if (t.substr(0, kCookieUser.size() + 1) != std::string(kCookieUser) + ":") return platform::err(std::string("Invalid cookie file format"));
  return std::string(t);
}

}  // namespace kirrow_core::json_rpc
