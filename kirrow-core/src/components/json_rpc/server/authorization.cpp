// Salted HMAC credentials and the request check of the authorisation layer.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

#include "age/wallet_helpers.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/base64.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/utf8.hpp"
#include "platform/random.hpp"
#include "platform/wipe.hpp"

namespace kirrow_core::json_rpc {

namespace {

// The key is the salt and the message is the password. A failed or short digest panics, so a
// zeroed or partly filled array never becomes a stored hash.
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  // Keys longer than the block are hashed first inside HMAC, as RFC 2104 prescribes.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len) ||
      len != out.size())
    platform::panic("HMAC-SHA256 failed");
  return out;
}

void os_random(std::uint8_t* out, std::size_t n) { platform::os_random_bytes({out, n}); }

// Accepts tab and the bytes 0x20 to 0x7e. Empty text passes too, so the caller tests for that
// itself.
bool visible(std::string_view v) {
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::string PasswordHash::to_text() const { return salt + "$" + platform::hex_encode(hash); }

bool PasswordHash::verify(std::string_view password) const { return age::verify_rpc_password(password, salt, hash); }

// The 16 random bytes become 32 hex characters, and that text, not the raw bytes, is the HMAC key.
// Each call draws a new salt, so two hashes of one password differ and can only be compared
// through verify.
PasswordHash hash_password(std::string_view password) {
  std::array<std::uint8_t, 16> salt{};
  os_random(salt.data(), salt.size());
  PasswordHash c;
  c.salt = platform::hex_encode(salt);
  c.hash = hmac_sha256(c.salt, password);
  return c;
}

// Reads the form that to_text writes, splitting at the first dollar sign, so a salt cannot contain
// one.
std::optional<PasswordHash> parse_pwhash(std::string_view text) {
  const auto dollar = text.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  const std::string_view hex = text.substr(dollar + 1);
  PasswordHash c;
  // Exactly 64 hex digits are required for the 32 bytes, because the copy below has no bound of
  // its own.
  if (hex.size() != 2 * c.hash.size()) return std::nullopt;
  auto bytes = platform::hex_decode(hex);
  if (!bytes.ok()) return std::nullopt;
  std::copy(bytes.value().begin(), bytes.value().end(), c.hash.begin());
  c.salt = std::string(text.substr(0, dollar));
  return c;
}

namespace rpc_auth_error {
std::string invalid_message() { return i18n::localize("err-init-rpc-auth-invalid"); }
}  // namespace rpc_auth_error

// Stops at the first bad entry and returns no partial table. When a user name is repeated, the
// later entry replaces the earlier one.
platform::Result<CredentialTable, RpcAuthError> build_credentials(const std::vector<config::RpcAuthSection>& auth,
                                                                 std::optional<PasswordHash> cookie) {
  CredentialTable t;
  bool bare = false, hashed = false;
  for (const auto& entry : auth) {
    if (entry.user == kCookieUser) return platform::err(RpcAuthError{rpc_auth_error::CookieUserReserved{}});
    // Equal flags mean that both secrets are set or neither is; an entry needs exactly one.
    if (entry.password.has_value() == entry.pwhash.has_value())
      return platform::err(RpcAuthError{rpc_auth_error::SecretNotSingle{}});
    PasswordHash c;
    if (entry.password) {
      // The configured text stays in its wiping holder; only the digest is kept here.
      if (entry.password->size() == 0) return platform::err(RpcAuthError{rpc_auth_error::EmptyPassword{}});
      bare = true;
      c = hash_password(entry.password->view());
    } else {
      hashed = true;
      auto parsed = parse_pwhash(*entry.pwhash);
      // A hash hides what it was made from, so it is tried against the empty password to apply the
      // same rule as for plain passwords.
      if (!parsed || parsed->verify("")) return platform::err(RpcAuthError{rpc_auth_error::PwhashInvalid{}});
      c = std::move(*parsed);
    }
    t.entries_.insert_or_assign(entry.user, std::move(c));
  }
  // The flags give one notice for each kind of secret, however many entries use it, and only once
  // the whole list has passed.
  if (bare) {
    platform::log::info(kAuthorizationTarget, i18n::localize("rpc-bare-password-auth-info"));
    platform::log::warn(kAuthorizationTarget, i18n::localize("rpc-bare-password-auth-warn"));
  }
  if (hashed) platform::log::info(kAuthorizationTarget, i18n::localize("rpc-pwhash-auth-info"));
  // The loop has refused this user name in the configuration, so the cookie cannot overwrite a
  // configured entry.
  if (cookie) t.entries_.insert_or_assign(std::string(kCookieUser), std::move(*cookie));
  return t;
}

// The pointer refers into the table and must not outlive it.
const PasswordHash* CredentialTable::find(std::string_view user) const {
  auto it = entries_.find(user);
  return it == entries_.end() ? nullptr : &it->second;
}

// Only a request without the header is refused at once. A malformed header, an unknown user and a
// wrong password all give the same delayed refusal, so the decision does not tell them apart.
AuthDecision authorize_request(const CredentialTable& table, std::optional<std::string_view> authorization) {
  if (!authorization) return AuthDecision::RefuseNow;
  const std::string_view value = *authorization;
  constexpr std::string_view kScheme = "basic ";
  // Scheme names are case-insensitive in HTTP: "Basic", "basic" and "BASIC" are one scheme.
  auto scheme_matches = [&] {
    for (std::size_t i = 0; i < kScheme.size(); ++i)
      if (static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))) != kScheme[i]) return false;
    return true;
  };
  // The length test has to come before scheme_matches, which reads the first six characters
  // without a bound check.
  if (value.empty() || !visible(value) || value.size() < kScheme.size() || !scheme_matches())
    return AuthDecision::RefuseDelayed;
  auto decoded = platform::base64_decode(value.substr(kScheme.size()));
  if (!decoded) return AuthDecision::RefuseDelayed;
  // Wipes the decoded credentials on every return below. The user and password are views into this
  // buffer, so neither may be kept.
  const platform::WipeOnExit wipe(*decoded);
  const std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  if (!platform::is_valid_utf8(text)) return AuthDecision::RefuseDelayed;
  // The first colon splits the pair: "ann:a:b" is user "ann" with password "a:b".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return AuthDecision::RefuseDelayed;
  const PasswordHash* entry = table.find(text.substr(0, colon));
  if (!entry || !entry->verify(text.substr(colon + 1))) return AuthDecision::RefuseDelayed;
  return AuthDecision::Admit;
}

}  // namespace kirrow_core::json_rpc
