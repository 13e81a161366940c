/*
 * Builds the pool-migration store's errors and renders them as messages. Each factory sets a kind
 * together with the payload that kind needs, and text() switches on the kind and reads just that
 * payload, so a new kind needs both places changed together. Messages nest: the text of a finalize
 * error becomes the tail of the store error's text. When an error leaves for the wider wallet
 * code, a database error stays typed and the other kinds are flattened to a string.
 */
#include "dravo_client_sqlite/wallet/pool_migration/store_error.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

std::string FinalizeError::text() const {
  switch (kind_) {
    case Kind::Extract: return "extracting the finalized transaction failed: " + inner_;
    case Kind::Parse: return "parsing the stored proven PCDT failed: " + inner_;
    case Kind::SpendFinalization: return "finalizing the PCDT's spends failed: " + inner_;
    case Kind::Fee: return "computing the transaction's fee failed: " + inner_;
  }
  // Reached only if kind_ holds a value outside the four cases; the inner message then goes out
  // without a prefix.
  return inner_;
}

PoolMigrationStoreError::PoolMigrationStoreError(sql::SqlError e) : kind_(Kind::Database), db_(std::move(e)) {}

PoolMigrationStoreError PoolMigrationStoreError::no_such_account() { return PoolMigrationStoreError(Kind::NoSuchAccount); }

// `what` completes the phrase "corrupt stored value for ...", so pass a noun phrase or label, not
// a sentence.
PoolMigrationStoreError PoolMigrationStoreError::corrupt(std::string what) {
  PoolMigrationStoreError e(Kind::CorruptStoredValue);
  e.detail_ = std::move(what);
  return e;
}

PoolMigrationStoreError PoolMigrationStoreError::no_fully_scanned_height() {
  return PoolMigrationStoreError(Kind::NoFullyScannedHeight);
}

PoolMigrationStoreError PoolMigrationStoreError::cannot_represent(std::string shape) {
  PoolMigrationStoreError e(Kind::CannotRepresent);
  e.detail_ = std::move(shape);
  return e;
}

PoolMigrationStoreError PoolMigrationStoreError::no_such_transaction(std::uint32_t transfer_id) {
  PoolMigrationStoreError e(Kind::NoSuchTransaction);
  e.transfer_id_ = transfer_id;
  return e;
}

PoolMigrationStoreError PoolMigrationStoreError::not_proved(std::uint32_t transfer_id) {
  PoolMigrationStoreError e(Kind::NotProved);
  e.transfer_id_ = transfer_id;
  return e;
}

PoolMigrationStoreError PoolMigrationStoreError::no_unified_full_viewing_key() {
  return PoolMigrationStoreError(Kind::NoUnifiedFullViewingKey);
}

PoolMigrationStoreError PoolMigrationStoreError::finalize(FinalizeError f) {
  PoolMigrationStoreError e(Kind::Finalize);
  e.finalize_ = std::move(f);
  return e;
}

PoolMigrationStoreError PoolMigrationStoreError::persist_finalized(WalletStoreError w) {
  PoolMigrationStoreError e(Kind::PersistFinalized);
  // Held by shared pointer to const, so copies of this error share one immutable inner error.
  e.persist_ = std::make_shared<const WalletStoreError>(std::move(w));
  return e;
}

std::string PoolMigrationStoreError::text() const {
  switch (kind_) {
    case Kind::Database: return "pool-migration store database error: " + db_.text();
    case Kind::NoSuchAccount: return "pool-migration store: no such account in the wallet";
    case Kind::CorruptStoredValue: return "pool-migration store: corrupt stored value for " + detail_;
    case Kind::NoFullyScannedHeight:
      return "pool-migration store: the wallet has no fully-scanned height to observe from";
    case Kind::CannotRepresent: return "pool-migration store: cannot represent " + detail_;
    case Kind::NoSuchTransaction:
      return "pool-migration store: the migration state holds no transaction " + std::to_string(transfer_id_);
    case Kind::NotProved:
      return "pool-migration store: transaction " + std::to_string(transfer_id_) +
             " is not proved, so it cannot be finalized";
    case Kind::NoUnifiedFullViewingKey:
      return "pool-migration store: the account has no unified full viewing key to recover the finalized "
             "transaction's outputs with";
    // The dereference relies on finalize() having filled finalize_ along with the kind; persist_
    // below depends on persist_finalized() in the same way.
    case Kind::Finalize: return "pool-migration store: " + finalize_->text();
    case Kind::PersistFinalized:
      return "pool-migration store: persisting the finalized transaction failed: " + persist_->text();
  }
  return {};
}

// Kinds such as NoSuchAccount or NotProved also come out as corrupted data, so after this call
// only the message tells them apart. Code that must react to a particular kind has to check it
// before converting.
WalletStoreError to_wallet_store_error(const PoolMigrationStoreError& e) {
  if (const sql::SqlError* db = e.db_error()) return WalletStoreError::db(*db);
  return WalletStoreError::corrupted_data(e.text());
}

}  // namespace dravo_client_sqlite::wallet::pool_migration
