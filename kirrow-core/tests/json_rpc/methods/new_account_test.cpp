// z_getnewaccount and z_recoveraccounts on a real wallet file and key store; the chain's answers come from
// a recording source here (the regtest test below takes them from a node).
#include <gtest/gtest.h>

#include "../../keystore/support.hpp"
#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "platform/hex.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace new_account_test {

using testing::text_of;

using platform::json::JsonValue;
using platform::jsonrpc::ErrorObject;
namespace kt = keystore::testing;
namespace store = dravo_client_sqlite::wallet;

// Plays the node's part for the handlers: it answers from fields a test can set, and keeps what it
// was asked so that a test can check which heights a handler chose, or that it asked nothing at
// all.
class RecordingChain final : public BirthdaySource {
 public:
  platform::Result<std::uint32_t, ErrorObject> tip_height() override {
    // Counted before the error check, so a question that fails still counts.
    ++tip_asked;
    if (tip_error) return platform::err(*tip_error);
    return tip;
  }
  platform::Result<store::AccountBirthday, ErrorObject> birthday(std::uint32_t height,
                                                                 std::optional<std::uint32_t> recover_until) override {
    // Recorded ahead of the height check, so a refused height shows up in `asked` too.
    asked.emplace_back(height, recover_until);
    // The tree states are those after the block below the birthday, which the node must hold.
    if (height > 0 && height - 1 > tip)
      return platform::err(ErrorObject{-32603, "No treestate available at height " + std::to_string(height - 1), {}});
    // The first field is the block before the birthday; height 0 stays 0 because the unsigned
    // subtraction would wrap. Asked for 101, this answers 100, and the account row then reads 101.
    return store::AccountBirthday{height == 0 ? 0 : height - 1, 0, 0, recover_until};
  }
  std::uint32_t tip = 100;
  std::optional<ErrorObject> tip_error;
  int tip_asked = 0;
  std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> asked;
};

// Calls the handlers directly, without the parameter layer, so the refusals seen in these tests
// are the handlers' own.
class NewAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.config().keystore.require_backup = false;
    dir.write_identity(kt::identity_text(id));
    ks = dir.keystore();
    // The recipient is the public half of the identity written above, so seeds encrypted to it can
    // be decrypted with that identity.
    ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
    auto c = database::get_connection(dir.db());
    ASSERT_TRUE(c.ok());
    conn.emplace(std::move(c).value());
  }
  // The fill byte is the whole entropy, so different fills give different seeds and a repeated
  // fill gives the same one. An unconfirmed seed is stored as generated, which is what the backup
  // requirement acts on.
  keystore::SeedFingerprint add_seed(std::uint8_t fill, bool confirmed = true) {
    auto m = keystore::Mnemonic::from_entropy(std::vector<std::uint8_t>(16, fill));
    auto fp = ks->store_mnemonic(m.value(), /*generated=*/!confirmed);
    EXPECT_TRUE(fp.ok());
    return fp.value();
  }
  static std::string bech32(const keystore::SeedFingerprint& fp) { return drp32::SeedFingerprint{fp}.to_string(); }
  // Takes a copy because the reversal works in place.
  static std::string reversed_hex(keystore::SeedFingerprint fp) {
    std::reverse(fp.begin(), fp.end());
    return platform::hex_encode(fp);
  }
  void set_chain_height(std::uint32_t h) { ASSERT_TRUE(database::write_wallet_chain_tip(**conn, h).ok()); }
  // Built anew for each call, so replacing `ks` or changing `notify_ok` takes effect on the next
  // one. The callback counts a hand-over even when it answers false.
  AccountContext context() { return AccountContext{**conn, *ks, chain, [this] { ++notified; return notify_ok; }}; }
  std::string new_account(std::string_view name, std::optional<std::string_view> seedfp = std::nullopt) {
    auto ctx = context();
    return text_of(z_getnewaccount(ctx, name, seedfp));
  }
  std::string recover(std::string_view accounts_json) {
    auto parsed = platform::json::parse_json(accounts_json);
    EXPECT_TRUE(parsed.ok()) << accounts_json;
    auto ctx = context();
    return text_of(z_recoveraccounts(ctx, parsed.value().array));
  }
  // The answer names the account just stored under `name`.
  void expect_created(const std::string& answer, std::string_view name) const {
    EXPECT_EQ(answer, "{\"account_uuid\":\"" + uuid_of(name) + "\"}");
  }
  std::vector<std::string> accounts() const {
    return dir.rows("SELECT name || ':' || hd_account_index || ':' || birthday_height FROM accounts ORDER BY id");
  }
  // SQLite's hex gives 32 digits, cut here into groups of 8-4-4-4-12. A name with no row, or with
  // several, yields "?", so the comparison in expect_created fails instead of reading a row that
  // is not there.
  std::string uuid_of(std::string_view name) const {
    auto r = dir.rows("SELECT lower(hex(uuid)) FROM accounts WHERE name = '" + std::string(name) + "'");
    if (r.size() != 1) return "?";
    std::string h = r[0];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
  }

  // Declared ahead of the store and the connection, so it is destroyed after both of them.
  kt::WalletDir dir;
  age::X25519Identity id = age::X25519Identity::generate();
  std::shared_ptr<keystore::KeyStore> ks;
  std::optional<database::PooledConnection> conn;
  RecordingChain chain;
  int notified = 0;
  bool notify_ok = true;
};

TEST_F(NewAccounts, ChoosesTheSeedAndCountsItsIndexes) {
  // Nothing scanned yet: no birthday can be fixed.
  EXPECT_EQ(new_account("a"), "error -28 Wallet sync required");
  set_chain_height(120);
  EXPECT_EQ(new_account("a"), "error -4 Wallet does not contain any seeds to generate accounts with");
  const auto one = add_seed(1);
  expect_created(new_account("first"), "first");
  // The node (tip 100) is behind the wallet (120): the birthday is the block after the node's tip.
  EXPECT_EQ(chain.asked.back(), std::make_pair(std::uint32_t{101}, std::optional<std::uint32_t>{}));
  // Naming the seed gives the same result as leaving it out while it is the only one: the count
  // goes on from index 0 to 1.
  expect_created(new_account("second", bech32(one)), "second");
  EXPECT_EQ(accounts(), (std::vector<std::string>{"first:0:101", "second:1:101"}));
  // One hand-over per stored account; the two refusals at the top added none.
  EXPECT_EQ(notified, 2);

  const auto two = add_seed(2);
  struct Case {
    std::optional<std::string> seedfp;
    std::string answer;
  };
  // Well-formed input is checked in order: digits, then even length, then the full 64 digits, then
  // a match in the store. "xyz" is odd as well, yet its first bad digit is what gets reported.
  // Positions count from 0, and upper-case digits are accepted.
  const std::vector<Case> cases = {
      {std::nullopt, "error -8 Wallet has more than one seed; seedfp argument must be provided"},
      {"xyz", "error -8 Invalid seed fingerprint: Invalid character \"x\" at position 0"},
      {"abc", "error -8 Invalid seed fingerprint: Odd number of digits"},
      // A bad digit is named before an odd length, wherever it is.
      {"abcdz", "error -8 Invalid seed fingerprint: Invalid character \"z\" at position 4"},
      {"0abx", "error -8 Invalid seed fingerprint: Invalid character \"x\" at position 3"},
      {std::string(63, 'A') + "g", "error -8 Invalid seed fingerprint: Invalid character \"g\" at position 63"},
      {"abcd", "error -8 Invalid seed fingerprint: Invalid string length"},
      {std::string(64, '0'), "error -8 seedfp does not match any seed in the wallet"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(new_account("x", c.seedfp ? std::optional<std::string_view>(*c.seedfp) : std::nullopt), c.answer)
        << c.seedfp.value_or("-");
  // The hex form names the same seed as the Bech32m form, its bytes in reverse order.
  expect_created(new_account("third", reversed_hex(two)), "third");
  // A sync engine that has shut down does not fail the call.
  notify_ok = false;
  expect_created(new_account("fourth", bech32(two)), "fourth");
  // Indexes are counted per seed, so "third" starts again at 0. The refused calls named "x" left
  // no row and used up no index.
  EXPECT_EQ(accounts(), (std::vector<std::string>{"first:0:101", "second:1:101", "third:0:101", "fourth:1:101"}));
}

TEST_F(NewAccounts, RefusalsBeforeAnythingIsWritten) {
  set_chain_height(50);
  add_seed(1, /*confirmed=*/false);
  // The node's error must reach the caller with its code and text unchanged.
  chain.tip_error = ErrorObject{-20, "chain source unavailable: down", {}};
  EXPECT_EQ(new_account("a"), "error -20 chain source unavailable: down");
  chain.tip_error.reset();
  // Backups are not required here; the birthday follows the lower of the node's and the wallet's heights.
  chain.tip = 40;
  expect_created(new_account("a"), "a");
  // The lower of 40 and 50 is 40, and the block after it is 41.
  EXPECT_EQ(accounts(), std::vector<std::string>{"a:0:41"});

  // A wallet that requires confirmed backups refuses the unconfirmed seed.
  dir.config().keystore.require_backup = true;
  // Reopened under the changed setting; the next context picks up this store, which still holds
  // the seed.
  ks = dir.keystore();
  EXPECT_EQ(new_account("b"),
            "error -18 Error: Please acknowledge that you have backed up the wallet's emergency recovery phrase by "
            "using the kirrow confirm-backup command first.");
  // Index 5 and birthday 3 would both be acceptable at wallet height 50, so the missing backup is
  // the only ground for refusal.
  EXPECT_EQ(recover(R"([{"name": "r", "seedfp": ")" + bech32(*ks->list_seed_fingerprints()->begin()) +
                    R"(", "drp32_account_index": 5, "birthday_height": 3}])"),
            "error -18 Error: Please acknowledge that you have backed up the wallet's emergency recovery phrase by "
            "using the kirrow confirm-backup command first.");
  EXPECT_EQ(accounts(), std::vector<std::string>{"a:0:41"});
}

TEST(NewAccountsLocked, LockedStoreRefusesBeforeTheChainIsAsked) {
  kt::WalletDir dir;
  // The identity itself is sealed with a passphrase and never unlocked here, which is what makes
  // the store locked. The low work factor keeps scrypt quick.
  dir.write_identity(kt::passphrase_sealed(kt::identity_text(age::X25519Identity::generate()), "pw", 10));
  keystore::KeyStoreOptions o;
  o.scrypt.target_work_factor = 10;
  auto ks = dir.keystore(std::move(o));
  auto conn = database::get_connection(dir.db());
  ASSERT_TRUE(conn.ok());
  RecordingChain chain;
  // No callback is given, since neither call gets as far as storing an account.
  AccountContext ctx{**conn, *ks, chain, nullptr};
  const std::string locked = "error -13 Error: Please enter the wallet passphrase with walletpassphrase first.";
  // The malformed fingerprint and the wallet height that was never set would each be refused on
  // their own; the answer shows that the lock is checked before both.
  EXPECT_EQ(text_of(z_getnewaccount(ctx, "a", std::string_view("not even a fingerprint"))), locked);
  // An unlocked store answers an empty list with an empty result, so the lock is checked even when
  // there is nothing to import.
  EXPECT_EQ(text_of(z_recoveraccounts(ctx, {})), locked);
  EXPECT_EQ(chain.tip_asked, 0);
}

TEST_F(NewAccounts, RecoveryChecksEveryEntryThenImportsEachInTurn) {
  // The node is ahead of the wallet, so the tests below can tell which of the two heights limits a
  // birthday.
  chain.tip = 300;
  set_chain_height(200);
  const auto one = add_seed(1);
  const auto two = add_seed(2);
  EXPECT_EQ(recover("[]"), "{\"accounts\":[]}");

  // Index and birthday are pasted in unquoted, as JSON numbers, so a case can pass values that are
  // out of range.
  auto entry = [](std::string name, std::string seedfp, std::string index, std::string birthday) {
    return "{\"name\": \"" + name + "\", \"seedfp\": \"" + seedfp + "\", \"drp32_account_index\": " + index +
           ", \"birthday_height\": " + birthday + "}";
  };
  struct Case {
    std::string entries;
    std::string answer;
  };
  // Each case puts a good entry before the bad one: if entries were stored as they were checked,
  // "a" would be left behind. 2147483648 is 2^31, one past the largest account index, and 201 is
  // one past the wallet's height though well below the node's.
  const std::vector<Case> refusals = {
      {entry("a", bech32(one), "0", "10") + "," + entry("b", "nope", "1", "10"),
       "error -8 Invalid seed fingerprint: Invalid character \"n\" at position 0"},
      {entry("a", bech32(one), "0", "10") + "," + entry("b", bech32(one), "2147483648", "10"),
       "error -8 Invalid DRP 32 account index: out of range integral type conversion attempted"},
      // A birthday above the wallet's height has nothing to recover.
      {entry("a", bech32(one), "0", "10") + "," + entry("b", bech32(one), "1", "201"), "error -8 Block height out of range."},
      {entry("a", bech32(one), "0", "10") + "," + entry("b", std::string(64, '1'), "1", "10"),
       "error -20 Error: Query returned no rows"},
  };
  for (const auto& c : refusals) {
    const std::string got = recover("[" + c.entries + "]");
    // Only the start is compared, so an answer may carry further detail after the expected text.
    EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.entries;
    EXPECT_EQ(accounts(), std::vector<std::string>{}) << c.entries;
  }
  // Each account is its own write: the store refuses the second of the same account twice, and the
  // first stays stored.
  const int notified_before = notified;
  const std::string twice = recover("[" + entry("a", bech32(one), "3", "10") + "," + entry("b", bech32(one), "3", "10") + "]");
  EXPECT_EQ(twice.substr(0, 10), "error -20 ") << twice;
  EXPECT_EQ(dir.rows("SELECT name || ':' || hd_account_index FROM accounts"), std::vector<std::string>{"a:3"});
  // The sync engine hears of the account that was stored.
  EXPECT_EQ(notified, notified_before + 1);

  // Drops the questions of the earlier calls, so the comparison below covers this recovery alone.
  chain.asked.clear();
  // Covers the edges: a fingerprint in reversed hex, birthday 0, a birthday equal to the wallet's
  // height, and index 1 requested after index 4 of the same seed.
  const std::string got =
      recover("[" + entry("x", bech32(one), "4", "10") + "," + entry("y", reversed_hex(two), "0", "0") + "," +
              entry("z", bech32(one), "1", "200") + "]");
  // Answers keep the order of the request, and the fingerprint comes back as Bech32m even for "y",
  // which was given in hex.
  EXPECT_EQ(got, "{\"accounts\":[{\"account_uuid\":\"" + uuid_of("x") + "\",\"seedfp\":\"" + bech32(one) +
                     "\",\"drp32_account_index\":4},{\"account_uuid\":\"" + uuid_of("y") + "\",\"seedfp\":\"" + bech32(two) +
                     "\",\"drp32_account_index\":0},{\"account_uuid\":\"" + uuid_of("z") + "\",\"seedfp\":\"" +
                     bech32(one) + "\",\"drp32_account_index\":1}]}");
  // Every birthday is marked for recovery up to the wallet's height.
  EXPECT_EQ(chain.asked, (std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>{
                             {10, 200}, {0, 200}, {200, 200}}));
  // "x", "y" and "z", plus the "a" kept from the recovery that failed halfway.
  EXPECT_EQ(accounts().size(), 4u);
}

}  // namespace new_account_test
}  // namespace kirrow_core::json_rpc

namespace kirrow_core::json_rpc {
namespace new_account_test {

// Tests the real callback that the fixture replaces with a counter: its false is what `notify_ok =
// false` imitates.
TEST(SyncHandOver, AnswersFalseOnceTheDecryptorIsGone) {
  namespace dec = dravo_client_backend::sync::decryptor;
  auto [handle, decryptor] = dec::new_batch_decryptor(dravo_protocol::WalletNetwork::Kind::Regtest);
  auto notify = decryptor_hand_over(handle);
  // Held in an optional so the test can destroy it at a chosen moment while the callback lives on.
  auto live = std::make_optional(std::move(decryptor));
  EXPECT_TRUE(notify());
  live.reset();
  EXPECT_FALSE(notify());
}

}  // namespace new_account_test
}  // namespace kirrow_core::json_rpc
