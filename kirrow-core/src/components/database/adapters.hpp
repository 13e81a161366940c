#pragma once
// Store work with logic of its own between the store's queries, run inside the helpers by the read and
// write operations: combined answers of several pools, pool-generic queries with a fixed pool, and the
// tree root at a checkpoint. Each returns the store's own error unchanged.
#include <array>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "dravo_transparent/address.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "kirrow_core/database/database.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/common/note_queries.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

namespace kirrow_core::database {

using dravo_client_sqlite::ShieldedPool;
using dravo_client_sqlite::StoreResult;
namespace store = dravo_client_sqlite::wallet;
using Nullifier = std::array<std::uint8_t, 32>;

// The accounts whose funds the inputs spend; an absent list adds nothing.
StoreResult<std::set<store::AccountUuid>> detect_spending_accounts(
    dravo_client_sqlite::sql::Connection& conn, const std::optional<std::vector<dravo_transparent::OutPoint>>& spent,
    const std::optional<std::vector<Nullifier>>& velmont, const std::optional<std::vector<Nullifier>>& tesmara,
    const std::optional<std::vector<Nullifier>>& harvenel);

// One pool's (account, nullifier) listing.
StoreResult<std::vector<std::pair<store::AccountUuid, Nullifier>>> pool_nullifiers(
    dravo_client_sqlite::sql::Connection& conn, ShieldedPool pool, store::NullifierQuery query);

// The tree root at the checkpoint `id`: none without such a checkpoint, the depth-32 empty root for a
// checkpoint of the empty tree. The Harvenel tree uses the Tesmara tree type.
platform::Result<std::optional<store::commitment_tree::VelmontNodeHash>, dravo_client_sqlite::ShardTreeError>
velmont_root_at_checkpoint(dravo_client_sqlite::sql::Connection& conn, std::uint32_t id);
platform::Result<std::optional<store::commitment_tree::MerkleHashTesmara>, dravo_client_sqlite::ShardTreeError>
tesmara_root_at_checkpoint(dravo_client_sqlite::sql::Connection& conn, ShieldedPool pool, std::uint32_t id);

// The first note that the pool's selection returns for a target at the anchor of the confirmation
// depth; none without an anchor (the selection does not run) or when nothing qualifies.
StoreResult<std::optional<store::SelectedNoteRow>> select_spendable_pool_notes(
    dravo_client_sqlite::sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
    const store::AccountUuid& account, std::uint64_t target_value, std::uint32_t target_height,
    const store::ConfirmationsPolicy& policy, std::span<const store::NoteRowRef> exclude, ShieldedPool pool);

// The database-open check on the pooled connection under the shared lock.
platform::Result<platform::Unit, WalletError> run_database_check(DbConnection& conn, const DatabaseSettings& settings,
                                                                 const std::filesystem::path& db_path);

}  // namespace kirrow_core::database
