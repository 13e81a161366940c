#pragma once
// The wallet-level, account and address method bodies: wallet status and information, locking and stop,
// account creation and recovery, address generation and the address listing. Each body takes what its
// frame set up (connection, chain handle, key store) so that tests can call it on a real wallet file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "kirrow_core/keystore/rpc.hpp"
#include "platform/error_kinds.hpp"

namespace kirrow_core::json_rpc {

inline constexpr const char* kGetWalletInfoTarget = "kirrow_core::components::json_rpc::methods::get_wallet_info";
inline constexpr const char* kGetNewAccountTarget = "kirrow_core::components::json_rpc::methods::get_new_account";
inline constexpr const char* kRecoverAccountsTarget = "kirrow_core::components::json_rpc::methods::recover_accounts";
inline constexpr const char* kListAddressesTarget = "kirrow_core::components::json_rpc::methods::list_addresses";

// An 11-byte little-endian diversifier index as a number.
inline unsigned __int128 diversifier_index_value(const std::array<std::uint8_t, 11>& le) {
  unsigned __int128 v = 0;
  for (std::size_t i = le.size(); i-- > 0;) v = v << 8 | le[i];
  return v;
}

// A key-store answer as the JSON-RPC error object it stands for.
platform::jsonrpc::ErrorObject rpc_error_of(const keystore::RpcError& e);

// The seed fingerprint text: Bech32m under "drp32seedfp", else 64 hex digits in reversed byte order;
// -8 "Invalid seed fingerprint: {error}" otherwise.
[[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, platform::jsonrpc::ErrorObject> parse_seed_fingerprint(
    std::string_view text);

// ---- wallet status and information ----

// Placeholders besides the key store's seed fingerprints and unlock deadline; never an error.
JsonValue getwalletinfo(keystore::KeyStore& ks);

// Why the node's tip could not be had.
namespace node_tip_error {
// The wallet runs without a chain backend.
struct NoBackend {
  static constexpr std::string_view kName = "NoBackend";
  std::string message() const;
};
// The node or the chain source failed; `text` is its error's message.
struct Unavailable {
  static constexpr std::string_view kName = "Unavailable";
  std::string text;
  std::string message() const { return text; }
};
struct MalformedBestHash {
  static constexpr std::string_view kName = "MalformedBestHash";
  std::string message() const { return "the node reported a malformed best block hash"; }
};
}  // namespace node_tip_error
using NodeTipError =
    platform::ErrorKinds<node_tip_error::NoBackend, node_tip_error::Unavailable, node_tip_error::MalformedBestHash>;

// The node's tip as the chain reports it, or why it could not be had.
using NodeTip = platform::Result<kirrow_chain::BlockId, NodeTipError>;
NodeTip node_tip(const kirrow_chain::ChainBackend* chain);
OperationResult getwalletstatus(database::DbConnection& conn, const NodeTip& tip, const database::SyncStatusHandle& sync);

// -32601 off regtest; on regtest the process is interrupted as from outside (the shutdown handlers are
// in place by then).
OperationResult stop_wallet(database::DbConnection& conn);

// ---- accounts ----

// What account creation needs of the chain: the node's tip and the account birthday at a height (from
// the tree states of the block below it), each failure already the answer.
class BirthdaySource {
 public:
  virtual ~BirthdaySource() = default;
  [[nodiscard]] virtual platform::Result<std::uint32_t, platform::jsonrpc::ErrorObject> tip_height() = 0;
  [[nodiscard]] virtual platform::Result<dravo_client_sqlite::wallet::AccountBirthday, platform::jsonrpc::ErrorObject>
  birthday(std::uint32_t height, std::optional<std::uint32_t> recover_until) = 0;
};
// Over a view pinned from the backend on first use; without a backend there is no source, -20.
[[nodiscard]] platform::Result<std::unique_ptr<BirthdaySource>, platform::jsonrpc::ErrorObject> chain_birthday_source(
    std::shared_ptr<const kirrow_chain::ChainBackend> chain);

// The hand-over of new keys: asks the sync engine's decryptor to reload the accounts and drops the
// answer at once, so nothing waits for its work; false once the decryptor is gone.
std::function<bool()> decryptor_hand_over(dravo_client_backend::sync::decryptor::BatchDecryptorHandle handle);

struct AccountContext {
  database::DbConnection& conn;
  keystore::KeyStore& keystore;
  BirthdaySource& chain;
  // False once the sync engine has shut down.
  std::function<bool()> notify_sync;
};

OperationResult z_getnewaccount(AccountContext& ctx, std::string_view account_name, std::optional<std::string_view> seedfp);
// `accounts` as bound: objects {name, seedfp, drp32_account_index, birthday_height}.
OperationResult z_recoveraccounts(AccountContext& ctx, const std::vector<JsonValue>& accounts);

// ---- addresses ----

OperationResult z_getaddressforaccount(database::DbConnection& conn, bool require_backup,
                                       const JsonValue& account, const std::optional<std::vector<std::string>>& receiver_types,
                                       std::optional<unsigned __int128> diversifier_index);
// The JSON-RPC error of an address generation failure; `account` is the parameter as received.
platform::jsonrpc::ErrorObject address_generation_error_to_rpc(const dravo_client_sqlite::WalletStoreError& e,
                                                               const JsonValue& account);
// 2^88 and above: -8 "diversifier index is too large."
[[nodiscard]] platform::Result<std::array<std::uint8_t, 11>, platform::jsonrpc::ErrorObject> diversifier_index_from_u128(
    unsigned __int128 value);

// Every account's exposed addresses, merged into the "imported_watchonly" and "mnemonic_seed" sources (in
// that order; a source without accounts is left out).
[[nodiscard]] platform::Result<std::vector<platform::json::JsonValue>, platform::jsonrpc::ErrorObject> list_address_sources(
    database::DbConnection& conn);
OperationResult listaddresses(database::DbConnection& conn);

}  // namespace kirrow_core::json_rpc
