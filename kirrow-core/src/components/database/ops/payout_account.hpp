#pragma once
// The database work of the miner payout commands (`brelm-miner-address` and the regtest account
// set-up): which chain the command may run on, the fresh-wallet check, finding or creating the payout
// account of the wallet's single seed, and its payout address. The command body around it (data
// directory lock, key store unlock, printing) belongs to the commands.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "kirrow_core/database/database.hpp"

namespace kirrow_core::database::ops {

enum class PayoutMode : std::uint8_t { Pinned, Regtest };

// Before the database is opened: the pinned chain needs the pinned mode, a regtest network the regtest
// mode, and main or test networks are always refused.
platform::Result<platform::Unit, WalletError> check_payout_chain(PayoutMode mode, const DatabaseSettings& settings);

// Regtest mode: a wallet that has recorded a chain tip is not fresh. A failed read is reported as
// itself, never as a stale wallet.
platform::Result<platform::Unit, WalletError> require_fresh_wallet(DbConnection& c);

// None or several seeds stored: the command needs exactly one.
platform::Result<platform::Unit, WalletError> require_single_seed(std::size_t seed_count);

// Finds (pinned mode, index 0) or creates the payout account of `seed` and returns its spending key.
// Pinned mode writes only into a wallet with no account and no chain tip.
platform::Result<dravo_keys::UnifiedSpendingKey, WalletError> find_or_create_payout_account(
    DbConnection& c, PayoutMode mode, std::span<const std::uint8_t> seed);

// The internal-scope default transparent address of the key, encoded for the network.
platform::Result<std::string, WalletError> payout_address(const dravo_keys::UnifiedSpendingKey& usk,
                                                          const dravo_protocol::WalletNetwork& network);

// When the key store requires a confirmed backup, the seed's backup must be confirmed; the backup
// state is asked for only then.
platform::Result<platform::Unit, WalletError> require_confirmed_backup(bool require_backup,
                                                                      const std::function<bool()>& is_backup_confirmed);

// The account's DRP-32 derivation, for export-mnemonic: a derived account's, or an imported one's.
platform::Result<store::Drp32Derivation, WalletError> account_payment_source(const store::Account& account);

inline constexpr const char* kPayoutAccountName = "Default account";

}  // namespace kirrow_core::database::ops
