// The key-store component: loading the identity, the recipient set, encryption and decryption of key
// material, the unlock and lock of a passphrase-sealed identity and the mnemonic operations.
#include "kirrow_core/keystore/keystore.hpp"

#include <condition_variable>

#include "age/error.hpp"
#include "age/messages.hpp"
#include "age/wallet_helpers.hpp"
#include "components/database/opening.hpp"
#include "drp32/drp32.hpp"
#include "kirrow_core/config/encryption_identity.hpp"
#include "kirrow_core/config/paths.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "platform/thread_name.hpp"

namespace kirrow_core::keystore {

namespace sql = dravo_client_sqlite::sql;

namespace {

// Builds a Generic WalletError whose source carries a type and a text. Code branches on the type
// (is_wallet_locked_error looks for Locked), so a new failure that callers must recognise needs
// its own type rather than a special text.
WalletError source_error(ErrorSource::Type type, std::string text) {
  ErrorSource s;
  s.type = type;
  s.text = std::move(text);
  return WalletError::with_source(ErrorKind::Generic, std::move(s));
}
// An Io failure keeps its own source type, so callers can still tell it from a decryption that
// failed; the other kinds are flattened to Other and differ just by their text.
WalletError age_error(const age::AgeDecryptError& e) {
  return source_error(e.kind == age::AgeDecryptError::Kind::Io ? ErrorSource::Type::Io : ErrorSource::Type::Other,
                      e.to_string());
}
WalletError age_error(const age::AgeEncryptError& e) { return source_error(ErrorSource::Type::Other, e.to_string()); }

// The identities of identity-file entries, in file order.
platform::Result<std::vector<std::unique_ptr<age::Identity>>, age::PluginResolveError> into_identities(
    const std::vector<age::AgeIdentityFileEntry>& entries) {
  // One entry that cannot be resolved drops the identities built so far and returns its error, so
  // the caller gets the whole list or none of it. No entries give an empty list without an error,
  // and both unlock methods therefore test for that before they call this.
  std::vector<std::unique_ptr<age::Identity>> out;
  for (const auto& entry : entries) {
    auto id = age::entry_into_identity(entry);
    if (!id.ok()) return platform::err(std::move(id).error());
    out.push_back(std::move(id).value());
  }
  return out;
}

std::string no_identities_text(const std::filesystem::path& path) {
  age::AgeIdentityFileConvertError e;
  e.kind = age::AgeIdentityFileConvertError::Kind::NoIdentities;
  e.filename = path.string();
  return e.to_string();
}

// A ready text wins; when it is empty, the underlying source is wrapped as an Io source instead.
// Both ways keep the Init kind, which sets start-up failures apart from the Generic errors built
// above.
WalletError init_error(const config::InitError& e) {
  if (!e.text.empty()) return WalletError::literal(ErrorKind::Init, e.text);
  ErrorSource s;
  s.type = ErrorSource::Type::Io;
  s.text = e.source;
  return WalletError::with_source(ErrorKind::Init, std::move(s));
}

template <class T>
KsResult<T> with_pooled(const database::Database& db,
                        const std::function<KsResult<T>(database::DbConnection&)>& work) {
  // The connection stays borrowed until work returns. Work that calls back into the store should
  // use the overloads taking a DbConnection, because the others would ask the pool for a second
  // connection while this one is still held.
  auto conn = database::get_connection(db);
  if (!conn.ok()) return platform::err(std::move(conn).error());
  return work(**conn);
}

// The fingerprint of a phrase's seed (empty BIP 39 passphrase); always defined for 64 bytes.
SeedFingerprint fingerprint_of(const Mnemonic& m) {
  // The fingerprint is taken over the 64-byte seed and not over the words, so each call pays for a
  // full BIP 39 seed derivation.
  const Bip39Seed seed = m.to_seed();
  auto fp = drp32::seed_fingerprint_from_seed(seed.span());
  if (!fp) platform::panic("valid length");
  return fp->bytes;
}

}  // namespace

WallTime wall_time_of(platform::Clock::wall_time t) {
  const auto since = t.time_since_epoch();
  // Rounds down rather than towards zero, so the nanoseconds stay in 0 to 999,999,999 for times
  // before the epoch too: -0.25 s becomes secs -1 and nanos 750,000,000. A plain cast would give
  // secs 0 and a negative remainder, which the unsigned field cannot hold.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return {secs.count(), static_cast<std::uint32_t>(nanos.count())};
}

WalletError wallet_locked_error() {
  return source_error(ErrorSource::Type::Locked, keystore_message("err-wallet-locked"));
}
// Tests the source type and not the text, so the answer does not depend on how the message is
// worded or translated. An error without a source counts as not locked.
bool is_wallet_locked_error(const WalletError& e) {
  return e.source() && e.source()->type == ErrorSource::Type::Locked;
}
// Tells that decryption worked but the seed has another fingerprint than the one asked for, so
// neither a locked wallet nor a failed decryption is the cause.
WalletError key_material_mismatch_error() {
  return source_error(ErrorSource::Type::Other, keystore_message("err-keystore-key-material-mismatch"));
}

// Holds the list's lock for as long as the object lives, which keeps the raw pointers in ptrs_
// valid: lock, the relock timer and both unlock methods need the writer lock to change the list.
// Past the end time ptrs_ stays empty even if the timer has not cleared the identities yet, so
// callers see a locked wallet from that moment on.
HeldIdentities::HeldIdentities(const IdentityList& list, platform::Clock::wall_time now) : guard_(list.lock) {
  if (!list.usable_at(now)) return;
  for (const auto& id : list.identities) ptrs_.push_back(id.get());
}

KsResult<std::shared_ptr<KeyStore>> KeyStore::create(const config::KirrowConfig& config, database::Database database,
                                                     KeyStoreOptions options) {
  // The identity path is worked out from the configuration, so a missing data directory is a
  // mistake in the calling program and panics instead of coming back as an error.
  if (!config.datadir) platform::panic("must be set by command before running any code using paths");
  auto loaded = config::load_encryption_identity(config);
  if (!loaded.ok()) return platform::err(init_error(loaded.error()));
  config::EncryptionIdentity identity = std::move(loaded).value();
  const std::filesystem::path path = config::encryption_identity_path(config);
  // A plain file with nothing but comments and blank lines would leave the store locked for good.
  if (!identity.encrypted_identity && identity.identities.empty())
    return platform::err(init_error(config::identity_not_usable_error(path, no_identities_text(path))));

  std::shared_ptr<KeyStore> ks(new KeyStore());
  ks->database_ = std::move(database);
  ks->datadir_ = config.datadir;
  ks->identity_path_ = path;
  ks->require_backup_ = identity.require_backup;
  // The sealed bytes stay in memory, and each later unlock decrypts them again without going back
  // to the file. When they are absent, unlock panics and unlock_with_prompt has nothing to do.
  if (identity.encrypted_identity) ks->passphrase_identity_file_ = std::move(*identity.encrypted_identity);
  {
    platform::WriterLock guard(ks->identities_->lock);
    ks->identities_->identities = std::move(identity.identities);
  }
  // A clock must be set before the store is handed out: the unlocked check, the end time and the
  // relock timer all read time through options_.clock without a null test.
  if (!options.clock) options.clock = platform::system_clock();
  ks->options_ = std::move(options);
  return ks;
}

KeyStore::~KeyStore() {
  // stop_relock_task needs this lock. It also waits for the task, so after_relock is no longer
  // running once the store is gone.
  platform::MutexLock guard(relock_state_->lock);
  stop_relock_task();
}

// ---- recipients and key material ----

KsResult<platform::Unit> KeyStore::initialize_recipients(const std::vector<std::string>& recipients) {
  return with_pooled<platform::Unit>(database_, [&](database::DbConnection& c) {
    return database::init_keystore_age_recipients(c, recipients, options_.clock->wall_now());
  });
}

KsResult<std::vector<std::unique_ptr<age::Recipient>>> KeyStore::recipients() {
  return with_pooled<std::vector<std::unique_ptr<age::Recipient>>>(
      database_, [&](database::DbConnection& c) { return recipients(c); });
}

// Reads and parses the stored strings afresh on each call, so a change in the table counts from
// the next encryption on. An empty set is an error here and not an empty vector, which lets
// encrypt_key_material rely on having at least one recipient.
KsResult<std::vector<std::unique_ptr<age::Recipient>>> KeyStore::recipients(database::DbConnection& conn) {
  auto strings = database::query_age_recipients(conn);
  if (!strings.ok()) return platform::err(std::move(strings).error());
  // Plugin recipients run their programs only when a file key is wrapped; nobody is there to answer.
  age::NonInteractiveCallbacks callbacks;
  auto parsed = age::parse_recipients(*strings, callbacks);
  if (!parsed.ok()) return platform::err(source_error(ErrorSource::Type::Other, parsed.error().to_string()));
  if (parsed->empty()) return platform::err(wallet_error_from(KeyStoreError::missing_recipients(), datadir_));
  return std::move(parsed).value();
}

KsResult<Bytes> KeyStore::encrypt_key_material(std::span<const std::uint8_t> plaintext) {
  return with_pooled<Bytes>(database_, [&](database::DbConnection& c) { return encrypt_key_material(c, plaintext); });
}

// Needs the recipients but no identity, so key material can be encrypted and stored while the
// wallet is locked.
KsResult<Bytes> KeyStore::encrypt_key_material(database::DbConnection& conn, std::span<const std::uint8_t> plaintext) {
  auto recipients = this->recipients(conn);
  if (!recipients.ok()) return platform::err(std::move(recipients).error());
  // These pointers are borrowed: the recipients vector owns the objects and must outlive the
  // encrypt call.
  std::vector<age::Recipient*> ptrs;
  for (const auto& r : *recipients) ptrs.push_back(r.get());
  auto file = age::encrypt(plaintext, ptrs, /*armor=*/false);
  if (!file.ok()) return platform::err(age_error(file.error()));
  return std::move(file).value();
}

KsResult<platform::SecretVec> KeyStore::decrypt_key_material(std::span<const std::uint8_t> file) {
  // Keeping hold of the identities for the whole decryption makes a relock wait instead of freeing
  // them halfway. An empty set means locked or past the end time, and is answered with the locked
  // error so that callers can ask for an unlock.
  const HeldIdentities held = hold_identities();
  if (held.empty()) return platform::err(wallet_locked_error());
  auto plaintext = age::decrypt_to_bytes(file, held.identities());
  if (!plaintext.ok()) return platform::err(age_error(plaintext.error()));
  return std::move(plaintext).value();
}

// ---- locking ----

bool KeyStore::is_unlocked() const {
  // The lock is released on return, so the answer holds just for the moment of the call. Code that
  // goes on to decrypt must still handle the locked error.
  platform::SharedLock guard(identities_->lock);
  return identities_->usable_at(options_.clock->wall_now());
}

KsResult<platform::Unit> KeyStore::unlock_with_prompt() {
  // Without a sealed file, create has already loaded the plain identities, so there is nothing to
  // ask for and the call succeeds.
  if (!passphrase_identity_file_) return platform::Unit{};
  platform::MutexLock serial(unlock_serial_);
  auto decryptor = age::Decryptor::open_bytes(passphrase_identity_file_->span());
  if (!decryptor.ok() || !decryptor->is_scrypt_only()) platform::panic("validated on start");
  // terminal stays null when the options supply a prompt. The separate cancelled, timeout and Io
  // answers below therefore belong to the built-in terminal prompt, while a supplied prompt's
  // failures are reported through age_error.
  std::shared_ptr<age::Callbacks> callbacks = options_.prompt;
  std::shared_ptr<age::TerminalCallbacks> terminal;
  if (!callbacks) callbacks = terminal = std::make_shared<age::TerminalCallbacks>();
  auto entries = age::unlock_encrypted_identity(std::move(decryptor).value(), std::nullopt, *callbacks, options_.scrypt);
  if (!entries.ok()) {
    // A prompt that gave no passphrase is not a wrong passphrase.
    if (terminal && terminal->last_prompt_error()) {
      const age::PromptError& e = *terminal->last_prompt_error();
      switch (e.kind) {
        case age::PromptError::Kind::Cancelled:
          return platform::err(source_error(ErrorSource::Type::Other, keystore_message("err-keystore-prompt-cancelled")));
        case age::PromptError::Kind::Timeout:
          return platform::err(source_error(ErrorSource::Type::Other, keystore_message("err-keystore-prompt-timeout")));
        case age::PromptError::Kind::Io:
          return platform::err(source_error(
              ErrorSource::Type::Io,
              keystore_message("err-keystore-prompt-failed", {{"error", e.io ? e.io->to_string() : std::string()}})));
      }
    }
    return platform::err(age_error(entries.error()));
  }
  if (entries->empty())
    return platform::err(source_error(ErrorSource::Type::Other, no_identities_text(identity_path_)));
  auto ids = into_identities(*entries);
  if (!ids.ok()) return platform::err(source_error(ErrorSource::Type::Other, ids.error().to_string()));
  // The new list is complete before the writer lock is taken, so a failure above leaves the old
  // identities in place and readers are kept out for the swap alone. No end time is set here,
  // unlike in unlock.
  platform::WriterLock guard(identities_->lock);
  identities_->identities = std::move(ids).value();
  identities_->until.reset();
  return platform::Unit{};
}

// The caller must hold relock_state_->lock and must not hold identities_->lock, because the task
// being waited for may itself be waiting for the writer lock on the identities. For a like reason
// after_relock must not call lock, unlock or relock_deadline: they need the lock that is held
// during this wait.
void KeyStore::stop_relock_task() {
  relock_state_->deadline.reset();
  if (relock_state_->task) {
    relock_state_->stop.request_stop();
    // Asking the task to stop is not enough. Once it has ended, an old timer can no longer clear
    // identities that a later unlock installs.
    relock_state_->task->wait();
    relock_state_->task.reset();
  }
}

// Opens the sealed identity, installs its identities with an end time and starts the timer that
// removes them. Locks are taken in the order unlock_serial_, relock_state_->lock,
// identities_->lock. Each error returns before the old timer is stopped, so a wrong passphrase
// leaves an earlier unlock and its deadline as they were.
platform::Result<platform::Unit, KeyStoreError> KeyStore::unlock(platform::SecretString passphrase,
                                                                 std::uint64_t timeout_secs) {
  if (!passphrase_identity_file_) platform::panic("unlock needs a passphrase-sealed identity file");
  // Checked before any waiting or scrypt work, so a too-large timeout fails fast.
  if (timeout_secs > kMaxUnlockSecs) return platform::err(KeyStoreError::timeout_too_large());

  // One unlock at a time: each costs about a second of scrypt work.
  platform::MutexLock serial(unlock_serial_);
  auto decryptor = age::Decryptor::open_bytes(passphrase_identity_file_->span());
  if (!decryptor.ok() || !decryptor->is_scrypt_only()) platform::panic("validated on start");
  age::FixedPassphraseCallbacks callbacks(std::move(passphrase));
  auto entries = age::unlock_encrypted_identity(std::move(decryptor).value(), std::nullopt, callbacks, options_.scrypt);
  // This hook runs after the scrypt work but before its result is looked at. unlock_serial_ is
  // still held, so the hook must not start another unlock.
  if (options_.while_unlocking) options_.while_unlocking();
  if (!entries.ok()) return platform::err(KeyStoreError::incorrect_passphrase());
  if (entries->empty()) return platform::err(KeyStoreError::no_identities(no_identities_text(identity_path_)));
  auto ids = into_identities(*entries);
  if (!ids.ok()) return platform::err(KeyStoreError::incorrect_passphrase());

  // Taken after the scrypt work, so lock and relock_deadline need not wait for that. A lock call
  // made in the meantime completes first, and this unlock then takes effect after it.
  platform::MutexLock relock_guard(relock_state_->lock);
  stop_relock_task();
  // One reading of both clocks: the deadline is a whole wall second (what getwalletinfo reports) and the
  // relock timer ends the same span later on the steady clock. The scrypt work above is not counted in.
  const platform::Clock::wall_time wall_now = options_.clock->wall_now();
  const platform::Clock::time_point steady_now = options_.clock->now();
  // With the wall clock at 1000.4 s and a timeout of 60, the deadline is 1000 + 60 = 1060; until -
  // wall_now is 59.6 s, so the timer is due 59.6 s after steady_now. The wallet is thus open for
  // up to a second less than asked. The kMaxUnlockSecs check bounds the timeout before this cast
  // and sum.
  const WallTime deadline{wall_time_of(wall_now).secs + static_cast<std::int64_t>(timeout_secs), 0};
  const platform::Clock::wall_time until{std::chrono::seconds(deadline.secs)};
  const platform::Clock::time_point relock_at =
      steady_now + std::chrono::duration_cast<platform::Clock::duration>(until - wall_now);
  {
    platform::WriterLock guard(identities_->lock);
    identities_->identities = std::move(ids).value();
    identities_->until = until;
  }
  relock_state_->deadline = deadline;
  // A stop request cannot be taken back, so each timer needs a new source; with the old one the
  // new timer would be told to stop at once.
  relock_state_->stop = std::stop_source();
  auto timer = std::function<void()>(
      [list = identities_, clock = options_.clock, after = options_.after_relock, relock_at,
       stop = relock_state_->stop.get_token()] {
        platform::set_thread_name("keystore relock");
        // A false result ends the timer with the identities untouched and after_relock not called.
        if (!clock->sleep_until(relock_at, stop)) return;
        {
          // Waits until no HeldIdentities is left on the list, so a decryption already under way
          // finishes with valid identities.
          platform::WriterLock guard(list->lock);
          // An abort that arrived while waiting for the lock wins: the new identities stay.
          if (stop.stop_requested()) return;
          list->identities.clear();
          list->until.reset();
        }
        // The identities' lock is released by now, so the callback may ask is_unlocked.
        if (after) after();
      });
  // A fault in the timer ends the process, as on a thread of its own; only its end is told.
  auto ended = std::make_shared<std::promise<void>>();
  relock_state_->task = ended->get_future();
  // The promise is shared because std::promise cannot be copied, and a copyable closure such as a
  // std::function target may not own one directly.
  relock_state_->worker.run([timer = std::move(timer), ended] {
    timer();
    // Reached after an early return of the timer as well, so the wait in stop_relock_task ends
    // either way.
    ended->set_value();
  });
  return platform::Unit{};
}

// Stops the timer before taking the identities' lock; the other order could deadlock with a timer
// waiting for the same lock. With plain identities the store has no way to fill the list again, so
// callers must check for a sealed file first, as walletlock does.
void KeyStore::lock() {
  platform::MutexLock relock_guard(relock_state_->lock);
  stop_relock_task();
  platform::WriterLock guard(identities_->lock);
  identities_->identities.clear();
  identities_->until.reset();
}

// The timer does not reset this value, so a returned deadline may already have passed; the next
// unlock or lock replaces or clears it. is_unlocked tells the present state.
std::optional<WallTime> KeyStore::relock_deadline() const {
  platform::MutexLock guard(relock_state_->lock);
  return relock_state_->deadline;
}

// ---- mnemonics ----

KsResult<SeedFingerprint> KeyStore::store_mnemonic(const Mnemonic& mnemonic, bool generated) {
  // No recipient: fail before any other work.
  if (auto r = recipients(); !r.ok()) return platform::err(std::move(r).error());
  const SeedFingerprint fp = fingerprint_of(mnemonic);
  const platform::SecretString phrase = mnemonic.phrase();
  // What gets sealed is the phrase itself and not the seed. The row is stored under the
  // fingerprint computed above, which decrypt_checked_mnemonic later compares with the decrypted
  // phrase.
  auto file = encrypt_key_material(phrase.bytes());
  if (!file.ok()) return platform::err(std::move(file).error());
  auto stored = with_pooled<platform::Unit>(database_, [&](database::DbConnection& c) {
    return database::store_keystore_mnemonic(c, fp, *file, generated);
  });
  if (!stored.ok()) return platform::err(std::move(stored).error());
  return fp;
}

// Takes the identities as a parameter so that the caller decides how long they are held, and has
// already dealt with the locked case.
KsResult<Mnemonic> KeyStore::decrypt_checked_mnemonic(database::DbConnection& conn, const HeldIdentities& held,
                                                      const SeedFingerprint& fp) {
  auto blob = database::query_encrypted_mnemonic(conn, fp);
  if (!blob.ok()) return platform::err(std::move(blob).error());
  auto text = age::decrypt_to_text(*blob, held.identities());
  if (!text.ok()) return platform::err(age_error(text.error()));
  auto mnemonic = Mnemonic::parse(text->view());
  if (!mnemonic.ok()) return platform::err(source_error(ErrorSource::Type::Other, mnemonic.error().to_string()));
  // A blob can decrypt and parse and still belong to another row. Deriving the seed again and
  // comparing it with fp keeps a swapped row from handing out the wrong keys.
  const Bip39Seed seed = mnemonic->to_seed();
  if (!age::seed_matches_fingerprint(seed.span(), fp)) return platform::err(key_material_mismatch_error());
  return std::move(mnemonic).value();
}

KsResult<Mnemonic> KeyStore::decrypt_mnemonic(const SeedFingerprint& fp) {
  // The identities come before the connection, so a locked wallet is answered without taking one
  // from the pool.
  const HeldIdentities held = hold_identities();
  if (held.empty()) return platform::err(wallet_locked_error());
  return with_pooled<Mnemonic>(database_,
                               [&](database::DbConnection& c) { return decrypt_checked_mnemonic(c, held, fp); });
}

KsResult<Bip39Seed> KeyStore::decrypt_mnemonic_seed(const SeedFingerprint& fp) {
  return with_pooled<Bip39Seed>(database_, [&](database::DbConnection& c) { return decrypt_mnemonic_seed(c, fp); });
}

KsResult<Bip39Seed> KeyStore::decrypt_mnemonic_seed(database::DbConnection& conn, const SeedFingerprint& fp) {
  // The inner function limits how long the identities are held: its HeldIdentities is gone before
  // the last seed derivation, so a waiting relock is not delayed by that step.
  auto mnemonic = [&]() -> KsResult<Mnemonic> {
    const HeldIdentities held = hold_identities();
    if (held.empty()) return platform::err(wallet_locked_error());
    return decrypt_checked_mnemonic(conn, held, fp);
  }();
  if (!mnemonic.ok()) return platform::err(std::move(mnemonic).error());
  return mnemonic->to_seed();
}

KsResult<bool> KeyStore::is_backup_confirmed(const SeedFingerprint& fp) {
  return with_pooled<bool>(database_, [&](database::DbConnection& c) { return is_backup_confirmed(c, fp); });
}

KsResult<bool> KeyStore::is_backup_confirmed(database::DbConnection& conn, const SeedFingerprint& fp) {
  return database::query_backup_confirmed(conn, fp);
}

KsResult<std::size_t> KeyStore::confirm_backup(const SeedFingerprint& fp) {
  return with_pooled<std::size_t>(
      database_, [&](database::DbConnection& c) { return database::confirm_keystore_mnemonic_backup(c, fp); });
}

KsResult<std::set<SeedFingerprint>> KeyStore::list_seed_fingerprints() {
  return with_pooled<std::set<SeedFingerprint>>(database_,
                                                [&](database::DbConnection& c) { return list_seed_fingerprints(c); });
}

KsResult<std::set<SeedFingerprint>> KeyStore::list_seed_fingerprints(database::DbConnection& conn) {
  return database::query_mnemonic_fingerprints(conn);
}

KsResult<std::set<SeedFingerprint>> KeyStore::list_legacy_seed_fingerprints() {
  return with_pooled<std::set<SeedFingerprint>>(
      database_, [&](database::DbConnection& c) { return list_legacy_seed_fingerprints(c); });
}

KsResult<std::set<SeedFingerprint>> KeyStore::list_legacy_seed_fingerprints(database::DbConnection& conn) {
  return database::query_legacy_seed_fingerprints(conn);
}

// ---- standalone Velmont keys ----

KsResult<platform::Unit> store_standalone_velmont_key(database::SqlConnection& tx,
                                                      const velmont_crypto::ExtendedSpendingKey& key,
                                                      std::span<const std::uint8_t> ciphertext) {
  const auto dfvk = velmont_crypto::velmont_dfvk_to_bytes(velmont_crypto::velmont_full_viewing_key(key));
  // Storing the same key again replaces its ciphertext instead of failing, so a repeated import is
  // harmless to the row count and picks up the current recipients. VALUES names no columns, so the
  // two values must stay in the table's column order.
  auto r = tx.execute(
      "INSERT INTO ext_kirrow_keystore_standalone_velmont_keys VALUES (:dfvk, :encrypted_velmont_extsk) "
      "ON CONFLICT (dfvk) DO UPDATE SET encrypted_velmont_extsk = :encrypted_velmont_extsk",
      {{":dfvk", sql::Blob(dfvk.begin(), dfvk.end())},
       {":encrypted_velmont_extsk", sql::Blob(ciphertext.begin(), ciphertext.end())}});
  if (!r) return platform::err(database::sqlite_error(ErrorKind::Generic, r.error()));
  return platform::Unit{};
}

// Does not test for an empty identity list, so the caller must answer the locked case itself and
// keep the identities alive during the call.
KsResult<velmont_crypto::ExtendedSpendingKey> decrypt_standalone_velmont_key(std::span<age::Identity* const> identities,
                                                                            std::span<const std::uint8_t> ciphertext) {
  auto plaintext = age::decrypt_to_bytes(ciphertext, identities);
  if (!plaintext.ok()) return platform::err(age_error(plaintext.error()));
  auto key = velmont_crypto::velmont_extsk_from_bytes(plaintext->span());
  // Wiped before the result is checked, so the plain key bytes are cleared for an invalid key too.
  plaintext->wipe();
  if (!key.ok()) return platform::err(WalletError::literal(ErrorKind::Generic, "Invalid Velmont extended spending key"));
  return std::move(key).value();
}

}  // namespace kirrow_core::keystore
