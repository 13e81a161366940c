#pragma once
// The key store's own failures, its message texts and the rule that turns a recipient text into the
// entries to store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kirrow_core/database/wallet_error.hpp"
#include "platform/result.hpp"

namespace kirrow_core::keystore {

class KeyStoreError {
 public:
  // In this order. NoIdentities: a passphrase-sealed identity file that decrypts to no identity (it
  // would leave the wallet locked after a "successful" unlock).
  enum class Kind : std::uint8_t {
    MissingRecipients,
    EmptyRecipients,
    RecipientIndirection,
    IncorrectPassphrase,
    TimeoutTooLarge,
    NoIdentities,
  };
  static KeyStoreError missing_recipients() { return KeyStoreError(Kind::MissingRecipients); }
  static KeyStoreError empty_recipients() { return KeyStoreError(Kind::EmptyRecipients); }
  static KeyStoreError recipient_indirection(std::string entry) {
    KeyStoreError e(Kind::RecipientIndirection);
    e.detail_ = std::move(entry);
    return e;
  }
  static KeyStoreError incorrect_passphrase() { return KeyStoreError(Kind::IncorrectPassphrase); }
  static KeyStoreError timeout_too_large() { return KeyStoreError(Kind::TimeoutTooLarge); }
  // `text` is age's "No identities found in file" message for the identity file.
  static KeyStoreError no_identities(std::string text) {
    KeyStoreError e(Kind::NoIdentities);
    e.detail_ = std::move(text);
    return e;
  }

  Kind kind() const { return kind_; }
  // RecipientIndirection: the refused entry.
  const std::string& entry() const { return detail_; }
  // The variant name, and for RecipientIndirection the entry as a quoted string.
  std::string debug() const;
  friend bool operator==(const KeyStoreError&, const KeyStoreError&) = default;

 private:
  explicit KeyStoreError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string detail_;
};

// The English text of the error. MissingRecipients names the `init-wallet-encryption` command under
// the wallet's data directory; showing it without one is a broken invariant.
void keystore_error_message(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir,
                            std::ostream& out);
std::string keystore_error_text(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir);

// One of the key store's messages (err-keystore-*, err-wallet-locked, err-init-identity-*,
// err-init-path-not-utf8) from the wallet's catalogue, with its named arguments.
std::string keystore_message(std::string_view id, const MessageArgs& args = {});
// A wallet error carrying that text.
WalletError keystore_wallet_error(ErrorKind kind, std::string_view id, const MessageArgs& args = {});
// A Generic wallet error whose source is the key-store error.
WalletError wallet_error_from(const KeyStoreError& error, const std::optional<std::filesystem::path>& datadir);

// The recipient entries of a recipient text: lines split at LF (a CR before it goes too), trimmed;
// empty and "#" lines skipped; an "@" line refused with RecipientIndirection; no entry left is
// EmptyRecipients.
[[nodiscard]] platform::Result<std::vector<std::string>, KeyStoreError> recipient_entries(std::string_view text);

}  // namespace kirrow_core::keystore

