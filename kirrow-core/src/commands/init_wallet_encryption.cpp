/*
 * Sets up the key store's encryption by deriving public recipients from the identities in the age
 * identity file. The store is unlocked first, the recipients are gathered as text, split into
 * entries and parsed, and only then stored and recorded. A failure to store them ends the command,
 * while a failure to write the record is just logged.
 */
#include "age/identity_file.hpp"
#include "age/x25519.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/config/paths.hpp"
#include "platform/log.hpp"
#include "wallet_evidence.hpp"
#include "wallet_setup.hpp"

namespace kirrow_core::commands {

CommandResult init_wallet_encryption(const Config& config) {
  auto wallet = open_wallet(config);
  if (!wallet.ok()) return platform::err(std::move(wallet).error());
  keystore::KeyStore& store = *wallet.value().store;
  // A passphrase-sealed file is opened with the user's passphrase; a plain one is open already.
  if (auto unlocked = store.unlock_with_prompt(); !unlocked.ok()) return platform::err(std::move(unlocked).error());
  const std::string file = config::encryption_identity_path(config).string();
  std::string text;
  {
    // Scoped so that the held identities are let go before the store is changed; only public
    // recipient text leaves the block.
    const keystore::HeldIdentities held = store.hold_identities();
    if (held.empty()) {
      return platform::err(application::error_with_message(ErrorKind::Generic, "No identities found in file '" + file + "'"));
    }
    for (age::Identity* identity : held.identities()) {
      // The public key is derived through the X25519 type, so an identity of another type stops
      // the command instead of being skipped, which would leave it out of the recipients
      // unnoticed.
      const auto* x25519 = dynamic_cast<const age::X25519Identity*>(identity);
      if (x25519 == nullptr) {
        return platform::err(application::error_with_message(
            ErrorKind::Generic, "Identity file '" + file + "' contains a plugin identity, which has no recipient"));
      }
      text += x25519->to_public().to_string() + "\n";
    }
  }
  auto entries = keystore::recipient_entries(text);
  if (!entries.ok()) return platform::err(keystore::wallet_error_from(entries.error(), config.datadir));
  // Parses each entry only to validate it, before anything is stored: if the second of two is bad,
  // the first has not been written either.
  for (const auto& entry : entries.value()) {
    if (auto parsed = age::X25519Recipient::parse(entry); !parsed.ok()) {
      return platform::err(application::error_with_message(ErrorKind::Generic, parsed.error().message()));
    }
  }
  if (auto stored = store.initialize_recipients(entries.value()); !stored.ok()) return platform::err(std::move(stored).error());
  // Should this fail, the next start writes the record.
  if (auto recorded = write_recipients_record(config, entries.value()); !recorded.ok())
    platform::log::warn("kirrow_core::commands", "Could not record the wallet's recipients", {{"error", recorded.error().message()}});
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
