/*
 * Maps store, commitment tree and key encoding errors onto the smaller set of migration errors.
 * There are three store conversions because callers differ in what they can meet: the general one
 * boxes whatever it has no variant for, the seed check one panics on kinds its reads cannot raise,
 * and the narrow one folds the rest into corrupted data. Picking the wrong one changes whether an
 * error is reported or ends in a panic.
 */
#include "wallet/init/store_error_conversion.hpp"

#include <memory>

#include "platform/panic.hpp"

namespace dravo_client_sqlite::wallet::init {

namespace {

using K = WalletStoreError::Kind;

// Every value other than Overflow becomes Underflow, so a further ValueBalanceError would need its
// own case.
BalanceError balance_of(ValueBalanceError e) {
  return e == ValueBalanceError::Overflow ? BalanceError::Overflow : BalanceError::Underflow;
}

// Copies the error into shared ownership, so the migration error does not depend on the lifetime
// of the one passed in.
MigrationError boxed(const WalletStoreError& e) {
  return MigrationError::other(std::make_shared<const WalletStoreError>(e));
}

// Dereferences without a test, so call it only once kind() is known to be DbError, as the switches
// below do.
const sql::SqlError& db_payload(const WalletStoreError& e) { return *e.db_error(); }

}  // namespace

MigrationError migration_error_from_store_error(const WalletStoreError& e) {
  switch (e.kind()) {
    case K::CorruptedData: return MigrationError::corrupted_data(e.detail());
    case K::DbError: return MigrationError::db(db_payload(e));
    case K::AddressGeneration: return MigrationError::address_generation(e.inner_debug());
    case K::BalanceError: return MigrationError::balance(balance_of(e.balance_error()));
    case K::CommitmentTree: return MigrationError::commitment_tree(e.inner_debug());
    // Kinds without a migration variant keep their full error inside Other, BadAccountData among
    // them, which the seed check conversion reports as corrupted data instead.
    default: return boxed(e);
  }
}

MigrationError migration_error_from_shard_tree_error(const ShardTreeError& e) {
  return MigrationError::commitment_tree(e.debug_string());
}

// Both overloads first build the store's own encoding error, so callers find the same boxed type
// whichever key library failed.
MigrationError migration_error_from_key_encoding_error(const dravo_address::UnifiedParseError& e) {
  return boxed(unified_encoding_error(e));
}

MigrationError migration_error_from_key_encoding_error(const dravo_keys::NotRepresentable& e) {
  return boxed(unified_encoding_error(e));
}

MigrationError seed_check_error_to_migration_error(const WalletStoreError& e) {
  switch (e.kind()) {
    case K::CorruptedData:
    case K::BadAccountData: return MigrationError::corrupted_data(e.detail());
    // These kinds have no migration variant of their own; only their text survives, as corrupted
    // data.
    case K::Protobuf:
    case K::DecodingError:
    case K::TransparentDerivation:
    case K::TransparentAddress:
    case K::Io:
    case K::InvalidMemo: return MigrationError::corrupted_data(e.text());
    case K::InvalidNote: return MigrationError::corrupted_data("invalid note");
    case K::UnsupportedPoolType:
      return MigrationError::corrupted_data("Wallet DB contains unsupported pool type " + pool_type_name(e.value_a()));
    case K::DiversifierIndexReuse:
      return MigrationError::corrupted_data("invalid attempt to overwrite address at diversifier index " +
                                            diversifier_index_decimal(e.diversifier_index()));
    case K::DbError: return MigrationError::db(db_payload(e));
    case K::AddressGeneration: return MigrationError::address_generation(e.inner_debug());
    case K::CommitmentTree: return MigrationError::commitment_tree(e.inner_debug());
    case K::BalanceError: return MigrationError::balance(balance_of(e.balance_error()));
    // Possible during a read but not a sign of corrupted data, so they are boxed whole and do not
    // panic.
    case K::UnifiedEncoding:
    case K::Scheduling: return boxed(e);
    case K::TableNotEmpty: platform::panic("wallet already initialized");
    case K::AccountUnknown: platform::panic("all accounts are known in migration context");
    case K::UnknownDrp32Derivation: platform::panic("we don't call methods that require operating on imported accounts");
    case K::HistoricalFrontierInvalid:
    case K::HistoricalWitnessUnavailable: platform::panic("we do not generate historical witnesses in migrations");
    case K::ChainHeightUnknown: platform::panic("we don't call methods that require a known chain height");
    case K::NoteFilterInvalid: platform::panic("we don't do note selection in migrations");
    case K::ReachedGapLimit: platform::panic("we don't do ephemeral address tracking");
    case K::AddressReuse: platform::panic("we don't create transactions in migrations");
    case K::IneligibleNotes: platform::panic("there are no ineligible notes in migrations");
    case K::NotificationMismatch: platform::panic("we don't service transaction data requests in migrations");
    case K::FeeRuleError: platform::panic("we don't use fee rules in migrations");
    // A newly added store error kind also ends here and panics, so one that a read can raise needs
    // a case above.
    default: platform::panic("we only call WalletRead methods; mutations can't occur");
  }
}

MigrationError store_error_to_migration_error(const WalletStoreError& e) {
  switch (e.kind()) {
    case K::CorruptedData: return MigrationError::corrupted_data(e.detail());
    case K::DbError: return MigrationError::db(db_payload(e));
    // The original kind is lost here and only its text remains, so callers cannot branch on it
    // afterwards.
    default: return MigrationError::corrupted_data("Unexpected error in migration: " + e.text());
  }
}

}  // namespace dravo_client_sqlite::wallet::init
