#pragma once
// The wallet's method bodies over the database component: the sync guard, the result writers' number
// forms, account resolution and the balance methods. Each body takes its connection from the pool, works
// through the read wrapper and answers a JSON value or a legacy error object.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dravo_keys/unified_keys.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "kirrow_core/config/decode_script.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/rpc_error.hpp"
#include "kirrow_core/database/sync_state.hpp"
#include "kirrow_core/json_rpc/asyncop.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "kirrow_core/keystore/keystore.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"

#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "tesmara/address.hpp"
#include "dravo_client_sqlite/wallet/summary/balances.hpp"
#include "platform/money.hpp"

namespace kirrow_core::database::ops {
struct TotalBalance;
}

namespace kirrow_core::json_rpc {

inline constexpr std::uint64_t kMaxMoney = static_cast<std::uint64_t>(platform::kMaxMoney);

// What every method body of both groups reads: the wallet database's pool and the sync status view with
// its lag threshold. Built once when the server starts; calls only read it.
struct BaseRpcState {
  database::Database db;
  database::SyncStatusHandle sync;

  // A pooled connection for one body; whatever the pool reports becomes -32603 "Internal error".
  [[nodiscard]] platform::Result<database::PooledConnection, platform::jsonrpc::ErrorObject> wallet_connection() const;
};

// What the wallet-level, account and address bodies see besides the base members: the key store, the
// node's chain, the operation queue, whether seed backups must be confirmed (`keystore.require_backup`)
// and the hand-over of new keys to the sync engine (false once the engine has shut down; none: no engine).
struct WalletRpcState {
  std::shared_ptr<const BaseRpcState> base;
  std::shared_ptr<keystore::KeyStore> keystore;
  std::shared_ptr<const kirrow_chain::ChainBackend> chain;
  std::shared_ptr<OperationQueue> operations;
  bool require_backup = true;
  std::function<bool()> notify_sync;

  // The body's own handle on the chain: cheap, shares the backend's services and never fails by itself.
  // Pinning a view of it is where the node can fail.
  std::shared_ptr<const kirrow_chain::ChainBackend> chain_handle() const { return chain; }
};

// None when the wallet may answer balance and spend calls; otherwise -2 (reorganisation recovery) or -10
// (still catching up), without data.
RpcStatus require_wallet_synced(const database::SyncStatusHandle& sync);
// The -2 answer of `require_wallet_synced` when the wallet is recovering from a reorganisation now: a send
// that failed meanwhile (its anchor rolled back under it) reports that rather than its internal failure.
std::optional<platform::jsonrpc::ErrorObject> reorg_recovery_error(const database::SyncStatusHandle& sync);

// The amount as a JSON number written as its coin text (platform::coin_text: "0.00000000", "-1.50000000"),
// never through a double.
JsonValue coin_amount_value(std::int64_t dribs);
// A 128-bit unsigned integer as a JSON number with all its digits.
JsonValue u128_value(unsigned __int128 v);

// The account argument (a UUID text or a legacy account number) to the account's UUID.
using AccountUuid = std::array<std::uint8_t, 16>;
[[nodiscard]] platform::Result<AccountUuid, platform::jsonrpc::ErrorObject> parse_account_parameter(
    database::DbConnection& conn, const JsonValue& account);
// A UUID text: 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces or behind "urn:uuid:";
// hex digits in either case.
std::optional<AccountUuid> parse_uuid(std::string_view text);
// The 36-character hyphenated lower-case form.
std::string account_uuid_text(const AccountUuid& uuid);
// The account read by `uuid`, or -20 when it was there a moment ago and is gone now; the message
// names it as "AccountUuid(<hyphenated form>)".
platform::Result<dravo_client_sqlite::wallet::Account, platform::jsonrpc::ErrorObject> account_vanished_to_rpc(
    std::optional<dravo_client_sqlite::wallet::Account> account, const AccountUuid& uuid);
// A key derivation's value, or -4 with the derivation error's own text.
platform::jsonrpc::ErrorObject key_derivation_error(const dravo_keys::UnifiedKeyDerivationError& e);
template <class T>
platform::Result<T, platform::jsonrpc::ErrorObject> key_derivation_error_to_rpc(
    platform::Result<T, dravo_keys::UnifiedKeyDerivationError> derived) {
  if (!derived.ok()) return platform::err(key_derivation_error(derived.error()));
  return std::move(derived).value();
}

// The method bodies, after the sync guard (the registered handlers run it first).
OperationResult z_getbalances(database::DbConnection& conn, std::optional<std::uint32_t> minconf);
OperationResult z_gettotalbalance(database::DbConnection& conn, std::optional<std::uint32_t> minconf,
                                  std::optional<bool> include_watchonly);
OperationResult z_getnotescount(database::DbConnection& conn, std::optional<std::uint32_t> minconf,
                                std::optional<std::int64_t> as_of_height);
OperationResult z_getbalanceforaccount(database::DbConnection& conn, const JsonValue& account,
                                       std::optional<std::uint32_t> minconf);

// The answers built from the summary's balances (nullptr: no summary); exposed for tests.
OperationResult balances_result(const dravo_client_sqlite::wallet::BalanceMap& balances);
OperationResult total_balance_result(const platform::Result<database::ops::TotalBalance, database::RpcError>& r);
// The summary's balances of the account; -8 naming `account` as the caller wrote it when it has none.
platform::Result<const dravo_client_backend::wallet::AccountBalance*, platform::jsonrpc::ErrorObject>
summary_account_balance(const dravo_client_sqlite::wallet::BalanceMap& balances, const AccountUuid& uuid,
                        const JsonValue& account);
// One account's spendable amount per pool (empty pools left out) and the minconf as given, 1 when absent.
JsonValue account_balance_result(const dravo_client_backend::wallet::AccountBalance& balance,
                                 std::optional<std::uint32_t> minconf);

struct ListUnspentArgs {
  std::optional<std::uint32_t> minconf;
  std::optional<std::uint32_t> maxconf;
  std::optional<std::vector<std::string>> addresses;
  std::optional<std::int64_t> as_of_height;
};
// The sync guard has run; `include_watchonly` has no effect and is not passed.
OperationResult z_listunspent(database::DbConnection& conn, const ListUnspentArgs& args);

struct ListTransactionsArgs {
  std::optional<std::string> account_uuid{};
  std::optional<std::uint32_t> start_height{};
  std::optional<std::uint32_t> end_height{};
  std::optional<std::uint32_t> offset{};
  std::optional<std::uint32_t> limit{};
};
// Pages through the wallet's transactions in one read transaction under the shared lock.
OperationResult z_listtransactions(database::DbConnection& conn, const ListTransactionsArgs& args);
// RFC 3339 UTC text of whole seconds since 1970 ("1970-01-01T00:00:00Z"); a year before 0 is written
// with its sign (no block time is that old).
std::string rfc3339_utc(std::int64_t unix_seconds);

// Account records: the listing (`include_addresses` defaults to true) and the lookup by UUID text.
OperationResult z_listaccounts(database::DbConnection& conn, std::optional<bool> include_addresses);
OperationResult z_getaccount(database::DbConnection& conn, std::string_view account_uuid);
// Registers z_listaccounts and z_getaccount into the `BaseRpc` set.
[[nodiscard]] platform::Status<MethodRegistrationError> add_account_methods(MethodSet& base_rpc,
                                                                            std::shared_ptr<const BaseRpcState> state);

// The unified address whose only item is the Tesmara receiver `receiver`, encoded for the network.
std::string tesmara_only_unified_address(const tesmara::TesmaraAddress& receiver, const dravo_protocol::WalletNetwork& network);
// The receivers of a unified address of the network: "p2pkh" or "p2sh", "velmont", "tesmara" (a
// Tesmara-only unified address), each present only when the address has it.
OperationResult z_listunifiedreceivers(const dravo_protocol::WalletNetwork& network, std::string_view address);
[[nodiscard]] platform::Status<MethodRegistrationError> add_receiver_methods(MethodSet& base_rpc,
                                                                             std::shared_ptr<const BaseRpcState> state);

// A transparent address of the network: its normal text, locking script and kind; `isvalid` false only
// for anything else.
JsonValue validateaddress(const dravo_protocol::WalletNetwork& network, std::string_view address);
// The TEX address of a P2PKH address: -5 for no transparent address of the network, -8 for P2SH.
OperationResult z_converttex(const dravo_protocol::WalletNetwork& network, std::string_view address);
[[nodiscard]] platform::Status<MethodRegistrationError> add_transparent_address_methods(MethodSet& base_rpc,
                                                                                        std::shared_ptr<const BaseRpcState> state);

// The wallet's script describer (shared with the transaction rendering) and `decodescript` over it:
// -22 "Hex decoding failed" for text that is not hex.
config::ScriptDescription describe_script(const dravo_protocol::WalletNetwork& network,
                                          std::span<const std::uint8_t> script);
OperationResult decodescript(const dravo_protocol::WalletNetwork& network, std::string_view hexstring);
[[nodiscard]] platform::Status<MethodRegistrationError> add_script_methods(MethodSet& base_rpc,
                                                                           std::shared_ptr<const BaseRpcState> state);

// Wallet status, locking, stop, accounts and addresses over both groups (account_methods.hpp).
[[nodiscard]] platform::Status<MethodRegistrationError> add_wallet_account_methods(MethodSet& wallet_rpc,
                                                                                   MethodSet& base_rpc, std::shared_ptr<const WalletRpcState> state);

// Registers z_listtransactions into the `BaseRpc` set; it needs no sync guard.
[[nodiscard]] platform::Status<MethodRegistrationError> add_listing_methods(MethodSet& base_rpc,
                                                                            std::shared_ptr<const BaseRpcState> state);

[[nodiscard]] platform::Status<MethodRegistrationError> add_key_methods(MethodSet& base_rpc, MethodSet& wallet_rpc,
                                                                        std::shared_ptr<const struct KeyRpcState> state);  // import_key_methods.hpp
[[nodiscard]] platform::Status<MethodRegistrationError> add_transaction_methods(MethodSet& base_rpc,
                                                                                std::shared_ptr<const struct TransactionMethodsState> state);
// Registers z_getbalances, z_gettotalbalance, z_getnotescount, z_getbalanceforaccount and z_listunspent,
// each guarded.
[[nodiscard]] platform::Status<MethodRegistrationError> add_balance_methods(MethodSet& wallet_rpc,
                                                                            std::shared_ptr<const BaseRpcState> state);

namespace send { struct SendRpcState; [[nodiscard]] platform::Status<MethodRegistrationError> register_send_methods(MethodSet& wallet_rpc, std::shared_ptr<const SendRpcState> state); }

// What the served methods may use, built once by `start` before its server runs: the shared read state
// and the handles the spending, key and operation methods take.
struct WalletMethodsContext {
  std::shared_ptr<const BaseRpcState> base;
  std::shared_ptr<keystore::KeyStore> keystore;
  std::shared_ptr<const kirrow_chain::ChainBackend> chain;
  std::shared_ptr<OperationQueue> queue;
  const config::KirrowConfig* config = nullptr;  // outlives the server
  // Hands new keys to the sync engine (`decryptor_hand_over`; empty: new accounts wait for a restart).
  std::function<bool()> notify_sync;
};
// Every wallet method the server serves, each group into its own set; a method group added later adds
// its one call here, so `start` serves it with no change of its own.
[[nodiscard]] platform::Status<MethodRegistrationError> add_wallet_methods(MethodSet& base_rpc, MethodSet& wallet_rpc,
                                                                           const WalletMethodsContext& context);
[[nodiscard]] platform::Status<MethodRegistrationError> add_pcdt_group(MethodSet& base_rpc, MethodSet& wallet_rpc,
                                                                       const WalletMethodsContext& context);

}  // namespace kirrow_core::json_rpc
