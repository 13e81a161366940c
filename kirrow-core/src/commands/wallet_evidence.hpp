#pragma once
// Evidence that a data directory already holds a wallet, kept apart from the wallet database so that the
// loss of that database (an empty or missing file) is refused instead of silently starting a new wallet:
// a file beside the database lists the age recipients that protect its key material. It is written once
// the recipients are stored, and at start for wallets that predate it.
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/keystore/keystore.hpp"
#include "platform/error_kinds.hpp"

namespace kirrow_core::commands {

// The wallet database's path with ".recipients" appended.
std::filesystem::path recipients_record_path(const Config& config);

namespace recipients_record_error {
// Creating or filling the temporary twin failed; it is removed.
struct WriteFailed {
  static constexpr std::string_view kName = "WriteFailed";
  std::filesystem::path tmp;
  int err = 0;
  std::string message() const { return tmp.string() + ": " + std::strerror(err); }
};
// Syncing, closing or moving the twin into place failed; the old record, if any, stays.
struct PublishFailed {
  static constexpr std::string_view kName = "PublishFailed";
  std::filesystem::path path;
  int err = 0;
  std::string message() const { return path.string() + ": " + std::strerror(err); }
};
}  // namespace recipients_record_error

using RecipientsRecordError =
    platform::ErrorKinds<recipients_record_error::WriteFailed, recipients_record_error::PublishFailed>;

// Writes the record (owner-only, replaced atomically).
[[nodiscard]] platform::Result<platform::Unit, RecipientsRecordError> write_recipients_record(
    const Config& config, const std::vector<std::string>& recipients);

// Before the database is opened: refuses a missing or empty database when the record exists.
[[nodiscard]] platform::Result<platform::Unit, WalletError> refuse_lost_database(const Config& config);

// Once the database and key store are open: refuses an unlocked identity none of whose recipients is among
// the stored ones, and writes the record when it is missing and recipients are stored.
[[nodiscard]] platform::Result<platform::Unit, WalletError> check_identity_belongs(const Config& config,
                                                                                  keystore::KeyStore& store);

}  // namespace kirrow_core::commands
