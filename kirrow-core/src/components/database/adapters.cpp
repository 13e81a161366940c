/*
 * Combines store queries into single answers for the database's read and write operations. The
 * functions keep no state: each works on the connection it is given, and the caller holds whatever
 * lock that needs. Only run_database_check takes a pooled connection and goes through the locking
 * helper itself.
 */
#include "components/database/adapters.hpp"

#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "dravo_client_sqlite/wallet/transparent/spends.hpp"

namespace kirrow_core::database {

namespace sql = dravo_client_sqlite::sql;
namespace tree = store::commitment_tree;

StoreResult<std::set<store::AccountUuid>> detect_spending_accounts(
    sql::Connection& conn, const std::optional<std::vector<dravo_transparent::OutPoint>>& spent,
    const std::optional<std::vector<Nullifier>>& velmont, const std::optional<std::vector<Nullifier>>& tesmara,
    const std::optional<std::vector<Nullifier>>& harvenel) {
  // A set, so an account found through several inputs or pools is reported once.
  std::set<store::AccountUuid> out;
  if (spent) {
    BRELM_TRY(found, store::accounts_spending_transparent_inputs(conn, *spent));
    out.insert(found.begin(), found.end());
  }
  // Holds pointers to the optionals, so the nullifier lists are not copied; `*nfs` is the optional
  // and `**nfs` the list in it.
  const std::pair<ShieldedPool, const std::optional<std::vector<Nullifier>>*> pools[] = {
      {ShieldedPool::Velmont, &velmont}, {ShieldedPool::Tesmara, &tesmara}, {ShieldedPool::Harvenel, &harvenel}};
  for (const auto& [pool, nfs] : pools) {
    if (!*nfs) continue;
    BRELM_TRY(found, store::accounts_owning_nullifiers(conn, pool, **nfs));
    out.insert(found.begin(), found.end());
  }
  return out;
}

StoreResult<std::vector<std::pair<store::AccountUuid, Nullifier>>> pool_nullifiers(sql::Connection& conn,
                                                                                   ShieldedPool pool,
                                                                                   store::NullifierQuery query) {
  return store::get_nullifiers(conn, pool, query);
}

platform::Result<std::optional<tree::VelmontNodeHash>, dravo_client_sqlite::ShardTreeError> velmont_root_at_checkpoint(
    sql::Connection& conn, std::uint32_t id) {
  return tree::root_at_checkpoint(tree::PoolShardStore<tree::VelmontNodeHash>(conn, tree::kVelmontPrefix), id);
}

platform::Result<std::optional<tree::MerkleHashTesmara>, dravo_client_sqlite::ShardTreeError> tesmara_root_at_checkpoint(
    sql::Connection& conn, ShieldedPool pool, std::uint32_t id) {
  // Velmont nodes have another hash type, so reading that tree through this store type would be
  // wrong. Past this check, a pool other than Tesmara takes the Harvenel prefix.
  BRELM_ASSERT(pool != ShieldedPool::Velmont, "the Velmont tree has its own root");
  const auto prefix = pool == ShieldedPool::Tesmara ? tree::kTesmaraPrefix : tree::kHarvenelPrefix;
  return tree::root_at_checkpoint(tree::PoolShardStore<tree::MerkleHashTesmara>(conn, prefix), id);
}

StoreResult<std::optional<store::SelectedNoteRow>> select_spendable_pool_notes(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const store::AccountUuid& account,
    std::uint64_t target_value, std::uint32_t target_height, const store::ConfirmationsPolicy& policy,
    std::span<const store::NoteRowRef> exclude, ShieldedPool pool) {
  // The anchor comes from the policy's trusted depth, while the whole policy still goes to the
  // selection below.
  BRELM_TRY(anchor, store::checkpoint_across_pools(conn, target_height, policy.trusted));
  if (!anchor) return std::optional<store::SelectedNoteRow>{};
  // With single_note set, one note is sought for the target rather than a sum of several, which is
  // why only the front row is used.
  BRELM_TRY(notes, store::select_notes_for_target(conn, network, account, target_value, /*single_note=*/true,
                                                  target_height, *anchor, policy, exclude, pool, std::nullopt));
  if (notes.empty()) return std::optional<store::SelectedNoteRow>{};
  return std::optional(std::move(notes.front()));
}

platform::Result<platform::Unit, WalletError> run_database_check(DbConnection& conn, const DatabaseSettings& settings,
                                                                 const std::filesystem::path& db_path) {
  // Goes through the read helper, so other readers can go on while the check runs.
  return with_connection_read(conn, [&](SqlConnection& c) { return check_wallet_database(c, settings, db_path); });
}

}  // namespace kirrow_core::database
