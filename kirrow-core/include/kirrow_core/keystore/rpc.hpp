#pragma once
// The key store's JSON-RPC method bodies (walletpassphrase, walletlock, z_importkey), the unlocked check
// and the backup-confirmation gate of the spending and account methods, and the parameters that the
// method logger must never show.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.hpp"
#include "kirrow_core/keystore/birthday_source_error.hpp"
#include "kirrow_core/keystore/keystore.hpp"
#include "platform/json.hpp"

namespace dravo_client_sqlite::wallet {
struct AccountBirthday;
}

namespace kirrow_core::keystore {

// The legacy JSON-RPC error codes the key store answers with.
enum class LegacyCode : std::int8_t {
  Misc = -1,
  WalletError = -4,
  InvalidAddressOrKey = -5,
  InvalidParameter = -8,
  WalletUnlockNeeded = -13,
  WalletPassphraseIncorrect = -14,
  WalletWrongEncState = -15,
  WalletBackupRequired = -18,
  Database = -20,
};

struct RpcError {
  std::int32_t code = 0;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};
inline RpcError legacy_rpc_error(LegacyCode code, std::string message) {
  return RpcError{static_cast<std::int32_t>(code), std::move(message)};
}
inline RpcError internal_rpc_error() { return RpcError{-32603, "Internal error"}; }

template <class T>
using RpcResult = platform::Result<T, RpcError>;

// -13 when the store is locked.
[[nodiscard]] RpcResult<platform::Unit> ensure_wallet_unlocked(const KeyStore& ks);
// Unless `require_backup` is off: -18 for a mnemonic whose backup is not confirmed (or no such
// mnemonic), -20 when the flag cannot be read.
[[nodiscard]] RpcResult<platform::Unit> require_backup_confirmed(KeyStore& ks, const SeedFingerprint& fp);
// The same gate for a caller that already holds a pooled connection (so it does not take a second one).
[[nodiscard]] RpcResult<platform::Unit> require_backup_confirmed(bool require_backup, database::DbConnection& conn,
                                                                const SeedFingerprint& fp);

// Both answer JSON null.
[[nodiscard]] RpcResult<platform::json::JsonValue> walletpassphrase(KeyStore& ks, platform::SecretString passphrase,
                                                                    std::uint64_t timeout);
[[nodiscard]] RpcResult<platform::json::JsonValue> walletlock(KeyStore& ks);

// What z_importkey needs of the chain: a snapshot of the node's chain view and, from it, the account
// birthday at a height (from the note commitment tree states there).
class ChainBirthdaySource {
 public:
  virtual ~ChainBirthdaySource() = default;
  [[nodiscard]] virtual platform::Result<std::function<platform::Result<dravo_client_sqlite::wallet::AccountBirthday,
                                                                         BirthdaySourceError>(std::uint32_t)>,
                                         BirthdaySourceError>
  snapshot() = 0;
};

struct ImportKeyContext {
  KeyStore& keystore;
  ChainBirthdaySource& chain;
  // Tells the sync engine to scan for the new account; false when the engine has shut down.
  std::function<bool()> notify_sync;
};

// The spending key arrives as a secret: it is wiped with every decoded copy.
[[nodiscard]] RpcResult<platform::json::JsonValue> z_importkey(ImportKeyContext& ctx, platform::SecretString key,
                                                               std::optional<std::string_view> rescan,
                                                               std::optional<std::uint64_t> start_height);

// The positional parameters of `method` that carry secrets (walletpassphrase's passphrase,
// z_importkey's key): the method logger writes "<redacted>" in their place.
bool is_secret_rpc_parameter(std::string_view method, std::size_t position);
platform::json::JsonValue redacted_rpc_params(std::string_view method, const platform::json::JsonValue& params);

}  // namespace kirrow_core::keystore
