// The key store over a real wallet file and real age identities: loading plain, age-keygen and
// passphrase-sealed identity files, the recipient set, mnemonics and their backup flag, files that the
// age tool wrote, and the locked state.
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "age/scrypt.hpp"
#include "kirrow_core/database/keystore.hpp"
#include "platform/hex.hpp"
#include "support.hpp"

namespace kirrow_core::keystore::testing {
namespace keystore_keystore_test {

const std::string kKeygenRecipient = "age15aunxwzsudz8rg6gkejhfsl44m2vdpgmwacxdpj9tn9jj3cc6u2s2rm550";
// Fluent isolates every placeable of age's messages.
const std::string kFsi = "\u2068", kPdi = "\u2069";
const std::string kSealedRecipient = "age15grm7f0c9scq8wtgn8jys6jathnrmxavxdqg9cqygwphz3gj7dvqg849um";

Mnemonic phrase(std::string_view text = kPhrase) { return std::move(Mnemonic::parse(text)).value(); }
Mnemonic phrase_of(std::uint8_t fill) { return std::move(Mnemonic::from_entropy(std::vector<std::uint8_t>(16, fill))).value(); }

std::string fp_hex(const SeedFingerprint& fp) { return platform::hex_encode(fp); }

TEST(KeyStoreLoad, PlainAndAgeKeygenFilesAreUnlockedForGood) {
  WalletDir dir;
  dir.write_identity(read_file(fixture_path("age-keygen-identity.txt")));
  auto ks = dir.keystore();
  ASSERT_TRUE(ks);
  EXPECT_TRUE(ks->is_unlocked());
  EXPECT_FALSE(ks->has_passphrase_identity());
  EXPECT_TRUE(ks->unlock_with_prompt().ok());  // nothing to ask
  EXPECT_FALSE(ks->require_backup());          // regtest default

  // A phrase that the age tool encrypted to the age-keygen identity is stored under its fingerprint
  // and decrypts.
  const SeedFingerprint fp = drp32::seed_fingerprint_from_seed(phrase().to_seed().span())->bytes;
  auto blob = read_file(fixture_path("age-encrypted-phrase.age"));
  dir.exec("INSERT INTO ext_kirrow_keystore_mnemonics VALUES (x'" + fp_hex(fp) + "', x'" + platform::hex_encode(blob) +
           "', 1)");
  auto m = ks->decrypt_mnemonic(fp);
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->phrase().view(), kPhrase);
}

TEST(KeyStoreLoad, RefusedIdentityFiles) {
  const auto other = age::X25519Identity::generate();
  auto to_other = [&] {
    auto r = other.to_public();
    age::Recipient* to[] = {&r};
    return std::move(age::encrypt(std::span<const std::uint8_t>(), to).value());
  };
  struct Case {
    std::string name;
    std::optional<std::vector<std::uint8_t>> file;  // none: no file at all
    std::string text;                               // with {path} for the identity path
  };
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::vector<Case> cases = {
      {"missing", std::nullopt,
       "Encryption identity file could not be located at {path}. An identity can be generated using "
       "generate-encryption-identity."},
      {"encrypted to a recipient", to_other(), "{path} is not encrypted with a passphrase"},
      // Only comments and blank lines: refused at load instead of a store that stays locked.
      {"no identities", bytes("# created: now\n\n# nothing else\n"),
       "Identity file at {path} is not usable: No identities found in file '" + kFsi + "{path}" + kPdi + "'."},
      {"not an identity", bytes("hello\n"), "identity file {path} contains non-identity data on line 1"},
  };
  for (const auto& c : cases) {
    WalletDir dir;
    if (c.file) dir.write_identity(*c.file);
    auto ks = dir.try_keystore();
    ASSERT_FALSE(ks.ok()) << c.name;
    EXPECT_EQ(ks.error().kind(), ErrorKind::Init) << c.name;
    std::string expected = c.text;
    const std::string path = (dir.path() / "encryption-identity.txt").string();
    for (std::size_t at; (at = expected.find("{path}")) != std::string::npos;) expected.replace(at, 6, path);
    EXPECT_NE(ks.error().text().find(expected), std::string::npos) << c.name << ": " << ks.error().text();
  }
}

TEST(KeyStoreTables, MigrationIdentitiesAndColumnOrder) {
  WalletDir dir;
  // Existing wallet files recognise the key-store migrations by these identities.
  EXPECT_EQ(dir.rows("SELECT lower(hex(id)) FROM dadozir_migrations WHERE lower(hex(id)) IN "
                     "('adfd5ac7927f42889cca55520c4b45d1', 'f22680bca601466fb0d29328fe7c7298') ORDER BY 1"),
            (std::vector<std::string>{"adfd5ac7927f42889cca55520c4b45d1", "f22680bca601466fb0d29328fe7c7298"}));
  // The column-less INSERT relies on the flag being the third column.
  EXPECT_EQ(dir.rows("SELECT name FROM pragma_table_info('ext_kirrow_keystore_mnemonics') ORDER BY cid"),
            (std::vector<std::string>{"hd_seed_fingerprint", "encrypted_mnemonic", "backup_confirmed"}));
}

TEST(KeyStoreLoad, RelativeIdentityPathIsUnderTheDataDirectory) {
  WalletDir dir;
  std::filesystem::create_directory(dir.path() / "keys");
  dir.write_identity(identity_text(age::X25519Identity::generate()), "keys/id.txt");
  dir.config().keystore.encryption_identity = "keys/id.txt";
  EXPECT_TRUE(dir.keystore());
}

TEST(KeyStoreLoad, RequireBackupFollowsNetworkAndSetting) {
  WalletDir main(dravo_protocol::NetworkType::Main);
  main.write_identity(identity_text(age::X25519Identity::generate()));
  EXPECT_TRUE(main.keystore()->require_backup());
  main.config().keystore.require_backup = false;
  EXPECT_FALSE(main.keystore()->require_backup());
}

class Recipients : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write_identity(identity_text(id));
    ks = dir.keystore();
  }
  WalletDir dir;
  age::X25519Identity id = age::X25519Identity::generate();
  std::shared_ptr<KeyStore> ks;
};

TEST_F(Recipients, MissingRecipientsBeforeInitialisation) {
  auto stored = ks->store_mnemonic(phrase(), true);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().text(), "Error: The wallet has not been set up to store key material securely.\nHave you run "
                                   "'kirrow -d " + dir.path().string() + " init-wallet-encryption'?");
  EXPECT_EQ(dir.rows("SELECT COUNT(*) FROM ext_kirrow_keystore_mnemonics"), std::vector<std::string>{"0"});
}

TEST_F(Recipients, StoredOnceAllOrNothing) {
  const auto a = age::X25519Identity::generate().to_public().to_string();
  const auto b = age::X25519Identity::generate().to_public().to_string();
  ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string(), a, b}).ok());
  const auto rows = dir.rows("SELECT added FROM ext_kirrow_keystore_age_recipients");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(rows[1], rows[2]);
  EXPECT_EQ(rows[0].substr(rows[0].size() - 6), "+00:00");
  auto again = ks->initialize_recipients({a});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Keystore age recipients already initialized");
  EXPECT_EQ(dir.rows("SELECT COUNT(*) FROM ext_kirrow_keystore_age_recipients"), std::vector<std::string>{"3"});
  auto parsed = ks->recipients();
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->size(), 3u);
}

TEST_F(Recipients, UnparsableStoredRecipientFailsEncryption) {
  dir.exec("INSERT INTO ext_kirrow_keystore_age_recipients VALUES ('not-a-recipient', '2026-01-01 00:00:00.0+00:00')");
  auto r = ks->encrypt_key_material(std::vector<std::uint8_t>{1});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("not-a-recipient"), std::string::npos) << r.error().text();
}

TEST_F(Recipients, MnemonicsStoreReadAndConfirm) {
  ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
  // Generated, then imported: one row, the first ciphertext, confirmed.
  auto fp = ks->store_mnemonic(phrase(), /*generated=*/true);
  ASSERT_TRUE(fp.ok()) << fp.error().text();
  const auto first = dir.rows("SELECT hex(encrypted_mnemonic), backup_confirmed FROM ext_kirrow_keystore_mnemonics");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].substr(first[0].size() - 2), "|0");
  EXPECT_FALSE(*ks->is_backup_confirmed(*fp));
  ASSERT_TRUE(ks->store_mnemonic(phrase(), /*generated=*/false).ok());
  const auto second = dir.rows("SELECT hex(encrypted_mnemonic), backup_confirmed FROM ext_kirrow_keystore_mnemonics");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], first[0].substr(0, first[0].size() - 1) + "1");
  // Generated again after the import: stays confirmed.
  ASSERT_TRUE(ks->store_mnemonic(phrase(), true).ok());
  EXPECT_TRUE(*ks->is_backup_confirmed(*fp));

  // The secret is an age file in binary form, never the phrase in the clear.
  EXPECT_EQ(second[0].substr(0, 22), "6167652D656E6372797074");  // "age-encrypt"
  EXPECT_EQ(second[0].find(platform::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(kPhrase.data()), 7))),
            std::string::npos);

  auto back = ks->decrypt_mnemonic(*fp);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->phrase().view(), kPhrase);
  auto seed = ks->decrypt_mnemonic_seed(*fp);
  ASSERT_TRUE(seed.ok());
  EXPECT_TRUE(seed->ct_equal(phrase().to_seed()));

  // A generated phrase waits for its confirmation.
  auto fp2 = ks->store_mnemonic(phrase_of(7), true);
  ASSERT_TRUE(fp2.ok());
  EXPECT_FALSE(*ks->is_backup_confirmed(*fp2));
  EXPECT_EQ(*ks->confirm_backup(*fp2), 1u);
  EXPECT_TRUE(*ks->is_backup_confirmed(*fp2));
  EXPECT_EQ(*ks->confirm_backup(*fp2), 1u);

  SeedFingerprint unknown{};
  unknown[0] = 9;
  EXPECT_EQ(*ks->confirm_backup(unknown), 0u);
  EXPECT_FALSE(*ks->is_backup_confirmed(unknown));
  auto missing = ks->decrypt_mnemonic_seed(unknown);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().find("does not match"), std::string::npos) << missing.error().text();

  EXPECT_EQ(*ks->list_seed_fingerprints(), (std::set<SeedFingerprint>{*fp, *fp2}));
  dir.exec("INSERT INTO ext_kirrow_keystore_legacy_seeds VALUES (x'" + fp_hex(unknown) + "', x'00')");
  EXPECT_EQ(*ks->list_legacy_seed_fingerprints(), (std::set<SeedFingerprint>{unknown}));
  EXPECT_EQ(*ks->list_seed_fingerprints(), (std::set<SeedFingerprint>{*fp, *fp2}));

  // A row holding the ciphertext of another stored phrase is refused, never answered with its seed.
  dir.exec("UPDATE ext_kirrow_keystore_mnemonics SET encrypted_mnemonic = (SELECT encrypted_mnemonic FROM "
           "ext_kirrow_keystore_mnemonics WHERE hd_seed_fingerprint = x'" + fp_hex(*fp2) +
           "') WHERE hd_seed_fingerprint = x'" + fp_hex(*fp) + "'");
  for (const auto& failure : {ks->decrypt_mnemonic_seed(*fp).error(), ks->decrypt_mnemonic(*fp).error()})
    EXPECT_EQ(failure.text(),
              "Error: Decrypted key material does not match the fingerprint it is stored under. The wallet\n"
              "database is corrupted or has been tampered with.");
}

TEST_F(Recipients, OnlyTheBinaryFormIsRead) {
  ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
  auto r = id.to_public();
  age::Recipient* to[] = {&r};
  const std::vector<std::uint8_t> secret = {1, 2, 3};
  auto armored = age::encrypt(secret, to, /*armor=*/true);
  EXPECT_FALSE(ks->decrypt_key_material(*armored).ok());
  auto binary = ks->encrypt_key_material(secret);
  ASSERT_TRUE(binary.ok());
  auto back = ks->decrypt_key_material(*binary);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::vector<std::uint8_t>(back->span().begin(), back->span().end()), secret);
}

// ---- passphrase-sealed identities ----

class Sealed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write_identity(passphrase_sealed(identity_text(id), "hunter2", 10));
    KeyStoreOptions o;
    o.clock = clock;
    o.scrypt.target_work_factor = 10;
    o.after_relock = relocks.hook();
    ks = dir.keystore(std::move(o));
    ASSERT_TRUE(ks);
    ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
  }
  platform::SecretString pass(std::string_view p = "hunter2") { return platform::SecretString(p); }

  WalletDir dir;
  age::X25519Identity id = age::X25519Identity::generate();
  std::shared_ptr<platform::ManualClock> clock = manual_clock();
  RelockWatch relocks;
  std::shared_ptr<KeyStore> ks;
};

TEST_F(Sealed, RecipientsCarryTheStoresWallTime) {
  EXPECT_EQ(dir.rows("SELECT added FROM ext_kirrow_keystore_age_recipients"),
            std::vector<std::string>{"2027-01-15 08:00:00.00000025+00:00"});
}

TEST_F(Sealed, LockedStoreEncryptsButDoesNotDecrypt) {
  EXPECT_TRUE(ks->has_passphrase_identity());
  EXPECT_FALSE(ks->is_unlocked());
  auto fp = ks->store_mnemonic(phrase(), true);  // encryption needs no identity
  ASSERT_TRUE(fp.ok());
  for (const auto& e : {ks->decrypt_mnemonic(*fp).error(), ks->decrypt_mnemonic_seed(*fp).error()})
    EXPECT_EQ(e.text(), "Error: Wallet is locked");
  // Refused before any read: not even a missing table is noticed.
  EXPECT_EQ(ks->decrypt_key_material(std::vector<std::uint8_t>{1, 2}).error().text(), "Error: Wallet is locked");
  dir.exec("ALTER TABLE ext_kirrow_keystore_mnemonics RENAME TO moved");
  EXPECT_EQ(ks->decrypt_mnemonic_seed(*fp).error().text(), "Error: Wallet is locked");
  dir.exec("ALTER TABLE moved RENAME TO ext_kirrow_keystore_mnemonics");
  // The fingerprint lists and the flag work while locked.
  EXPECT_EQ(ks->list_seed_fingerprints()->size(), 1u);
  EXPECT_FALSE(*ks->is_backup_confirmed(*fp));
}

TEST_F(Sealed, UnlockRelocksWhenTheTimerRuns) {
  auto fp = ks->store_mnemonic(phrase(), true);
  ASSERT_TRUE(ks->unlock(pass(), 60).ok());
  EXPECT_TRUE(ks->is_unlocked());
  // A whole second: the one getwalletinfo reports, not a fraction past it.
  EXPECT_EQ(ks->relock_deadline(), (WallTime{1'800'000'060, 0}));
  EXPECT_TRUE(ks->decrypt_mnemonic(*fp).ok());
  ASSERT_TRUE(clock->wait_for_parked(1));
  clock->advance(std::chrono::seconds(59));
  EXPECT_TRUE(ks->is_unlocked());
  clock->advance(std::chrono::seconds(1));
  relocks.wait_for(1);
  EXPECT_FALSE(ks->is_unlocked());
  EXPECT_EQ(ks->decrypt_mnemonic(*fp).error().text(), "Error: Wallet is locked");
  // The task leaves its (now stale) deadline until the next unlock or lock.
  EXPECT_EQ(ks->relock_deadline(), (WallTime{1'800'000'060, 0}));
  ks->lock();
  EXPECT_FALSE(ks->relock_deadline());
}

// The deadline holds on its own: with the relock task still asleep (the wall clock has moved, the steady
// one not), every use of the identities is refused from the deadline on, and allowed just before it.
TEST_F(Sealed, SecretsAreRefusedFromTheDeadlineWhateverTheRelockTask) {
  auto fp = ks->store_mnemonic(phrase(), true);
  ASSERT_TRUE(fp.ok());
  ASSERT_TRUE(ks->unlock(pass(), 60).ok());
  ASSERT_TRUE(clock->wait_for_parked(1));
  const platform::Clock::wall_time deadline{std::chrono::seconds(1'800'000'060)};
  clock->set_wall(deadline - std::chrono::nanoseconds(1));
  EXPECT_TRUE(ks->is_unlocked());
  EXPECT_TRUE(ks->decrypt_mnemonic(*fp).ok());
  EXPECT_FALSE(ks->hold_identities().empty());
  clock->set_wall(deadline);
  EXPECT_FALSE(ks->is_unlocked());
  EXPECT_TRUE(ks->hold_identities().empty());
  for (const auto& e : {ks->decrypt_mnemonic(*fp).error(), ks->decrypt_mnemonic_seed(*fp).error()})
    EXPECT_EQ(e.text(), "Error: Wallet is locked");
  EXPECT_EQ(relocks.count(), 0);
  // A new unlock counts from its own time.
  ASSERT_TRUE(ks->unlock(pass(), 5).ok());
  EXPECT_EQ(ks->relock_deadline(), (WallTime{1'800'000'065, 0}));
  EXPECT_TRUE(ks->decrypt_mnemonic(*fp).ok());
}

// The relock timer is started from the same reading as the deadline, however long the scrypt work took.
TEST_F(Sealed, TheRelockFiresAtTheReportedDeadline) {
  KeyStoreOptions o;
  o.clock = clock;
  o.scrypt.target_work_factor = 10;
  o.after_relock = relocks.hook();
  o.while_unlocking = [this] { clock->advance(std::chrono::seconds(3)); };  // a slow unlock
  auto slow = dir.keystore(std::move(o));
  ASSERT_TRUE(slow->unlock(pass(), 10).ok());
  EXPECT_EQ(slow->relock_deadline(), (WallTime{1'800'000'013, 0}));
  // Parked until the deadline less the 250 ns of the unlock's second already gone.
  ASSERT_TRUE(clock->wait_for_waiter(clock->now() + std::chrono::seconds(10) - std::chrono::nanoseconds(250)));
}

TEST_F(Sealed, TheNewestUnlockWins) {
  ASSERT_TRUE(ks->unlock(pass(), 600).ok());
  ASSERT_TRUE(clock->wait_for_parked(1));
  ASSERT_TRUE(ks->unlock(pass(), 10).ok());
  ASSERT_TRUE(clock->wait_for_parked(1));  // the first timer was aborted
  clock->advance(std::chrono::seconds(10));
  relocks.wait_for(1);
  EXPECT_FALSE(ks->is_unlocked());
  clock->advance(std::chrono::seconds(1000));
  EXPECT_EQ(relocks.count(), 1);  // the first task never cleared anything
}

// Each unlock's relock timer runs on the threads the store keeps, not on a thread started by the unlock (the
// system's thread ids are not handed out again soon, so a thread each would show as new ids). One after
// another they need one thread, two when an unlock comes while the last timer is still returning.
TEST_F(Sealed, RelockTimersOfSuccessiveUnlocksShareKeptThreads) {
  std::mutex m;
  std::set<pid_t> timer_threads;
  KeyStoreOptions o;
  o.clock = clock;
  o.scrypt.target_work_factor = 10;
  o.after_relock = [&, hook = relocks.hook()] {
    {
      std::lock_guard lock(m);
      timer_threads.insert(static_cast<pid_t>(::gettid()));
    }
    hook();
  };
  auto store = dir.keystore(std::move(o));
  ASSERT_TRUE(store);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(store->unlock(pass(), 5).ok());
    ASSERT_TRUE(clock->wait_for_parked(1));
    clock->advance(std::chrono::seconds(5));
    relocks.wait_for(i);
    EXPECT_FALSE(store->is_unlocked());
  }
  // An unlock replacing a running timer ends it and still needs no new thread.
  ASSERT_TRUE(store->unlock(pass(), 600).ok());
  ASSERT_TRUE(clock->wait_for_parked(1));
  ASSERT_TRUE(store->unlock(pass(), 0).ok());
  relocks.wait_for(6);
  std::lock_guard lock(m);
  EXPECT_LE(timer_threads.size(), 2u);
}

TEST_F(Sealed, ZeroTimeoutRelocksAtOnce) {
  ASSERT_TRUE(ks->unlock(pass(), 0).ok());
  relocks.wait_for(1);
  EXPECT_FALSE(ks->is_unlocked());
}

TEST_F(Sealed, FailedUnlocksChangeNothing) {
  ASSERT_TRUE(ks->unlock(pass(), 100).ok());
  const auto deadline = ks->relock_deadline();
  auto wrong = ks->unlock(pass("wrong"), 5);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), KeyStoreError::incorrect_passphrase());
  EXPECT_TRUE(ks->is_unlocked());
  EXPECT_EQ(ks->relock_deadline(), deadline);

  // A timeout past the bound (1,000 years, one that overflows the deadline) fails before any scrypt work,
  // also with a wrong passphrase.
  for (std::uint64_t timeout : {kMaxUnlockSecs + 1, std::uint64_t(1000) * 365 * 24 * 3600, std::uint64_t(1) << 63,
                                ~std::uint64_t(0)}) {
    auto r = ks->unlock(pass("wrong"), timeout);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), KeyStoreError::timeout_too_large());
  }
  EXPECT_EQ(ks->relock_deadline(), deadline);
  // The bound itself is accepted.
  ASSERT_TRUE(ks->unlock(pass(), kMaxUnlockSecs).ok());
  EXPECT_EQ(ks->relock_deadline(), (WallTime{1'800'000'000 + static_cast<std::int64_t>(kMaxUnlockSecs), 0}));
}

TEST_F(Sealed, LockEmptiesAtOnceAndAbortsTheTimer) {
  ks->lock();  // already locked: fine
  ASSERT_TRUE(ks->unlock(pass(), 100).ok());
  ASSERT_TRUE(clock->wait_for_parked(1));
  ks->lock();
  EXPECT_FALSE(ks->is_unlocked());
  EXPECT_FALSE(ks->relock_deadline());
  ASSERT_TRUE(clock->wait_for_parked(0));
  clock->advance(std::chrono::seconds(200));
  EXPECT_EQ(relocks.count(), 0);
}

TEST_F(Sealed, ConcurrentUnlocksRunOneAtATime) {
  // Each unlock stays a while in its serialised section; never two at once.
  std::atomic<int> inside{0}, most{0};
  KeyStoreOptions o;
  o.clock = clock;
  o.scrypt.target_work_factor = 10;
  o.while_unlocking = [&] {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    for (int i = 0; i < 20000; ++i) std::this_thread::yield();
    --inside;
  };
  auto serial = dir.keystore(std::move(o));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { ok += serial->unlock(pass(), 100 + static_cast<std::uint64_t>(i)).ok() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(most.load(), 1);
  // Exactly one relock task is left, and the deadline is one of the requested ones.
  ASSERT_TRUE(clock->wait_for_parked(1));
  const auto d = serial->relock_deadline();
  ASSERT_TRUE(d);
  EXPECT_GE(d->secs, 1'800'000'100);
  EXPECT_LE(d->secs, 1'800'000'103);
}

TEST_F(Sealed, UnlockWithPromptAsksOnce) {
  class Answers final : public age::Callbacks {
   public:
    void display_message(std::string_view) override {}
    std::optional<bool> confirm(std::string_view, std::string_view, std::optional<std::string_view>) override {
      return std::nullopt;
    }
    std::optional<std::string> request_public_string(std::string_view) override { return std::nullopt; }
    std::optional<platform::SecretString> request_passphrase(std::string_view d) override {
      descriptions.emplace_back(d);
      return platform::SecretString(answer);
    }
    std::vector<std::string> descriptions;
    std::string answer = "wrong";
  };
  auto answers = std::make_shared<Answers>();
  KeyStoreOptions o;
  o.clock = clock;
  o.scrypt.target_work_factor = 10;
  o.prompt = answers;
  auto prompted = dir.keystore(std::move(o));
  EXPECT_FALSE(prompted->unlock_with_prompt().ok());
  EXPECT_FALSE(prompted->is_unlocked());
  answers->answer = "hunter2";
  ASSERT_TRUE(prompted->unlock_with_prompt().ok());
  EXPECT_TRUE(prompted->is_unlocked());
  EXPECT_EQ(answers->descriptions,
            std::vector<std::string>(2, "Type passphrase for encrypted identity '" + kFsi + kPdi + "'"));
}

TEST(SealedIdentity, WithoutIdentitiesTheUnlockFails) {
  WalletDir dir;
  dir.write_identity(passphrase_sealed("# nothing here\n", "pw", 10));
  KeyStoreOptions o;
  o.scrypt.target_work_factor = 10;
  auto ks = dir.keystore(std::move(o));
  auto r = ks->unlock(platform::SecretString("pw"), 100);
  ASSERT_FALSE(r.ok());
  const std::string path = (dir.path() / "encryption-identity.txt").string();
  EXPECT_EQ(r.error(), KeyStoreError::no_identities("No identities found in file '" + kFsi + path + kPdi + "'."));
  EXPECT_FALSE(ks->relock_deadline());
}

TEST(SealedIdentity, FileSealedByTheAgeTool) {
  // Made by `age -p -a` (work factor 18) over an age-keygen identity; passphrase "correct horse battery".
  WalletDir dir;
  dir.write_identity(read_file(fixture_path("age-passphrase-identity.txt")));
  KeyStoreOptions o;
  o.scrypt.target_work_factor = 18;
  auto ks = dir.keystore(std::move(o));
  ASSERT_TRUE(ks);
  EXPECT_TRUE(ks->has_passphrase_identity());
  ASSERT_TRUE(ks->initialize_recipients({kSealedRecipient}).ok());
  ASSERT_TRUE(ks->unlock(platform::SecretString("correct horse battery"), 300).ok());
  // A file the age tool encrypted to the sealed identity's recipient.
  auto plain = ks->decrypt_key_material(read_file(fixture_path("age-encrypted-to-sealed.age")));
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(std::string(plain->span().begin(), plain->span().end()), kPhrase);
  // And one the store wrote itself.
  auto fp = ks->store_mnemonic(phrase_of(3), false);
  ASSERT_TRUE(fp.ok());
  EXPECT_TRUE(ks->decrypt_mnemonic_seed(*fp).ok());
}

}  // namespace keystore_keystore_test
}  // namespace kirrow_core::keystore::testing
