/*
 * Clears the spend locks of the inputs a stored transaction consumes, and adds the optional owner
 * list to the parameters of a query.
 */
#include "wallet/transparent/locks.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;

StoreResult<Unit> release_spent_input_locks(sql::Connection& conn, std::int64_t tx_ref) {
  // Inputs are found through the spend tables, so the spends of tx_ref must be recorded before
  // this runs; an input without a spend row keeps its lock.
  static constexpr const char* kStatements[] = {
      "UPDATE velmont_received_notes SET lock_expiry_height = NULL, lock_owner = NULL\n"
      "WHERE id IN (SELECT velmont_received_note_id FROM velmont_received_note_spends\n"
      "WHERE transaction_id = :tx_ref)",
      "UPDATE tesmara_received_notes SET lock_expiry_height = NULL, lock_owner = NULL\n"
      "WHERE id IN (SELECT tesmara_received_note_id FROM tesmara_received_note_spends\n"
      "WHERE transaction_id = :tx_ref)",
      "UPDATE harvenel_received_notes SET lock_expiry_height = NULL, lock_owner = NULL\n"
      "WHERE id IN (SELECT harvenel_received_note_id FROM harvenel_received_note_spends\n"
      "WHERE transaction_id = :tx_ref)",
      "UPDATE transparent_received_outputs SET lock_expiry_height = NULL, lock_owner = NULL\n"
      "WHERE id IN (SELECT transparent_received_output_id FROM transparent_received_output_spends\n"
      "WHERE transaction_id = :tx_ref)",
  };
  // No transaction is opened here: a failure in the third statement leaves the first two applied
  // unless the caller rolls back.
  for (const char* text : kStatements) {
    auto r = conn.execute(text, {{":tx_ref", tx_ref}});
    if (!r) return platform::err(WalletStoreError::db(std::move(r).error()));
  }
  return Unit{};
}

void bind_overridable_owners(std::vector<sql::NamedParam>& params, const std::optional<sql::BlobArray>& owners) {
  // An empty list that is present is still bound; only an absent one is left out.
  if (owners) params.emplace_back(":overridable_owners", *owners);
}

}  // namespace dravo_client_sqlite::wallet
