#include "kirrow_core/database/wallet_error.hpp"

#include <array>
#include <string>

#include "platform/panic.hpp"

namespace kirrow_core {

namespace {

constexpr std::string_view kProgramName = "Kirrow";

struct MessageText {
  std::string_view id;
  std::string_view text;
};

// English texts of this component's messages; multi-line texts keep their line breaks.
constexpr std::array kMessages = {
    MessageText{"err-kind-generic", "Error"},
    MessageText{"err-backup-not-confirmed",
                "The backup of this wallet's mnemonic phrase has not been confirmed. Run\n"
                "'kirrow confirm-backup' first, or set 'keystore.require_backup' to false."},
    MessageText{"err-account-no-payment-source", "Account has no payment source."},
    MessageText{"err-legacy-pool-disabled",
                "The legacy pool of funds is disabled. To enable it, set\n"
                "'legacy_pool_seed_fingerprint' in the Kirrow config file to the seed\n"
                "fingerprint of the dravod wallet migrated into this wallet."},
    MessageText{"err-legacy-pool-not-found",
                "This wallet holds no legacy account for seed fingerprint {$seed_fp}. Check\n"
                "that 'legacy_pool_seed_fingerprint' names a dravod wallet migrated\n"
                "into it."},
    MessageText{"err-kind-init", "Failed to initialize {-kirrow}"},
    MessageText{"err-init-failed-to-restrict-permissions", "Failed to restrict permissions on {$path}: {$error}"},
    MessageText{"err-init-db-lost",
                "The wallet database at {$db_path} is {$state}, but this wallet's key store was\n"
                "initialised ({$record} lists the recipients that protect its key material): starting\n"
                "would create a new, empty wallet and the seed and accounts would vanish from view.\n"
                "Restore the database from a backup; to start a new wallet instead, move {$record}\n"
                "and the encryption identity out of the way."},
    MessageText{"err-init-identity-not-this-wallet",
                "The encryption identity at {$path} is not this wallet's: none of its recipients is\n"
                "among those that protect the key material in {$db_path}, so it could decrypt none of it.\n"
                "Configure the identity file that init-wallet-encryption was run with."},
    MessageText{"err-init-db-unreadable", "The wallet database at {$db_path} cannot be read: {$error}"},
    MessageText{"err-init-config-db-mismatch",
                "The wallet database at {$db_path} was created for network type\n"
                "{$db_network_type}, but the config is using network type\n"
                "{$config_network_type}. A wallet database is permanently tied to one network;\n"
                "set 'network' back to {$db_network_type}, or use a different data directory to\n"
                "create a fresh {$config_network_type} wallet."},
    MessageText{"err-init-db-incompatible-alpha",
                "This wallet database was created by an incompatible earlier version of {-kirrow}.\n"
                "To use this {-kirrow} release, start again with a fresh Kirrow wallet or a\n"
                "new data directory."},
    MessageText{"err-init-db-invalid-kirrow-version",
                "The wallet database recorded an invalid {-kirrow} version '{$version}':\n"
                "{$err}"},
    MessageText{"err-backup-no-wallet", "No wallet database exists at {$path}, so there is nothing to back up."},
    MessageText{"err-backup-destination-exists",
                "A file already exists at {$path}; refusing to overwrite it, since it may be a\n"
                "previous backup. Choose a different path, or pass a directory to get a\n"
                "timestamped file name."},
    MessageText{"err-backup-timestamp-collision",
                "A backup taken within the same second already created {$path}. Retry in a\n"
                "moment to get a new timestamped file name."},
    MessageText{"err-backup-cannot-create", "The backup file could not be created at {$path}: {$error}"},
    MessageText{"err-backup-partial-in-the-way",
                "An in-progress backup file already exists at {$path}. Either another backup is\n"
                "currently running to the same destination, or an interrupted backup left it\n"
                "behind; if no backup is running, delete that file and retry."},
    MessageText{"err-backup-needs-recovery",
                "The wallet database was not shut down cleanly and needs recovery, which this\n"
                "read-only backup cannot perform. Start {-kirrow} once and stop it cleanly to\n"
                "recover the database, then retry the backup."},
    MessageText{"err-backup-source-busy",
                "The backup failed because the wallet database stayed continuously locked for\n"
                "{$seconds} seconds. Something other than a healthy {-kirrow} is holding the\n"
                "database (an abandoned transaction, or another process); close it and retry."},
    MessageText{"err-backup-not-completing",
                "The backup did not complete within {$seconds} seconds because ongoing wallet\n"
                "writes keep restarting the copy. Retry when the wallet is less busy (for\n"
                "example, once initial sync has finished), or stop the wallet and retry."},
    MessageText{"err-backup-integrity", "The backup failed its integrity check ({$detail}) and was discarded."},
    MessageText{"err-backup-post-publication",
                "The backup at {$path} is complete and verified, but a step after publishing\n"
                "it failed: {$error}. The backup itself is usable; its in-progress twin file\n"
                "may remain beside it, or its directory entry may not yet be durable against\n"
                "a crash. Do not delete the backup over this."},
    MessageText{"err-keystore-already-initialized", "Keystore age recipients already initialized"},
    MessageText{"cmd-backup-complete", "Wallet database backed up to {$path} ({$pages} pages)."},
    MessageText{"cmd-backup-identity-reminder",
                "Reminder: restoring this backup also requires the age encryption identity at\n"
                "{$identity}. It never changes, so back it up once, in a different location\n"
                "from the wallet database backup; anyone holding both can decrypt the wallet's\n"
                "key material."},
};

std::string substitute(std::string_view text, const MessageArgs& args) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      const auto close = text.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view ref = text.substr(i + 1, close - i - 1);
        if (ref == "-kirrow") {
          out += kProgramName;
          i = close + 1;
          continue;
        }
        if (!ref.empty() && ref[0] == '$') {
          const std::string_view name = ref.substr(1);
          for (const auto& [k, v] : args) {
            if (k == name) {
              out += v;
              break;
            }
          }
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string render_message(std::string_view message_id, const MessageArgs& args) {
  for (const auto& m : kMessages) {
    if (m.id == message_id) return substitute(m.text, args);
  }
  platform::panic("unknown message id");
}

std::string_view error_kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Generic: return "Error";
    case ErrorKind::Init: return "Failed to initialize Kirrow";
    case ErrorKind::Chain: return "Chain error";
    case ErrorKind::Sync: return "Sync error";
  }
  return "Error";
}

WalletError WalletError::localised(ErrorKind kind, std::string_view message_id, MessageArgs args) {
  WalletError e;
  e.kind_ = kind;
  e.message_id_ = std::string(message_id);
  e.message_ = render_message(message_id, args);
  e.args_ = std::move(args);
  return e;
}

WalletError WalletError::literal(ErrorKind kind, std::string message) {
  WalletError e;
  e.kind_ = kind;
  e.message_ = std::move(message);
  return e;
}

WalletError WalletError::with_source(ErrorKind kind, ErrorSource source) {
  WalletError e;
  e.kind_ = kind;
  e.source_ = std::move(source);
  return e;
}

std::string WalletError::arg(std::string_view name) const {
  for (const auto& [k, v] : args_) {
    if (k == name) return v;
  }
  return {};
}

std::string WalletError::text() const {
  if (!message_.empty()) return message_;
  std::string out(error_kind_text(kind_));
  if (source_) out += ": " + source_->text;
  return out;
}

}  // namespace kirrow_core
