/*
 * Reserves wallet outputs for an owner until an expiry height, and records how recently a
 * transparent output was seen unspent. Both operations take the tip from the scan queue and then
 * run conditional updates; an unknown tip is an error only for the second. Locks are taken one at
 * a time, and a refusal does not release those already taken.
 */
#include "dravo_client_sqlite/wallet/scanning/spend_locks.hpp"

#include <string>

#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

struct LockTable {
  const char* table;
  const char* index_column;
};

// Identifiers cannot be bound as SQL parameters, so the names are spliced in as text and must stay
// fixed literals.
LockTable lock_table(dravo_protocol::PoolType pool) {
  using dravo_protocol::PoolType;
  switch (pool) {
    case PoolType::Transparent: return {"transparent_received_outputs", "output_index"};
    case PoolType::Velmont: return {"velmont_received_notes", "output_index"};
    case PoolType::Tesmara: return {"tesmara_received_notes", "action_index"};
    case PoolType::Harvenel: return {"harvenel_received_notes", "action_index"};
  }
  platform::panic("pool type out of range");
}

}  // namespace

sql::SqlResult<SpendLockOutcome> acquire_spend_locks(sql::Connection& conn, std::span<const OutputRef> refs,
                                                     std::uint32_t expiry_height,
                                                     const std::array<std::uint8_t, 32>& owner) {
  SpendLockOutcome out;
  if (refs.empty()) {
    out.all_locked = true;
    return out;
  }
  auto tip = chain_tip_height(conn);
  if (!tip) return platform::err(std::move(tip).error());
  for (const OutputRef& ref : refs) {
    const LockTable t = lock_table(ref.pool);
    // A free output, an expired lock or the same owner's lock can be taken. With a tip of 100,
    // another owner's lock expiring at 100 yields but one at 101 holds. An unknown tip binds NULL,
    // which makes the expiry test fail.
    auto n = conn.execute(std::string("UPDATE ") + t.table +
                              " SET lock_expiry_height = :expiry_height, lock_owner = :owner WHERE " + t.index_column +
                              " = :idx AND transaction_id = (SELECT id_tx FROM transactions WHERE txid = :txid) "
                              "AND (lock_expiry_height IS NULL OR lock_expiry_height <= :chain_tip "
                              "OR lock_owner = :owner)",
                          {{":expiry_height", expiry_height},
                           {":owner", owner},
                           {":idx", ref.index},
                           {":txid", ref.txid},
                           {":chain_tip", *tip}});
    if (!n) return platform::err(std::move(n).error());
    // Also reached when the output is not stored; the caller cannot tell the two cases apart.
    if (*n == 0) {
      out.refused = ref;
      return out;
    }
    out.rows_changed += *n;
  }
  out.all_locked = true;
  return out;
}

StoreResult<platform::Unit> record_observed_unspent(sql::Connection& conn, const std::array<std::uint8_t, 32>& txid,
                                                    std::uint32_t output_index, std::uint32_t height) {
  auto tip = chain_tip_height(conn);
  if (!tip) return platform::err(WalletStoreError(std::move(tip).error()));
  if (!*tip) return platform::err(WalletStoreError::chain_height_unknown());
  // Capped at the tip: an observation at 120 with a tip of 100 counts as 100.
  const std::uint32_t checked_at = std::min(height, **tip);
  // The height can rise but not fall, and outputs with a recorded spend are left out. Matching no
  // row still counts as success.
  auto n = conn.execute(
      "UPDATE transparent_received_outputs AS tro SET max_observed_unspent_height = CASE "
      "WHEN tro.max_observed_unspent_height IS NULL OR tro.max_observed_unspent_height < :checked_at "
      "THEN :checked_at ELSE tro.max_observed_unspent_height END "
      "FROM transactions t WHERE tro.transaction_id = t.id_tx AND t.txid = :txid AND tro.output_index = :output_index "
      "AND tro.id NOT IN (SELECT transparent_received_output_id FROM transparent_received_output_spends)",
      {{":txid", txid}, {":output_index", output_index}, {":checked_at", checked_at}});
  if (!n) return platform::err(WalletStoreError(std::move(n).error()));
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet
