/*
 * Prints a TOML [[rpc.auth]] entry for a user name and a prompted password, for the user to add to
 * the configuration. The name is checked before the prompt, then the password is salted and
 * hashed, and only the salt and hash are printed. Instructions go to stderr, so redirected stdout
 * holds just the TOML.
 */
#include <cstdio>

#include "age_core/primitives.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "platform/hex.hpp"
#include "platform/jsonrpc/cookie.hpp"

namespace kirrow_core::commands {

// Bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, do not turn negative
// and fail the control character test. The colon is refused because HTTP Basic credentials use it
// to separate name from password.
bool rpc_user_name_is_valid(std::string_view name) {
  for (unsigned char c : name) {
    if (c == '"' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The hex text of the salt goes into the HMAC, not the 16 raw bytes, so a check must use the 32
// characters before the "$" as they stand. The result is 32 + 1 + 64 = 97 characters long.
platform::Result<std::string, WalletError> pwhash_from_password(std::string_view password, RandomFill fill) {
  std::array<std::uint8_t, 16> salt{};
  if (const int err = fill(salt); err != 0) return platform::err(application::error_from_errno(ErrorKind::Generic, err));
  const std::string salt_hex = platform::hex_encode(salt);
  const auto mac = age_core::hmac_sha256(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(salt_hex.data()), salt_hex.size()),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
  return salt_hex + "$" + platform::hex_encode(mac);
}

CommandResult add_rpc_user(const application::AddRpcUserCmd& cmd, std::stop_token stop) {
  if (cmd.username == platform::jsonrpc::kCookieUser) {
    return platform::err(application::error_localized(ErrorKind::Generic, "cmd-add-rpc-user-reserved", {{"user", cmd.username}}));
  }
  // Refused before the prompt: such a name would break out of the TOML string it is printed in.
  if (!rpc_user_name_is_valid(cmd.username)) {
    return platform::err(application::error_localized(ErrorKind::Generic, "cmd-add-rpc-user-invalid", {{"user", cmd.username}}));
  }
  auto password = prompt_secret(i18n::localize("cmd-add-rpc-user-prompt"), stop);
  if (!password.ok()) return platform::err(std::move(password).error());
  const platform::SecretVec& pw = password.value();
  if (pw.empty()) return platform::err(application::error_localized(ErrorKind::Generic, "cmd-add-rpc-user-password-empty"));
  auto pwhash = pwhash_from_password(std::string_view(reinterpret_cast<const char*>(pw.data()), pw.size()));
  if (!pwhash.ok()) return platform::err(std::move(pwhash).error());
  std::fprintf(stderr, "%s\n\n", i18n::localize("cmd-add-rpc-user-instructions").c_str());
  // Flushed before the entry is printed, so the instructions come first when both streams share a
  // terminal.
  std::fflush(stderr);
  std::printf("[[rpc.auth]]\nuser = \"%s\"\npwhash = \"%s\"\n", cmd.username.c_str(), pwhash.value().c_str());
  std::fflush(stdout);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
