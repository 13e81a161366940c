#pragma once
// The database work of the balance, note-count and account methods: parameter checks that need no
// database, the reads through `with_wallet_read`, and the mapping of every failure to a JSON-RPC error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "components/database/read_ops.hpp"
#include "kirrow_core/database/tx_view.hpp"

namespace kirrow_core::database::ops {

inline constexpr std::int32_t kMiscErrorCode = -1;
inline constexpr std::int32_t kWalletErrorCode = -4;
inline constexpr std::int32_t kInvalidAddressCode = -5;
inline constexpr std::int32_t kInvalidParameterCode = -8;
inline constexpr std::int32_t kWalletNotFoundCode = -11;
inline constexpr std::int32_t kInWarmupCode = -28;
inline constexpr std::int32_t kInternalErrorCode = -32603;

inline RpcError store_rpc_error(const dravo_client_sqlite::WalletStoreError& e) { return {kDatabaseErrorCode, e.text()}; }
inline RpcError sync_required() { return {kInWarmupCode, "Wallet sync required"}; }

// The balance methods' policy: absent and 0 both take one confirmation; 0 also allows zero-conf
// shielding. The configured confirmation counts play no part here.
store::ConfirmationsPolicy balance_policy(std::optional<std::uint32_t> minconf);

struct TotalBalance {
  std::string transparent;
  std::string private_;
  std::string total;
  friend bool operator==(const TotalBalance&, const TotalBalance&) = default;
};
// The sums of `total_balance` over a summary's balances (none: all zero). Totals take spendable, locked
// and pending funds; dust never counts.
platform::Result<TotalBalance, RpcError> total_balance_of(const store::BalanceMap* balances);
platform::Result<TotalBalance, RpcError> total_balance(DbConnection& c, std::optional<std::uint32_t> minconf,
                                                       bool include_watchonly);

// The summary `z_getbalances` builds its per-account records from (the records check their own figures
// against MAX_MONEY); no summary yet is "Wallet sync required".
platform::Result<store::WalletSummary, RpcError> balances(DbConnection& c, std::optional<std::uint32_t> minconf);

platform::Result<std::optional<store::WalletSummary>, RpcError> account_summary(DbConnection& c,
                                                                                const ConfirmationsPolicy& policy);

struct NotesCount {
  std::uint64_t velmont = 0;
  std::uint64_t tesmara = 0;
  std::uint64_t harvenel = 0;
  friend bool operator==(const NotesCount&, const NotesCount&) = default;
};
// `as_of_height` -1 or absent: at the wallet's chain height.
platform::Result<NotesCount, RpcError> notes_count(DbConnection& c, std::optional<std::uint32_t> minconf,
                                                   std::optional<std::int64_t> as_of_height);
// (reference height + 1) - minconf, the increment saturating at 2^32-1 and the subtraction at 0.
std::uint32_t counting_height(std::uint32_t reference, std::uint32_t minconf);

struct AccountEntry {
  std::string account_uuid;  // hyphenated
  std::optional<std::string> name;
  std::optional<std::string> seedfp;  // with a DRP-32 derivation only
  std::optional<std::uint32_t> zip32_account_index;
  std::optional<std::vector<store::ExposedAddress>> addresses;  // only when asked for
};
// Every account's UUID in the order of the accounts table, which listaddresses follows (the store's own
// id listing may come in index order).
StoreResult<std::vector<AccountUuid>> account_ids_in_table_order(DbConnection& c);
// None when no account has the UUID: what that means is the caller's to say.
platform::Result<std::optional<AccountEntry>, RpcError> account_entry(DbConnection& c, const AccountUuid& account,
                                                                      bool include_addresses);
platform::Result<std::vector<AccountEntry>, RpcError> account_list(DbConnection& c,
                                                                   std::optional<bool> include_addresses);

// The account's DRP-32 derivation: a derived account's own, or the one an imported spending account
// carries; none otherwise.
std::optional<store::Drp32Derivation> account_derivation(const store::Account& account);
std::string uuid_text(const AccountUuid& uuid);

}  // namespace kirrow_core::database::ops
