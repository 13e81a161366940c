/*
 * Builds and prints the errors that migrations return, and supplies random bytes and sampled check
 * times under a lock. Each error factory fixes a kind and stores what that kind prints: a text, an
 * SQL error or a shared store error. text() later switches on the kind and reads only the matching
 * payload, so a new kind needs both a factory and a case there. The two RandomSource methods share
 * one mutex and draw from the operating system's generator.
 */
#include "dravo_client_sqlite/wallet/init/migration.hpp"


#include <cerrno>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_metadata.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "platform/uuid.hpp"

namespace dravo_client_sqlite::wallet::init {

std::string uuid_text(const Uuid& id) { return platform::uuid_hyphenated(id); }

MigrationError MigrationError::database_not_supported(std::string version) {
  MigrationError e(Kind::DatabaseNotSupported);
  e.text_ = std::move(version);
  return e;
}

MigrationError MigrationError::seed_required() { return MigrationError(Kind::SeedRequired); }

MigrationError MigrationError::seed_not_relevant() { return MigrationError(Kind::SeedNotRelevant); }

MigrationError MigrationError::corrupted_data(std::string text) {
  MigrationError e(Kind::CorruptedData);
  e.text_ = std::move(text);
  return e;
}

MigrationError MigrationError::address_generation(std::string debug_form) {
  MigrationError e(Kind::AddressGeneration);
  e.text_ = std::move(debug_form);
  return e;
}

MigrationError MigrationError::db(sql::SqlError err) { return MigrationError(std::move(err)); }

// Sets kind and payload together; text_ stays empty because DbError prints from db_.
MigrationError::MigrationError(sql::SqlError e) : kind_(Kind::DbError), db_(std::move(e)) {}

MigrationError MigrationError::balance(BalanceError b) {
  MigrationError e(Kind::BalanceError);
  e.balance_ = b;
  // The wording is fixed here, so text() needs only text_ and not balance_.
  e.text_ = b == BalanceError::Overflow ? "Overflow" : "Underflow";
  return e;
}

MigrationError MigrationError::commitment_tree(std::string debug_form) {
  MigrationError e(Kind::CommitmentTree);
  e.text_ = std::move(debug_form);
  return e;
}

MigrationError MigrationError::cannot_revert(const Uuid& id) {
  MigrationError e(Kind::CannotRevert);
  e.id_ = id;
  // Keeps the id for callers and its hyphenated form for the message.
  e.text_ = uuid_text(id);
  return e;
}

MigrationError MigrationError::other(std::shared_ptr<const WalletStoreError> store) {
  // text() dereferences store_ for this kind without a check, so a null pointer is stopped here,
  // where the faulty caller is still on the stack.
  if (!store) platform::panic("MigrationError::other needs a store error");
  MigrationError e(Kind::Other);
  e.store_ = std::move(store);
  return e;
}

std::string MigrationError::text() const {
  switch (kind_) {
    case Kind::DatabaseNotSupported:
      return "The installed SQLite version " + text_ + " does not support operations required by the wallet.";
    case Kind::SeedRequired: return "The wallet seed is required in order to update the database.";
    case Kind::SeedNotRelevant: return "The provided seed is not relevant to any derived accounts in the database.";
    case Kind::CorruptedData: return "Wallet database is corrupted: " + text_;
    case Kind::AddressGeneration: return "Address generation error: " + text_;
    case Kind::DbError: return db_.text();
    case Kind::BalanceError: return "Balance error: " + text_;
    case Kind::CommitmentTree: return "Commitment tree error: " + text_;
    case Kind::CannotRevert: return "Reverting migration " + text_ + " is not supported";
    case Kind::Other: return "Unexpected violation of database business rules: " + store_->text();
  }
  // Not reached for the kinds listed above; it gives the function a return value on every path.
  return {};
}

void RandomSource::fill(std::span<std::uint8_t> out) {
  const platform::MutexLock lock(mu_);
  platform::os_random_bytes(out);
}

std::chrono::system_clock::time_point RandomSource::next_check_time(std::chrono::system_clock::time_point base,
                                                                    std::uint64_t mean_seconds) {
  const platform::MutexLock lock(mu_);
  // Draws bytes directly and not through fill(), which would lock mu_ a second time on the same
  // thread.
  return sample_next_check_time([](std::span<std::uint8_t> out) { platform::os_random_bytes(out); }, base,
                                mean_seconds);
}

}  // namespace dravo_client_sqlite::wallet::init
