#pragma once
// Loading of the age identity that protects the key store: a plaintext identity file gives its
// identities at once; a passphrase-encrypted one is kept as read, to be decrypted when the wallet is
// unlocked.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "age/protocol.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "platform/secret.hpp"

namespace kirrow_core::config {

// A failure of kind Init ("Failed to initialize kirrow"): a message id with its named arguments and
// English text, and the underlying error's text when there is one.
struct InitError {
  std::string message_id;                                 // empty when only the source speaks
  std::vector<std::pair<std::string, std::string>> args;
  std::string text;
  std::string source;
  std::string to_string() const;
};

struct EncryptionIdentity {
  // The whole file, when it is passphrase-encrypted; its identities come with the unlock.
  std::optional<platform::SecretVec> encrypted_identity;
  // The identities of a plaintext file, in file order; empty for an encrypted one.
  std::vector<std::unique_ptr<age::Identity>> identities;
  bool require_backup = true;
};

// Reads `encryption_identity_path(config)` once (needs `datadir`).
[[nodiscard]] platform::Result<EncryptionIdentity, InitError> load_encryption_identity(const KirrowConfig& config);

// "err-init-identity-not-usable".
InitError identity_not_usable_error(const std::filesystem::path& path, std::string error);

}  // namespace kirrow_core::config
