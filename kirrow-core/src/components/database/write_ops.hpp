#pragma once
// The wallet's write operations: each one store update run by `with_store_transaction` inside
// `with_wallet_write`, committed only when the whole update succeeded.
#include <array>
#include <functional>
#include <map>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "kirrow_core/database/database.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"
#include "dravo_client_sqlite/wallet/addresses/handout.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_range.hpp"
#include "dravo_client_sqlite/wallet/scanning/spend_locks.hpp"
#include "dravo_client_sqlite/wallet/transactions/created.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace kirrow_core::database {

namespace store = dravo_client_sqlite::wallet;
using dravo_client_sqlite::StoreResult;

// The gap limits of the internal and ephemeral scopes that reservations stay within.
inline constexpr std::uint32_t kInternalGapLimit = 5;
inline constexpr std::uint32_t kEphemeralGapLimit = 10;

using AddressAtIndex = std::pair<store::UnifiedAddress, store::DiversifierIndex>;
using ReservedAddresses = std::vector<std::pair<store::TransparentAddress, store::TransparentAddressInfo>>;

// None when the index is not a valid transparent child index or Velmont diversifier index.
StoreResult<std::optional<AddressAtIndex>> write_wallet_address_at_index(DbConnection& c,
                                                                         const store::AccountUuid& account,
                                                                         const store::DiversifierIndex& index,
                                                                         const store::AddressRequest& request);
StoreResult<std::optional<AddressAtIndex>> write_wallet_next_address(DbConnection& c, const store::AccountUuid& account,
                                                                     const store::AddressRequest& request);
// Empty (and committed) without a chain tip.
StoreResult<std::vector<store::BlockRange>> write_wallet_unwitnessed_ranges(DbConnection& c);
// `ranges` must not be empty: the covering range runs from the least start to the greatest end.
StoreResult<platform::Unit> write_wallet_queue_rescans(DbConnection& c, std::span<const store::BlockRange> ranges,
                                                       store::ScanPriority priority);
StoreResult<ReservedAddresses> write_wallet_reserve_internal(DbConnection& c, const store::AccountUuid& account,
                                                             std::uint32_t n);
StoreResult<ReservedAddresses> write_wallet_reserve_ephemeral(DbConnection& c, const store::AccountUuid& account,
                                                              std::uint32_t n);
// The height the wallet was truncated to.
StoreResult<std::uint32_t> write_wallet_truncate(DbConnection& c, std::uint32_t requested_height);

StoreResult<store::Account> write_wallet_import_ufvk(DbConnection& c, const std::optional<std::string>& name,
                                                     const store::UnifiedFullViewingKey& ufvk,
                                                     const store::AccountBirthday& birthday,
                                                     const store::ImportedKeyUse& purpose,
                                                     const std::optional<std::string>& key_source);

struct CreatedAccount {
  store::Account account;
  dravo_keys::UnifiedSpendingKey usk;
};
// The next DRP 32 index of the seed (0 for a new seed).
StoreResult<CreatedAccount> write_wallet_create_account(DbConnection& c, const std::optional<std::string>& name,
                                                        std::span<const std::uint8_t> seed,
                                                        const store::AccountBirthday& birthday,
                                                        const std::optional<std::string>& key_source);
StoreResult<CreatedAccount> write_wallet_recover_account(DbConnection& c, const std::optional<std::string>& name,
                                                         std::span<const std::uint8_t> seed, std::uint32_t account_index,
                                                         const store::AccountBirthday& birthday,
                                                         const std::optional<std::string>& key_source);

// All or nothing: the number of rows locked, or the first note held by another owner (then no lock of
// this call remains).
using LockNotesOutcome = std::variant<std::size_t, store::OutputRef>;
StoreResult<LockNotesOutcome> write_wallet_lock_notes(DbConnection& c, std::span<const store::OutputRef> notes,
                                                      const std::array<std::uint8_t, 32>& owner,
                                                      std::uint32_t expiry_height);
// Clears every lock the owner holds, lapsed or not, in all four output tables: for a request that took
// locks and then failed before its transaction was stored. The number of rows changed.
StoreResult<std::uint64_t> write_wallet_release_locks(DbConnection& c, const std::array<std::uint8_t, 32>& owner);

StoreResult<platform::Unit> write_wallet_velmont_subtree_roots(
    DbConnection& c, std::uint64_t start_index,
    std::span<const store::commitment_tree::ShardRoot<store::commitment_tree::VelmontNodeHash>> roots);
StoreResult<platform::Unit> write_wallet_tesmara_subtree_roots(
    DbConnection& c, std::uint64_t start_index,
    std::span<const store::commitment_tree::ShardRoot<store::commitment_tree::MerkleHashTesmara>> roots);
StoreResult<platform::Unit> write_wallet_harvenel_subtree_roots(
    DbConnection& c, std::uint64_t start_index,
    std::span<const store::commitment_tree::ShardRoot<store::commitment_tree::MerkleHashTesmara>> roots);

StoreResult<platform::Unit> write_wallet_chain_tip(DbConnection& c, std::uint32_t tip_height);
StoreResult<platform::Unit> write_wallet_tx_status(DbConnection& c, const store::TxIdBytes& txid,
                                                   store::TransactionStatus status);
// The node refused the unmined transaction for good: its inputs are released at once. False when no
// unmined transaction has that id.
StoreResult<bool> write_wallet_broadcast_rejection(DbConnection& c, const store::TxIdBytes& txid,
                                                   std::string_view reason);
// Each output (txid, output index) was seen unspent as of `height`; one store transaction for all of them.
StoreResult<platform::Unit> write_wallet_outputs_checked(
    DbConnection& c, std::span<const std::pair<store::TxIdBytes, std::uint32_t>> outputs, std::uint32_t height);

// What the pool-migration classification looks at in a created transaction.
struct TransactionShape {
  std::uint32_t tesmara_actions = 0;   // 0 without a bundle
  std::uint32_t harvenel_actions = 0;  // 0 without a bundle
  bool transparent_or_velmont = false;  // transparent inputs or outputs, Velmont spends or outputs
  bool all_tesmara_outputs_internal = false;  // at least one decrypted Tesmara output, every one wallet-internal
  bool single_harvenel_output = false;        // exactly one decrypted Harvenel output of a valid amount
  std::uint64_t harvenel_output_value = 0;    // that output's value
  bool migration_expiry = false;              // expiry at least 69,120 and a multiple of 34,560
};
// The shape of a created transaction as its trial decryption with the accounts' viewing keys shows it, as
// of `decryption_height` (none: the decryption's own default). Decryption belongs to the scanner.
using TransactionShapeOf = std::function<TransactionShape(
    const dravo_primitives::Transaction&, const std::map<store::AccountUuid, store::UnifiedFullViewingKey>&,
    std::optional<std::uint32_t> decryption_height)>;

// The shape from the accounts' own trial decryption on `network`: Tesmara outputs count as wallet-internal
// when they decrypt with an account's internal-scope key (the migration's own change addresses).
TransactionShapeOf decrypted_transaction_shape(const dravo_protocol::WalletNetwork& network);

// Stores the created transactions in order and records each one's DRP 318 kind; one transaction for
// the whole batch, so a failure at any of them leaves none stored. Without `shape_of` the kind comes from
// `decrypted_transaction_shape` on the connection's network.
StoreResult<platform::Unit> write_wallet_sent_txs(DbConnection& c, std::span<const store::CreatedTransaction> txs);
StoreResult<platform::Unit> write_wallet_sent_txs(DbConnection& c, std::span<const store::CreatedTransaction> txs,
                                                  const TransactionShapeOf& shape_of);

// The stored DRP 318 kind code (0 migration step, 1 crossing, 2 ordinary, 3 unclassified).
std::uint8_t drp318_kind_code(const TransactionShape& shape);

}  // namespace kirrow_core::database
