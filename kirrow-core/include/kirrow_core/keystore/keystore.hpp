#pragma once
// The key store: the wallet's secrets (mnemonics, legacy seeds, standalone Velmont keys) are kept in its
// tables as binary age files encrypted to the stored recipients, and decrypted with the wallet's age
// identity. A passphrase-sealed identity file keeps the store locked until an unlock; a plain one
// leaves it unlocked for good.
//
// Lock order: the unlock mutex, then `relock_state`, then the identity list. Decryption holds the
// identity list shared for its whole duration; unlock, lock and the relock task hold it exclusively.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "age/callbacks.hpp"
#include "age/identity_file.hpp"
#include "age/protocol.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/keystore.hpp"
#include "kirrow_core/keystore/bip39.hpp"
#include "kirrow_core/keystore/errors.hpp"
#include "platform/clock.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_annotations.hpp"
#include "velmont_crypto/drp32.hpp"

namespace kirrow_core::keystore {

using database::Bytes;
using database::SeedFingerprint;
template <class T>
using KsResult = platform::Result<T, WalletError>;

// Wall-clock time since the Unix epoch.
struct WallTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const WallTime&, const WallTime&) = default;
};

// The wall time of a clock reading, split into whole seconds and nanoseconds.
WallTime wall_time_of(platform::Clock::wall_time t);

struct KeyStoreOptions {
  // Unlock deadlines are wall time, relock timers steady time; the system clock when empty.
  std::shared_ptr<const platform::Clock> clock;
  // Unlock's scrypt limits; production leaves them empty (the target is measured).
  age::ScryptSettings scrypt;
  // The answers of `unlock_with_prompt`; the terminal (or pinentry) when empty.
  std::shared_ptr<age::Callbacks> prompt;
  // Tests only: runs after a relock task has cleared the identities.
  std::function<void()> after_relock;
  // Tests only: runs inside an unlock's serialised section, after its scrypt work.
  std::function<void()> while_unlocking;
};

// The most an unlock may last: a longer timeout is refused rather than taken as "for good".
inline constexpr std::uint64_t kMaxUnlockSecs = 100'000'000;

// The unlocked identities (an empty list means locked) behind their reader-writer lock. A timed unlock
// also stores its deadline here: from that wall time on the identities count as gone, whether or not the
// relock task has cleared them yet, so no secret is used past the deadline the wallet reports.
struct IdentityList {
  mutable platform::SharedMutex lock;
  std::vector<std::unique_ptr<age::Identity>> identities GUARDED_BY(lock);
  std::optional<platform::Clock::wall_time> until GUARDED_BY(lock);
  // Whether the identities may be used at wall time `now`.
  bool usable_at(platform::Clock::wall_time now) const REQUIRES_SHARED(lock) {
    return !identities.empty() && (!until || now < *until);
  }
};

// The identities held under the shared lock, for a caller that decrypts over several steps; none once the
// unlock's deadline has passed.
class HeldIdentities {
 public:
  // Takes the shared lock into `guard_`, which the analysis cannot follow past the constructor.
  HeldIdentities(const IdentityList& list, platform::Clock::wall_time now) NO_THREAD_SAFETY_ANALYSIS;
  bool empty() const { return ptrs_.empty(); }
  std::span<age::Identity* const> identities() const { return ptrs_; }

 private:
  std::shared_lock<platform::SharedMutex> guard_;
  std::vector<age::Identity*> ptrs_;
};

class KeyStore {
 public:
  // Loads the encryption identity file of the configuration (needs `datadir`). Errors are of kind Init.
  [[nodiscard]] static KsResult<std::shared_ptr<KeyStore>> create(const config::KirrowConfig& config,
                                                                  database::Database database,
                                                                  KeyStoreOptions options = {});
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  const database::Database& database() const { return database_; }
  const std::optional<std::filesystem::path>& datadir() const { return datadir_; }
  bool require_backup() const { return require_backup_; }
  // Whether the identity file is passphrase-sealed (the RPC unlock and lock refuse to run otherwise).
  bool has_passphrase_identity() const { return passphrase_identity_file_.has_value(); }

  // --- recipients and key material ---
  // Once only, all or nothing. The caller has checked every entry.
  [[nodiscard]] KsResult<platform::Unit> initialize_recipients(const std::vector<std::string>& recipients);
  // The stored set, parsed; MissingRecipients when none is stored.
  //
  // Each operation that reads the database has a form over a connection the caller already holds: a call
  // that holds one never waits for a second, which a pool lent out to such calls could never give.
  [[nodiscard]] KsResult<std::vector<std::unique_ptr<age::Recipient>>> recipients();
  [[nodiscard]] KsResult<std::vector<std::unique_ptr<age::Recipient>>> recipients(database::DbConnection& conn);
  // A binary age file to every stored recipient; works while locked.
  [[nodiscard]] KsResult<Bytes> encrypt_key_material(std::span<const std::uint8_t> plaintext);
  [[nodiscard]] KsResult<Bytes> encrypt_key_material(database::DbConnection& conn, std::span<const std::uint8_t> plaintext);
  // Needs the store unlocked ("Wallet is locked" otherwise); binary age files only.
  [[nodiscard]] KsResult<platform::SecretVec> decrypt_key_material(std::span<const std::uint8_t> file);

  // --- locking ---
  bool is_unlocked() const;
  HeldIdentities hold_identities() const { return HeldIdentities(*identities_, options_.clock->wall_now()); }
  // The command-line unlock (asks for the passphrase; no relock). Nothing to do for a plain file.
  [[nodiscard]] KsResult<platform::Unit> unlock_with_prompt();
  // The timed unlock of `walletpassphrase`: IncorrectPassphrase, TimeoutTooLarge (above kMaxUnlockSecs) or
  // NoIdentities. Unlocks run one at a time; the last one to run sets the identities and the deadline. The
  // deadline is a whole second, taken once the identities are in: they are usable before it and not at it,
  // and the relock task clears them at it.
  [[nodiscard]] platform::Result<platform::Unit, KeyStoreError> unlock(platform::SecretString passphrase,
                                                                       std::uint64_t timeout_secs);
  void lock();
  // The pending relock's deadline, if any (stale after the relock task ran, until the next unlock or lock).
  std::optional<WallTime> relock_deadline() const;

  // --- mnemonics ---
  [[nodiscard]] KsResult<SeedFingerprint> store_mnemonic(const Mnemonic& mnemonic, bool generated);
  [[nodiscard]] KsResult<Mnemonic> decrypt_mnemonic(const SeedFingerprint& fp);
  [[nodiscard]] KsResult<bool> is_backup_confirmed(const SeedFingerprint& fp);
  [[nodiscard]] KsResult<bool> is_backup_confirmed(database::DbConnection& conn, const SeedFingerprint& fp);
  // The rows changed: 0 when no mnemonic is stored under the fingerprint.
  [[nodiscard]] KsResult<std::size_t> confirm_backup(const SeedFingerprint& fp);
  [[nodiscard]] KsResult<std::set<SeedFingerprint>> list_seed_fingerprints();
  [[nodiscard]] KsResult<std::set<SeedFingerprint>> list_seed_fingerprints(database::DbConnection& conn);
  [[nodiscard]] KsResult<std::set<SeedFingerprint>> list_legacy_seed_fingerprints();
  [[nodiscard]] KsResult<std::set<SeedFingerprint>> list_legacy_seed_fingerprints(database::DbConnection& conn);
  // The 64-byte BIP 39 seed (empty passphrase), checked against the fingerprint it is stored under.
  [[nodiscard]] KsResult<Bip39Seed> decrypt_mnemonic_seed(const SeedFingerprint& fp);
  [[nodiscard]] KsResult<Bip39Seed> decrypt_mnemonic_seed(database::DbConnection& conn, const SeedFingerprint& fp);

 private:
  KeyStore() = default;
  // The mnemonic decrypted and checked under held identities, read over `conn`.
  KsResult<Mnemonic> decrypt_checked_mnemonic(database::DbConnection& conn, const HeldIdentities& held,
                                              const SeedFingerprint& fp);

  database::Database database_{nullptr};
  std::optional<std::filesystem::path> datadir_;
  std::filesystem::path identity_path_;
  std::optional<platform::SecretVec> passphrase_identity_file_;
  std::shared_ptr<IdentityList> identities_ = std::make_shared<IdentityList>();
  struct RelockState {
    platform::Mutex lock;
    std::optional<WallTime> deadline GUARDED_BY(lock);
    // The running relock timer's stop and its end; the timer runs on `worker`, one thread kept between
    // unlocks rather than one started by each.
    std::stop_source stop GUARDED_BY(lock);
    std::optional<std::future<void>> task GUARDED_BY(lock);
    platform::runtime::WorkerThreads worker{1};  // last: it waits for the timer, which the stop ends
    ~RelockState() {
      const platform::MutexLock guard(lock);
      stop.request_stop();
    }
  };
  std::shared_ptr<RelockState> relock_state_ = std::make_shared<RelockState>();
  platform::Mutex unlock_serial_;
  void stop_relock_task() REQUIRES(relock_state_->lock);
  bool require_backup_ = true;
  KeyStoreOptions options_;
};

// Locked-store and mismatch failures: Generic wallet errors whose source is the key store's text.
WalletError wallet_locked_error();
// Recognises the locked-store failure by its source type, whatever its text.
bool is_wallet_locked_error(const WalletError& e);
WalletError key_material_mismatch_error();

// --- standalone Velmont keys ---
// The upsert under the key's viewing-key encoding, on the account import's transaction.
[[nodiscard]] KsResult<platform::Unit> store_standalone_velmont_key(database::SqlConnection& tx,
                                                                    const velmont_crypto::ExtendedSpendingKey& key,
                                                                    std::span<const std::uint8_t> ciphertext);
// The caller holds the identities (shared) while this runs.
[[nodiscard]] KsResult<velmont_crypto::ExtendedSpendingKey> decrypt_standalone_velmont_key(
    std::span<age::Identity* const> identities, std::span<const std::uint8_t> ciphertext);

}  // namespace kirrow_core::keystore
