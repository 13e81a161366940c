#pragma once
// The one error of the pool-migration store. Its variants and display texts are fixed: the wallet
// store's adapters show them to users inside `WalletStoreError`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "pcdt/pcdt.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

// A failure while finalizing a proved migration transaction. The role errors of the PCDT library are
// kept as their display text (the extraction error as its debug form).
class FinalizeError {
 public:
  enum class Kind : std::uint8_t { Extract, Parse, SpendFinalization, Fee };

  static FinalizeError extract(std::string debug_form) { return {Kind::Extract, std::move(debug_form), {}}; }
  static FinalizeError parse(pcdt::PcdtParseError e) {
    std::string t = e.to_string();
    return {Kind::Parse, std::move(t), std::move(e)};
  }
  static FinalizeError spend_finalization(std::string text) { return {Kind::SpendFinalization, std::move(text), {}}; }
  static FinalizeError fee(std::string text) { return {Kind::Fee, std::move(text), {}}; }

  Kind kind() const { return kind_; }
  // The parse error, for the parse variant.
  const std::optional<pcdt::PcdtParseError>& parse_error() const { return parse_; }
  std::string text() const;

 private:
  FinalizeError(Kind k, std::string inner, std::optional<pcdt::PcdtParseError> p)
      : kind_(k), inner_(std::move(inner)), parse_(std::move(p)) {}
  Kind kind_;
  std::string inner_;
  std::optional<pcdt::PcdtParseError> parse_;
};

class PoolMigrationStoreError {
 public:
  enum class Kind : std::uint8_t {
    Database,
    NoSuchAccount,
    CorruptStoredValue,
    NoFullyScannedHeight,
    CannotRepresent,
    NoSuchTransaction,
    NotProved,
    NoUnifiedFullViewingKey,
    Finalize,
    PersistFinalized,
  };

  PoolMigrationStoreError(sql::SqlError e);  // NOLINT(google-explicit-constructor): every statement's failure
  static PoolMigrationStoreError no_such_account();
  // `what` names the column or rule, never the offending value.
  static PoolMigrationStoreError corrupt(std::string what);
  static PoolMigrationStoreError no_fully_scanned_height();
  static PoolMigrationStoreError cannot_represent(std::string shape);
  static PoolMigrationStoreError no_such_transaction(std::uint32_t transfer_id);
  static PoolMigrationStoreError not_proved(std::uint32_t transfer_id);
  static PoolMigrationStoreError no_unified_full_viewing_key();
  static PoolMigrationStoreError finalize(FinalizeError e);
  static PoolMigrationStoreError persist_finalized(WalletStoreError e);

  Kind kind() const { return kind_; }
  std::string text() const;

  // Payload access.
  const sql::SqlError* db_error() const { return kind_ == Kind::Database ? &db_ : nullptr; }
  // The corrupt-value name or the cannot-represent shape.
  const std::string& detail() const { return detail_; }
  std::uint32_t transfer_id() const { return transfer_id_; }
  const FinalizeError* finalize_error() const { return finalize_ ? &*finalize_ : nullptr; }
  const WalletStoreError* persist_error() const { return persist_.get(); }

 private:
  explicit PoolMigrationStoreError(Kind k) : kind_(k) {}
  Kind kind_;
  sql::SqlError db_;
  std::string detail_;
  std::uint32_t transfer_id_ = 0;
  std::optional<FinalizeError> finalize_;
  std::shared_ptr<const WalletStoreError> persist_;
};

template <class T>
using PmResult = platform::Result<T, PoolMigrationStoreError>;

// The wallet store's view of a pool-migration failure: the database variant becomes `DbError` with the
// SQLite failure, every other variant `CorruptedData` with the display text.
WalletStoreError to_wallet_store_error(const PoolMigrationStoreError& e);

}  // namespace dravo_client_sqlite::wallet::pool_migration
