#pragma once
// The key and message methods: importing and exporting keys, and signing and verifying messages with
// the keys of transparent addresses. They read the wallet store through the pooled connection and the
// key store for everything secret.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "kirrow_core/json_rpc/signed_message.hpp"
#include "kirrow_core/keystore/keystore.hpp"
#include "kirrow_core/keystore/rpc.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace kirrow_chain {
struct ChainBackend;
}

namespace kirrow_core::json_rpc {

// What the key methods read besides the base state: the key store and, for the imports, the chain's
// birthday source and the sync engine's new-account notice (false when the engine has stopped).
struct KeyRpcState {
  std::shared_ptr<const BaseRpcState> base;
  std::shared_ptr<keystore::KeyStore> keystore;
  std::shared_ptr<keystore::ChainBirthdaySource> chain;
  std::function<bool()> notify_sync;
};

// The birthday source over the node: a pinned view, then the tree states of block H - 1 for height H
// (the empty trees for height 0).
std::shared_ptr<keystore::ChainBirthdaySource> node_birthday_source(const kirrow_chain::ChainBackend& backend);

// The bodies, after the connection is taken (exposed for tests).
OperationResult z_importviewingkey(const KeyRpcState& state, database::DbConnection& conn, std::string_view vkey,
                                   std::optional<std::string_view> rescan, std::optional<std::uint64_t> start_height);
OperationResult z_importaddress();
OperationResult z_exportkey(keystore::KeyStore& ks, database::DbConnection& conn, std::string_view address);
OperationResult z_exportviewingkey(keystore::KeyStore& ks, database::DbConnection& conn, std::string_view zaddr,
                                   bool ivk);
OperationResult signmessage(keystore::KeyStore& ks, database::DbConnection& conn, std::string_view t_addr,
                            std::string_view message);
OperationResult verifymessage(const dravo_protocol::WalletNetwork& network, std::string_view address,
                              std::string_view signature, std::string_view message);

// The legacy rescan parameter; -8 for anything but "yes", "no" or "whenkeyisnew" (absent: whenkeyisnew).
enum class RescanPolicy : std::uint8_t { Yes, No, WhenKeyIsNew };
platform::Result<RescanPolicy, platform::jsonrpc::ErrorObject> parse_rescan_policy(std::optional<std::string_view> text);

// The seed derivation the key store can rebuild the account's keys from: a derived account's, or the one
// an imported spending key recorded.
std::optional<dravo_client_sqlite::wallet::Drp32Derivation> account_key_derivation(
    const dravo_client_sqlite::wallet::Account& account);

// A seed the key store could not give: -13 while it is locked, else -20 with the error's text.
platform::jsonrpc::ErrorObject seed_error_to_rpc(const WalletError& e);
// signmessage's form of the same: the -20 message is the error's whole display text, footer included.
platform::jsonrpc::ErrorObject signing_error_to_rpc(const WalletError& e);

// The account's unified spending key, rebuilt from its seed; a seed the key store cannot give is answered
// through `on_seed_error`. The seed is read over the caller's connection; its copy is wiped before this returns.
platform::Result<dravo_keys::UnifiedSpendingKey, platform::jsonrpc::ErrorObject> account_spending_key(
    keystore::KeyStore& ks, database::DbConnection& conn,
    const dravo_client_sqlite::wallet::Drp32Derivation& derivation,
    platform::jsonrpc::ErrorObject (*on_seed_error)(const WalletError&) = seed_error_to_rpc);

// The standalone Velmont key whose viewing key derives `address`, decrypted under the held identities
// and checked against the viewing key it is stored under; none when no row owns the address.
platform::Result<std::optional<velmont_crypto::ExtendedSpendingKey>, platform::jsonrpc::ErrorObject>
find_standalone_velmont_key(keystore::KeyStore& ks, database::DbConnection& conn,
                            const velmont_crypto::PaymentAddress& address);

}  // namespace kirrow_core::json_rpc
