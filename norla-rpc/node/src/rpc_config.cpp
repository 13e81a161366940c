/*
 * Supplies the default RPC settings, compares two configurations and turns the user and password
 * settings into static credentials. Resolution checks the user first, then takes the password from
 * the file if one is set and otherwise from the configuration. It stops at the first problem, and
 * the error's kind decides which of its other fields are filled and how message() and debug() word
 * it. Having no credentials configured is a successful, empty result and not an error.
 */
#include "norla_rpc/node/rpc_config.hpp"

#include <fstream>
#include <iterator>
#include <tuple>

#include "norla_chain/common/cache_dir.hpp"
#include "platform/file_access.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"

namespace norla_rpc::node {

RpcConfig RpcConfig::defaults() {
  RpcConfig c;
  c.cookie_dir = norla_chain::common::default_cache_dir();
  return c;
}

bool operator==(const RpcConfig& a, const RpcConfig& b) {
  // Two absent passwords count as equal; ct_equal runs only when both are present.
  const bool same_password = a.rpc_password.has_value() == b.rpc_password.has_value() &&
                             (!a.rpc_password || a.rpc_password->ct_equal(*b.rpc_password));
  // Ties references to every field except rpc_password, which is compared above. A new field must
  // be added here, or configurations that differ in it would compare equal.
  auto rest = [](const RpcConfig& c) {
    return std::tie(c.listen_addr, c.indexer_listen_addr, c.glimmerd_listen_addr, c.parallel_cpu_threads,
                    c.debug_force_finished_sync, c.cookie_dir, c.enable_cookie_auth, c.rpc_user, c.rpc_password_file,
                    c.max_response_body_size);
  };
  return same_password && rest(a) == rest(b);
}

std::string StaticCredentialsError::message() const {
  switch (kind) {
    case Kind::MissingUser: return "rpc.rpc_password or rpc.rpc_password_file is set, but rpc.rpc_user is missing";
    case Kind::MissingPassword: return "rpc.rpc_user is set, but neither rpc.rpc_password nor rpc.rpc_password_file is";
    case Kind::EmptyUser: return "rpc.rpc_user must not be empty";
    case Kind::UserContainsColon:
      return "rpc.rpc_user must not contain ':', which separates the user from the password in HTTP Basic "
             "authentication";
    case Kind::EmptyPassword: return "the RPC password must not be empty";
    case Kind::ReadPasswordFile: return "reading rpc.rpc_password_file " + path.string() + ": " + source.message();
    case Kind::ExposedPasswordFile: return "refusing rpc.rpc_password_file: " + refusal;
  }
  return {};
}

// ExposedPasswordFile shows only the path here; the refusal text with mode and remedy appears in
// message().
std::string StaticCredentialsError::debug() const {
  switch (kind) {
    case Kind::MissingUser: return "MissingUser";
    case Kind::MissingPassword: return "MissingPassword";
    case Kind::EmptyUser: return "EmptyUser";
    case Kind::UserContainsColon: return "UserContainsColon";
    case Kind::EmptyPassword: return "EmptyPassword";
    case Kind::ReadPasswordFile:
      return "ReadPasswordFile { path: \"" + path.string() + "\", source: " + source.message() + " }";
    case Kind::ExposedPasswordFile: return "ExposedPasswordFile { path: \"" + path.string() + "\" }";
  }
  return {};
}

namespace {

// Decodes each sequence and rejects stray or missing continuation bytes, truncated sequences,
// overlong forms, surrogates and values above 0x10FFFF. Empty input is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces; 9 marks a byte that cannot
    // lead, such as 0x80 or 0xF8.
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= s.size() + (n == 0 ? 1 : 0)) {
      if (n == 0) { ++i; continue; }
      return false;
    }
    // Keeps the lead byte's payload bits; each continuation byte then adds six. E2 82 AC starts at
    // 2, becomes 0x82 and ends as 0x20AC.
    std::uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point that needs this length. C0 80 decodes to 0, which is below 0x80, so
    // this overlong form is refused.
    const std::uint32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : n == 3 ? 0x10000 : 0;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

StaticCredentialsError error_of(StaticCredentialsError::Kind k) {
  StaticCredentialsError e;
  e.kind = k;
  return e;
}

}  // namespace

// The user is checked before the password, so when both are wrong the caller hears about the user
// first.
platform::Result<std::optional<StaticCredentials>, StaticCredentialsError> resolve_static_credentials(const RpcConfig& config) {
  using K = StaticCredentialsError::Kind;
  if (!config.rpc_user && !config.rpc_password && !config.rpc_password_file)
    return std::optional<StaticCredentials>{};
  if (!config.rpc_user) return platform::err(error_of(K::MissingUser));
  const std::string& user = *config.rpc_user;
  if (user.empty()) return platform::err(error_of(K::EmptyUser));
  if (user.find(':') != std::string::npos) return platform::err(error_of(K::UserContainsColon));
  // With a file set, rpc_password is not looked at, even if it is empty or also set.
  if (!config.rpc_password_file) {
    if (!config.rpc_password) return platform::err(error_of(K::MissingPassword));
    if (config.rpc_password->empty()) return platform::err(error_of(K::EmptyPassword));
    return std::optional<StaticCredentials>(StaticCredentials{user, *config.rpc_password});
  }
  std::string password;
  // Declared after password and therefore destroyed before it, on every return path, while the
  // string still exists.
  const platform::WipeOnExit wipe(password);
  {
    // Filled in once for the read failures below; each of them adds only its own source.
    StaticCredentialsError e = error_of(K::ReadPasswordFile);
    e.path = *config.rpc_password_file;
    std::error_code ec;
    // Opening a directory for reading can succeed on POSIX systems, so it is caught here with a
    // clear error. A missing file gives false and goes on to the later checks.
    if (std::filesystem::is_directory(*config.rpc_password_file, ec)) {
      e.source = std::make_error_code(std::errc::is_a_directory);
      return platform::err(std::move(e));
    }
    if (auto refused = platform::files::exposed_file_refusal(*config.rpc_password_file, platform::files::FileUse::Secret)) {
      StaticCredentialsError x = error_of(K::ExposedPasswordFile);
      x.path = *config.rpc_password_file;
      x.refusal = std::move(*refused);
      return platform::err(std::move(x));
    }
    std::ifstream in(*config.rpc_password_file, std::ios::binary);
    if (!in) {
      // An error code of 0 would mean success, so ENOENT stands in when errno is not set.
      e.source = std::error_code(errno ? errno : ENOENT, std::generic_category());
      return platform::err(std::move(e));
    }
    // Sized up front: growing the string would free copies of the password unwiped.
    const auto size = std::filesystem::file_size(*config.rpc_password_file, ec);
    if (!ec) password.reserve(static_cast<std::size_t>(size) + 1);
    password.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      e.source = std::make_error_code(std::errc::io_error);
      return platform::err(std::move(e));
    }
    if (!valid_utf8(password)) {
      e.source = std::make_error_code(std::errc::illegal_byte_sequence);
      return platform::err(std::move(e));
    }
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  }
  // Checked after the line endings are gone, so a file holding only a newline counts as empty.
  // Spaces are kept as part of the password.
  if (password.empty()) return platform::err(error_of(K::EmptyPassword));
  return std::optional<StaticCredentials>(StaticCredentials{user, platform::SecretString(std::string_view(password))});
}

}  // namespace norla_rpc::node
