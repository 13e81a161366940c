#pragma once
// Evidence that a data directory already holds a wallet, kept apart from the wallet database so that the
// loss of that database (an empty or missing file) is refused instead of silently starting a new wallet:
// a file beside the database lists the age recipients that protect its key material. It is written once
// the recipients are stored, and at start for wallets that predate it.
#include <filesystem>
#include <string>
#include <vector>

#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/keystore/keystore.hpp"

namespace kirrow_core::commands {

// The wallet database's path with ".recipients" appended.
std::filesystem::path recipients_record_path(const Config& config);

// Writes the record (owner-only, replaced atomically). The error is the failure's text.
[[nodiscard]] platform::Result<platform::Unit, std::string> write_recipients_record(
    const Config& config, const std::vector<std::string>& recipients);

// Before the database is opened: refuses a missing or empty database when the record exists.
[[nodiscard]] platform::Result<platform::Unit, WalletError> refuse_lost_database(const Config& config);

// Once the database and key store are open: refuses an unlocked identity none of whose recipients is among
// the stored ones, and writes the record when it is missing and recipients are stored.
[[nodiscard]] platform::Result<platform::Unit, WalletError> check_identity_belongs(const Config& config,
                                                                                  keystore::KeyStore& store);

}  // namespace kirrow_core::commands
