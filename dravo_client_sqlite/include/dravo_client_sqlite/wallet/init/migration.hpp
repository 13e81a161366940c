#pragma once
// What every schema migration of the wallet database is, the error its steps return, and what the
// migration objects hold besides their steps.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "platform/thread_annotations.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite {
class WalletStoreError;
}

namespace dravo_client_sqlite::wallet::init {

// A migration identifier: the 16 bytes of its UUID in the order of the textual form.
using Uuid = std::array<std::uint8_t, 16>;

// Parses the 8-4-4-4-12 form at compile time; a malformed constant does not compile.
consteval Uuid uuid(const char (&text)[37]) {
  Uuid out{};
  int n = 0;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw "uuid: not a lower-case hexadecimal digit";
  };
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') throw "uuid: hyphen expected";
      continue;
    }
    int v = nibble(text[i]);
    if (n % 2 == 0)
      out[n / 2] = static_cast<std::uint8_t>(v << 4);
    else
      out[n / 2] = static_cast<std::uint8_t>(out[n / 2] | v);
    ++n;
  }
  return out;
}
// The 8-4-4-4-12 form with lower-case hexadecimal digits.
std::string uuid_text(const Uuid& id);

// The value-balance error of wallet arithmetic.
enum class BalanceError : std::uint8_t { Overflow, Underflow };

// The error of every migration step and of the runner's own checks.
class MigrationError {
 public:
  enum class Kind : std::uint8_t {
    DatabaseNotSupported,
    SeedRequired,
    SeedNotRelevant,
    CorruptedData,
    AddressGeneration,
    DbError,
    BalanceError,
    CommitmentTree,
    CannotRevert,
    Other,
  };

  static MigrationError database_not_supported(std::string version);
  static MigrationError seed_required();
  static MigrationError seed_not_relevant();
  static MigrationError corrupted_data(std::string text);
  // The address-generation error, by its debug form.
  static MigrationError address_generation(std::string debug_form);
  static MigrationError db(sql::SqlError e);
  static MigrationError balance(BalanceError e);
  // A note-commitment-tree error, by its debug form.
  static MigrationError commitment_tree(std::string debug_form);
  static MigrationError cannot_revert(const Uuid& id);
  static MigrationError other(std::shared_ptr<const WalletStoreError> e);

  // SQLite failures convert implicitly, so an SqlResult's error returns straight out of a step.
  MigrationError(sql::SqlError e);  // NOLINT(google-explicit-constructor)

  Kind kind() const { return kind_; }
  // The display text.
  std::string text() const;
  // The payload text: version, corrupted-data text, debug forms.
  const std::string& detail() const { return text_; }
  const sql::SqlError* db_error() const { return kind_ == Kind::DbError ? &db_ : nullptr; }
  const WalletStoreError* store_error() const { return store_.get(); }
  const Uuid& revert_id() const { return id_; }
  BalanceError balance_error() const { return balance_; }

 private:
  explicit MigrationError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  sql::SqlError db_;
  BalanceError balance_ = BalanceError::Overflow;
  Uuid id_{};
  std::shared_ptr<const WalletStoreError> store_;
};

using MigrationResult = platform::Result<platform::Unit, MigrationError>;

// The wallet seed, shared by the runner and the migrations that need it; never copied, never written.
using SeedHolder = std::shared_ptr<const platform::SecretVec>;

// The operating system's random source behind a lock, shared by the migrations of one list.
class RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) EXCLUDES(mu_);
  // `base` plus an exponential delay of the given mean in whole seconds; the lock is held for the whole
  // draw, which may take more than one fill.
  std::chrono::system_clock::time_point next_check_time(std::chrono::system_clock::time_point base,
                                                        std::uint64_t mean_seconds) EXCLUDES(mu_);

 private:
  platform::Mutex mu_;  // one draw at a time; the source itself is the system's
};

// What a migration object may hold besides its steps.
struct MigrationContext {
  dravo_protocol::WalletNetwork network;
  SeedHolder seed;                         // empty when the caller gave none
  std::shared_ptr<RandomSource> random;
};

class SchemaMigration {
 public:
  virtual ~SchemaMigration() = default;
  virtual Uuid id() const = 0;
  virtual std::vector<Uuid> dependencies() const = 0;
  virtual std::string_view description() const = 0;
  virtual MigrationResult up(sql::Transaction& tx) = 0;
  virtual MigrationResult down(sql::Transaction& tx) = 0;
};

// The common shape: fixed id, dependencies and description; `down` refuses unless overridden.
class BasicMigration : public SchemaMigration {
 public:
  BasicMigration(Uuid id, std::vector<Uuid> deps, std::string_view description)
      : id_(id), deps_(std::move(deps)), description_(description) {}
  Uuid id() const override { return id_; }
  std::vector<Uuid> dependencies() const override { return deps_; }
  std::string_view description() const override { return description_; }
  MigrationResult down(sql::Transaction&) override { return platform::err(MigrationError::cannot_revert(id_)); }

 private:
  Uuid id_;
  std::vector<Uuid> deps_;
  std::string_view description_;
};

}  // namespace dravo_client_sqlite::wallet::init
