// The key store's RPC bodies: walletpassphrase and walletlock, the unlocked check, the backup gate,
// z_importkey with its standalone-key row, and the parameters the method logger hides.
#include <gtest/gtest.h>

#include <mutex>

#include "age/scrypt.hpp"
#include "dravo_keys/key_strings.hpp"
#include "kirrow_core/keystore/rpc.hpp"
#include "platform/log.hpp"
#include "support.hpp"
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::keystore::testing {
namespace rpc_test {

using dravo_protocol::NetworkType;
using platform::json::JsonValue;

class Warnings final : public platform::log::Subscriber {
 public:
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    if (e.target != "kirrow::components::keystore") return;
    std::lock_guard l(m_);
    messages.emplace_back(e.message);
  }
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(messages, {});
  }
  std::mutex m_;
  std::vector<std::string> messages;
};

class CountingChain final : public ChainBirthdaySource {
 public:
  platform::Result<
      std::function<platform::Result<dravo_client_sqlite::wallet::AccountBirthday, BirthdaySourceError>(std::uint32_t)>,
      BirthdaySourceError>
  snapshot() override {
    if (fail_snapshot) return platform::err(BirthdaySourceError(birthday_source_error::ChainUnavailable{"node unreachable"}));
    return [this](std::uint32_t h) -> platform::Result<dravo_client_sqlite::wallet::AccountBirthday, BirthdaySourceError> {
      heights.push_back(h);
      if (fail_tree_state)
        return platform::err(BirthdaySourceError(
            birthday_source_error::TreeStateUnavailable{h - 1, "No treestate available at height " + std::to_string(h - 1)}));
      return dravo_client_sqlite::wallet::AccountBirthday{h, 0, 0, std::nullopt};
    };
  }
  bool fail_snapshot = false;
  bool fail_tree_state = false;
  std::vector<std::uint32_t> heights;
};

velmont_crypto::ExtendedSpendingKey test_key(std::uint8_t fill) {
  return *velmont_crypto::velmont_extsk_master(std::vector<std::uint8_t>(32, fill));
}
std::string key_text(const velmont_crypto::ExtendedSpendingKey& k, NetworkType n = NetworkType::Regtest) {
  return dravo_keys::encode_extended_spending_key(dravo_keys::velmont_extended_spending_key_hrp(n), k);
}

// ---- walletpassphrase, walletlock, the unlocked check ----

TEST(WalletPassphrase, RefusedOnAPlainIdentity) {
  WalletDir dir;
  dir.write_identity(identity_text(age::X25519Identity::generate()));
  auto ks = dir.keystore();
  auto p = walletpassphrase(*ks, platform::SecretString("x"), 10);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), (RpcError{-15, "Error: running with an unencrypted wallet, but walletpassphrase was called."}));
  auto l = walletlock(*ks);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error(), (RpcError{-15, "Error: running with an unencrypted wallet, but walletlock was called."}));
  EXPECT_TRUE(ensure_wallet_unlocked(*ks).ok());
}

TEST(WalletPassphrase, CodesOfASealedIdentity) {
  WalletDir dir;
  const auto id = age::X25519Identity::generate();
  dir.write_identity(passphrase_sealed(identity_text(id), "pw", 10, /*armor=*/false));
  KeyStoreOptions o;
  o.clock = manual_clock();
  o.scrypt.target_work_factor = 10;
  auto ks = dir.keystore(std::move(o));

  const RpcError locked{-13, "Error: Please enter the wallet passphrase with walletpassphrase first."};
  EXPECT_EQ(ensure_wallet_unlocked(*ks).error(), locked);
  struct Case {
    std::string passphrase;
    std::uint64_t timeout;
    std::optional<RpcError> error;
  };
  const std::vector<Case> cases = {
      {"wrong", 10, RpcError{-14, "Error: The wallet passphrase entered was incorrect."}},
      {"", 10, RpcError{-14, "Error: The wallet passphrase entered was incorrect."}},
      {"wrong", std::uint64_t(1) << 63,
       RpcError{-8, "Error: timeout is too large; please choose a smaller value (at most 100000000 seconds)."}},
      {"pw", 100'000'001,
       RpcError{-8, "Error: timeout is too large; please choose a smaller value (at most 100000000 seconds)."}},
      {"pw", 100, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = walletpassphrase(*ks, platform::SecretString(c.passphrase), c.timeout);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.passphrase;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(r->is_null());
    }
  }
  EXPECT_TRUE(ensure_wallet_unlocked(*ks).ok());
  auto l = walletlock(*ks);
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l->is_null());
  EXPECT_EQ(ensure_wallet_unlocked(*ks).error(), locked);
  EXPECT_TRUE(walletlock(*ks).ok());
}

// Timeout 0 is an unlock for no time: the call succeeds and the store is locked again at once, so a
// call that needs keys right after it is refused as locked.
TEST(WalletPassphrase, ZeroTimeoutSucceedsAndRelocksAtOnce) {
  WalletDir dir;
  dir.write_identity(passphrase_sealed(identity_text(age::X25519Identity::generate()), "pw", 10, /*armor=*/false));
  RelockWatch relocks;
  KeyStoreOptions o;
  o.scrypt.target_work_factor = 10;
  o.after_relock = relocks.hook();
  auto ks = dir.keystore(std::move(o));
  auto r = walletpassphrase(*ks, platform::SecretString("pw"), 0);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  relocks.wait_for(1);
  EXPECT_EQ(ensure_wallet_unlocked(*ks).error(),
            (RpcError{-13, "Error: Please enter the wallet passphrase with walletpassphrase first."}));
  // A later unlock with a real timeout holds.
  ASSERT_TRUE(walletpassphrase(*ks, platform::SecretString("pw"), 600).ok());
  EXPECT_TRUE(ensure_wallet_unlocked(*ks).ok());
  EXPECT_EQ(relocks.count(), 1);
}

TEST(WalletPassphrase, SealedFileWithoutIdentities) {
  WalletDir dir;
  dir.write_identity(passphrase_sealed("\n# empty\n", "pw", 10));
  KeyStoreOptions o;
  o.scrypt.target_work_factor = 10;
  auto ks = dir.keystore(std::move(o));
  auto r = walletpassphrase(*ks, platform::SecretString("pw"), 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, -14);
  EXPECT_EQ(r.error().message.rfind("Error: No identities found in file '", 0), 0u) << r.error().message;
  EXPECT_FALSE(ks->is_unlocked());
}

TEST(RpcLogging, SecretsAreRedacted) {
  platform::json::JsonValue params = platform::json::json_array(
      {platform::json::json_string("secret-extended-key-regtest1..."), platform::json::json_string("yes")});
  auto shown = redacted_rpc_params("z_importkey", params);
  EXPECT_EQ(shown.array[0].string, "<redacted>");
  EXPECT_EQ(shown.array[1].string, "yes");
  auto pass = redacted_rpc_params("walletpassphrase",
                                  platform::json::json_array({platform::json::json_string("pw"), platform::json::json_uint(5)}));
  EXPECT_EQ(pass.array[0].string, "<redacted>");
  EXPECT_EQ(pass.array[1].uint, 5u);
  auto named = redacted_rpc_params("walletpassphrase", platform::json::json_object({{"passphrase", platform::json::json_string("pw")}}));
  EXPECT_EQ(named.object[0].second.string, "<redacted>");
  // Other methods are shown as they came.
  EXPECT_EQ(redacted_rpc_params("z_exportkey", params).array[0].string, "secret-extended-key-regtest1...");
}

// ---- the backup gate ----

TEST(BackupGate, RequiresAConfirmedMnemonic) {
  WalletDir dir(NetworkType::Main);
  const auto id = age::X25519Identity::generate();
  dir.write_identity(identity_text(id));
  auto ks = dir.keystore();
  ASSERT_TRUE(ks->require_backup());
  ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
  auto fp = ks->store_mnemonic(std::move(Mnemonic::parse(kPhrase)).value(), /*generated=*/true);
  ASSERT_TRUE(fp.ok());
  const RpcError required{-18,
                          "Error: Please acknowledge that you have backed up the wallet's emergency recovery phrase by "
                          "using the kirrow confirm-backup command first."};
  // The gate through the key store and the gate on a connection the caller already holds give one answer.
  auto conn = database::get_connection(dir.db());
  ASSERT_TRUE(conn.ok());
  const auto both = [&](const SeedFingerprint& f, bool require = true) {
    auto via_store = require_backup_confirmed(*ks, f);
    auto via_conn = require_backup_confirmed(require, **conn, f);
    EXPECT_EQ(via_store.ok(), via_conn.ok());
    if (!via_store.ok() && !via_conn.ok()) {
      EXPECT_EQ(via_store.error(), via_conn.error());
    }
    return via_conn;
  };
  EXPECT_EQ(both(*fp).error(), required);
  SeedFingerprint unknown{};
  EXPECT_EQ(both(unknown).error(), required);
  ASSERT_EQ(*ks->confirm_backup(*fp), 1u);
  EXPECT_TRUE(both(*fp).ok());

  // A read failure is -20 with the store's text.
  dir.exec("DROP TABLE ext_kirrow_keystore_mnemonics");
  auto broken = both(*fp);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, -20);
  EXPECT_NE(broken.error().message.find("no such table"), std::string::npos) << broken.error().message;

  // Off: nothing is read, so even the broken table passes.
  dir.config().keystore.require_backup = false;
  auto relaxed = dir.keystore();
  EXPECT_TRUE(require_backup_confirmed(*relaxed, unknown).ok());
  EXPECT_TRUE(require_backup_confirmed(false, **conn, unknown).ok());
}

// ---- z_importkey ----

class ImportKey : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write_identity(passphrase_sealed(identity_text(id), "pw", 10));
    KeyStoreOptions o;
    o.scrypt.target_work_factor = 10;
    ks = dir.keystore(std::move(o));
    ASSERT_TRUE(ks);
    platform::log::set_subscriber(warnings);
  }
  void TearDown() override { platform::log::set_subscriber(nullptr); }
  void init_recipients() { ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok()); }
  RpcResult<JsonValue> import(const std::string& key, std::optional<std::string_view> rescan = std::nullopt,
                              std::optional<std::uint64_t> start = std::nullopt) {
    ImportKeyContext ctx{*ks, chain, [this] { return sync_running; }};
    return z_importkey(ctx, platform::SecretString(key), rescan, start);
  }

  WalletDir dir;
  age::X25519Identity id = age::X25519Identity::generate();
  std::shared_ptr<KeyStore> ks;
  CountingChain chain;
  bool sync_running = true;
  std::shared_ptr<Warnings> warnings = std::make_shared<Warnings>();
};

TEST_F(ImportKey, RefusedRequestsWriteNothing) {
  const std::string key = key_text(test_key(1));
  struct Case {
    std::string name;
    std::string key;
    std::optional<std::string_view> rescan;
    std::optional<std::uint64_t> start;
    RpcError error;
  };
  const RpcError bad_rescan{-8, "Invalid rescan value. Must be \"yes\", \"no\", or \"whenkeyisnew\"."};
  const std::vector<Case> cases = {
      {"upper-case rescan", key, "YES", std::nullopt, bad_rescan},
      {"empty rescan", key, "", std::nullopt, bad_rescan},
      // Checked before the key is decoded.
      {"height past 32 bits", "garbage", std::nullopt, std::uint64_t(1) << 32, RpcError{-8, "Block height out of range."}},
  };
  for (const auto& c : cases) {
    auto r = import(c.key, c.rescan, c.start);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  auto wrong_net = import(key_text(test_key(1), NetworkType::Test));
  ASSERT_FALSE(wrong_net.ok());
  EXPECT_EQ(wrong_net.error().code, -5);
  EXPECT_EQ(wrong_net.error().message.rfind("Invalid spending key: ", 0), 0u) << wrong_net.error().message;

  // No recipients yet: -4 with the key store's text.
  auto uninitialised = import(key);
  ASSERT_FALSE(uninitialised.ok());
  EXPECT_EQ(uninitialised.error().code, -4);
  EXPECT_NE(uninitialised.error().message.find("init-wallet-encryption"), std::string::npos);

  EXPECT_EQ(dir.rows("SELECT (SELECT COUNT(*) FROM accounts), (SELECT COUNT(*) FROM "
                     "ext_kirrow_keystore_standalone_velmont_keys)"),
            std::vector<std::string>{"0|0"});
  EXPECT_TRUE(chain.heights.empty());
}

TEST_F(ImportKey, ImportsWhileLockedAndOnlyOnce) {
  init_recipients();
  ASSERT_FALSE(ks->is_unlocked());
  const auto key = test_key(2);
  auto first = import(key_text(key), "no");
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::string address = first->find("address")->string;
  EXPECT_EQ(first->find("address_type")->string, "velmont");
  EXPECT_EQ(address.rfind("zregtestvelmont1", 0), 0u) << address;
  // A fresh wallet with "no": genesis, with the warning.
  EXPECT_EQ(chain.heights, std::vector<std::uint32_t>{0});
  EXPECT_EQ(warnings->take(),
            std::vector<std::string>{"z_importkey with rescan=\"no\" but no chain tip is known yet; using genesis "
                                     "(height 0) as the imported key's birthday"});
  EXPECT_EQ(dir.rows("SELECT birthday_height FROM accounts"), std::vector<std::string>{"1"});
  const auto row1 = dir.rows("SELECT hex(dfvk), hex(encrypted_velmont_extsk) FROM ext_kirrow_keystore_standalone_velmont_keys");
  ASSERT_EQ(row1.size(), 1u);

  // Again: the same answer, no second account, no new birthday, a new ciphertext.
  sync_running = false;
  auto second = import(key_text(key), "yes", 5);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->find("address")->string, address);
  EXPECT_EQ(chain.heights.size(), 1u);
  EXPECT_EQ(dir.rows("SELECT COUNT(*), MIN(birthday_height) FROM accounts"), std::vector<std::string>{"1|1"});
  const auto row2 = dir.rows("SELECT hex(dfvk), hex(encrypted_velmont_extsk) FROM ext_kirrow_keystore_standalone_velmont_keys");
  ASSERT_EQ(row2.size(), 1u);
  EXPECT_EQ(row2[0].substr(0, 257), row1[0].substr(0, 257));
  EXPECT_NE(row2[0], row1[0]);
  EXPECT_EQ(warnings->take(),
            std::vector<std::string>{"sync engine has shut down; imported key won't be scanned until restart"});

  // The stored key decrypts to the imported one once unlocked.
  ASSERT_TRUE(ks->unlock(platform::SecretString("pw"), 100).ok());
  auto rows = database::query_standalone_velmont_keys(**database::get_connection(ks->database()));
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const HeldIdentities held = ks->hold_identities();
  auto back = decrypt_standalone_velmont_key(held.identities(), (*rows)[0].second);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(velmont_crypto::velmont_extsk_to_bytes(*back), velmont_crypto::velmont_extsk_to_bytes(key));
}

TEST_F(ImportKey, BirthdayFollowsTheRescanRule) {
  init_recipients();
  auto snapshot_fails = [&] {
    chain.fail_snapshot = true;
    auto r = import(key_text(test_key(3)), "whenkeyisnew", 7);
    chain.fail_snapshot = false;
    return r;
  }();
  ASSERT_FALSE(snapshot_fails.ok());
  EXPECT_EQ(snapshot_fails.error(), (RpcError{-20, "Failed to obtain a chain snapshot: node unreachable"}));
  // The tree-state reader's failure is its own answer, -32603 with its text.
  chain.fail_tree_state = true;
  auto no_tree_state = import(key_text(test_key(3)), "yes", 7);
  chain.fail_tree_state = false;
  ASSERT_FALSE(no_tree_state.ok());
  EXPECT_EQ(no_tree_state.error(), (RpcError{-32603, "No treestate available at height 6"}));
  chain.heights.clear();
  ASSERT_TRUE(import(key_text(test_key(3)), std::nullopt, 7).ok());
  ASSERT_TRUE(import(key_text(test_key(4)), "yes", 0).ok());
  EXPECT_EQ(chain.heights, (std::vector<std::uint32_t>{7, 0}));
}

TEST_F(ImportKey, StartHeightAboveTheWalletTip) {
  init_recipients();
  dir.exec("INSERT INTO scan_queue VALUES (0, 101, 10)");  // the wallet knows the chain up to 100
  auto above = import(key_text(test_key(6)), "whenkeyisnew", 101);
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(above.error(), (RpcError{-8, "Block height out of range."}));
  EXPECT_TRUE(chain.heights.empty());
  // With "no" the check is skipped and the birthday is the tip.
  auto no = import(key_text(test_key(6)), "no", 101);
  ASSERT_TRUE(no.ok()) << no.error().message;
  EXPECT_EQ(chain.heights, std::vector<std::uint32_t>{100});
  EXPECT_TRUE(warnings->take().empty());
}

// A wallet account that receives with the key's incoming key only gains the key's full key; the key's
// row and the keys commit together or not at all.
TEST_F(ImportKey, AnAccountReceivingWithTheKeyGainsItsFullKey) {
  init_recipients();
  const auto key = test_key(7);
  dravo_keys::UnifiedFullViewingKey ufvk;
  ufvk.velmont = velmont_crypto::velmont_full_viewing_key(key);
  namespace store = dravo_client_sqlite::wallet;
  auto pooled = database::get_connection(ks->database());
  ASSERT_TRUE(pooled.ok());
  database::DbConnection& conn = **pooled;
  auto watcher = database::with_wallet_write(conn, [&](database::WalletDb& db) {
    return store::add_account(db.conn(), db.network(), db.gap_limits(), "watch",
                              store::ImportedAccount{store::ImportedViewOnly{}, std::nullopt},
                              dravo_keys::ufvk_to_uivk(ufvk), store::AccountBirthday{30, 0, 0, std::nullopt},
                              store::store_chain_state_steps(db.network()));
  });
  ASSERT_TRUE(watcher.ok()) << watcher.error().text();
  const auto before = dir.rows("SELECT * FROM accounts");
  ASSERT_EQ(dir.rows("SELECT ufvk IS NULL FROM accounts"), std::vector<std::string>{"1"});

  // The key row refused: -4 with the store's text, the account as it was.
  dir.exec("CREATE TRIGGER refuse BEFORE INSERT ON ext_kirrow_keystore_standalone_velmont_keys BEGIN "
           "SELECT RAISE(ABORT, 'key row refused'); END");
  auto refused = import(key_text(key), "yes", 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, -4);
  EXPECT_NE(refused.error().message.find("key row refused"), std::string::npos) << refused.error().message;
  EXPECT_EQ(dir.rows("SELECT * FROM accounts"), before);
  dir.exec("DROP TRIGGER refuse");

  auto imported = import(key_text(key), "yes", 0);
  ASSERT_TRUE(imported.ok()) << imported.error().message;
  // The wallet already held the key, so no birthday was built.
  EXPECT_TRUE(chain.heights.empty());
  auto ufvk_text = store::encode_ufvk_string(ufvk, conn.network());
  auto uivk_text = store::encode_uivk_string(dravo_keys::ufvk_to_uivk(ufvk), conn.network());
  ASSERT_TRUE(ufvk_text.ok() && uivk_text.ok());
  EXPECT_EQ(dir.rows("SELECT lower(hex(uuid)), name, birthday_height, ufvk, uivk FROM accounts"),
            std::vector<std::string>{platform::hex_encode(watcher->uuid) + "|watch|31|" + *ufvk_text + "|" +
                                     *uivk_text});
  EXPECT_EQ(dir.rows("SELECT COUNT(*) FROM ext_kirrow_keystore_standalone_velmont_keys"),
            std::vector<std::string>{"1"});
}

TEST(StandaloneKey, DecryptionFailures) {
  WalletDir dir;
  const auto a = age::X25519Identity::generate();
  const auto b = age::X25519Identity::generate();
  dir.write_identity(identity_text(a));
  auto ks = dir.keystore();
  ASSERT_TRUE(ks->initialize_recipients({b.to_public().to_string()}).ok());
  const auto key = velmont_crypto::velmont_extsk_to_bytes(test_key(5));

  // Two identities, the first not matching: the second opens the file.
  age::X25519Identity first = a, second = b;
  age::Identity* both[] = {&first, &second};
  auto good = ks->encrypt_key_material(key);
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(decrypt_standalone_velmont_key(both, *good).ok());
  age::Identity* only_a[] = {&first};
  auto nomatch = decrypt_standalone_velmont_key(only_a, *good);
  ASSERT_FALSE(nomatch.ok());
  EXPECT_NE(nomatch.error().text().find("No matching keys"), std::string::npos) << nomatch.error().text();

  std::vector<std::uint8_t> shorter(key.begin(), key.end() - 1), longer(key.begin(), key.end());
  longer.push_back(0);
  for (const auto& plain : {shorter, longer}) {
    auto sealed = ks->encrypt_key_material(plain);
    auto r = decrypt_standalone_velmont_key(both, *sealed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Invalid Velmont extended spending key");
  }
  auto recipient = b.to_public();
  age::Recipient* to[] = {&recipient};
  auto armored = age::encrypt(key, to, /*armor=*/true);
  EXPECT_FALSE(decrypt_standalone_velmont_key(both, *armored).ok());
}

}  // namespace rpc_test
}  // namespace kirrow_core::keystore::testing
