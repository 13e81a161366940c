/*
 * Checks how a row of account columns is decoded into an Account, and how the viewing key inside
 * it yields cached item bytes and a default address. The origin columns are first tested as plain
 * arguments to decode_account_source. Whole rows then pass through an in-memory SQLite connection,
 * where a SELECT of bound literals takes the place of a table, so a case can alter or omit a
 * column without a schema. Keys come from fixed seeds through derive_keys, and decoded keys,
 * cached bytes and addresses are compared with that key set. Failure cases check the error kind
 * and, where the case gives one, the exact detail text.
 */
#include <gtest/gtest.h>

#include <map>

#include "account_fixture.hpp"
#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::wallet {
namespace account_test {

using testing::derive_keys;
using testing::test_seed;
using testing::test_uuid;
using K = WalletStoreError::Kind;

// Filled by a lambda that is called at once, because std::array has no constructor that repeats
// one value and the constant could not be filled after its definition.
const std::array<std::uint8_t, 32> kFingerprint = [] {
  std::array<std::uint8_t, 32> f{};
  f.fill(0xAB);
  return f;
}();

// Pins which columns count for each kind and which check wins when several could fail. Kind 0
// needs both fingerprint and index and ignores the spend key flag. Kind 1 never fails for a
// missing half of the derivation; it just decodes without one.
TEST(AccountSource, KindAndDerivationColumnsDecodeToTheOrigin) {
  const auto fp = std::optional(kFingerprint);
  const Drp32Derivation d5{drp32::SeedFingerprint{kFingerprint}, 5};
  struct Case {
    const char* name;
    std::uint32_t kind;
    std::optional<std::array<std::uint8_t, 32>> fingerprint;
    std::optional<std::uint32_t> index;
    bool has_spend_key;
    std::optional<AccountOrigin> want;
    // Has to be set in each case whose want is empty, since it is then compared as a C string with
    // the error detail.
    const char* error = nullptr;
  };
  // The index limit is tested from both sides: 0x7FFFFFFF (2^31 - 1) decodes, while 0x80000000,
  // one higher, is refused. That refusal comes before the kind is looked at, so kind 7 with a bad
  // index reports the index, whereas kind 2 without an index reports the kind.
  const Case cases[] = {
      {"derived", 0, fp, 5, false, AccountOrigin(DerivedAccount{d5, "src"})},
      {"derived, spend key flag ignored", 0, fp, 5, true, AccountOrigin(DerivedAccount{d5, "src"})},
      {"derived without index", 0, fp, std::nullopt, true, std::nullopt, "Wallet DB account_kind constraint violated"},
      {"derived without fingerprint", 0, std::nullopt, 5, true, std::nullopt,
       "Wallet DB account_kind constraint violated"},
      {"imported spending with derivation", 1, fp, 5, true,
       AccountOrigin(ImportedAccount{ImportedSpending{d5}, "src"})},
      {"imported spending, lone index ignored", 1, std::nullopt, 5, true,
       AccountOrigin(ImportedAccount{ImportedSpending{std::nullopt}, "src"})},
      {"imported view-only drops the derivation", 1, fp, 5, false,
       AccountOrigin(ImportedAccount{ImportedViewOnly{}, "src"})},
      {"highest index", 0, fp, 0x7FFFFFFF, true,
       AccountOrigin(DerivedAccount{Drp32Derivation{drp32::SeedFingerprint{kFingerprint}, 0x7FFFFFFF}, "src"})},
      {"index out of range wins over the kind", 7, fp, 0x80000000u, true, std::nullopt,
       "DRP-32 account ID is out of range."},
      {"index out of range, imported", 1, fp, 0xFFFFFFFFu, true, std::nullopt, "DRP-32 account ID is out of range."},
      {"unknown kind", 2, std::nullopt, std::nullopt, true, std::nullopt, "Unrecognized account_kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_account_source(c.kind, c.fingerprint, c.index, c.has_spend_key, std::string("src"));
    // Each refusal is CorruptedData whichever column caused it, so only the detail text tells the
    // cases apart.
    if (c.want) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r.value(), *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), K::CorruptedData);
      EXPECT_EQ(r.error().detail(), c.error);
    }
  }
}

// Decodes one row built from literal values; a column mapped to nothing is left out of the row.
class AccountRowDecoding : public ::testing::Test {
 protected:
  AccountRowDecoding() : conn_(sql::Connection::open_in_memory().value()) {}

  // A valid derived account whose fingerprint, index 0 and both key texts come from the same key
  // set. Tests change single entries of a copy, so a failure can be put down to that entry. An
  // entry holding sql::Null is a column with a NULL value, which differs from an entry holding
  // nullopt.
  std::map<std::string, std::optional<sql::Value>> base_row() const {
    return {
        {"id", sql::Value(std::int64_t{9})},
        {"name", sql::Value(std::string("savings"))},
        {"uuid", sql::value_of(test_uuid(3))},
        {"account_kind", sql::Value(std::int64_t{0})},
        {"hd_seed_fingerprint", sql::value_of(keys_.fingerprint)},
        {"hd_account_index", sql::Value(std::int64_t{0})},
        {"dravod_legacy_address_index", sql::Value(std::int64_t{-1})},
        {"key_source", sql::Value(sql::Null{})},
        {"ufvk", sql::Value(keys_.ufvk_text)},
        {"uivk", sql::Value(keys_.uivk_text)},
        {"has_spend_key", sql::Value(std::int64_t{1})},
        {"birthday_height", sql::Value(std::int64_t{420})},
    };
  }

  // Builds "SELECT ?1 AS account_kind, ?2 AS birthday_height, ..." and decodes the single row it
  // returns. The map iterates in name order, so the column positions are alphabetical and shift
  // when a column is left out; only the names are stable.
  StoreResult<Account> decode(const std::map<std::string, std::optional<sql::Value>>& cols,
                              const WalletNetwork& network) {
    std::string text = "SELECT ";
    std::vector<sql::Value> values;
    for (const auto& [name, v] : cols) {
      if (!v) continue;
      // Tested before the push, so the first column kept gets no comma even if entries before it
      // were skipped.
      if (!values.empty()) text += ", ";
      // Pushed before the number is written, because SQLite counts parameters from 1: the first
      // value makes the size 1 and is bound as ?1.
      values.push_back(*v);
      text += '?';
      text += std::to_string(values.size());
      text += " AS ";
      text += name;
    }
    auto st = conn_.prepare(text).value();
    // EXPECT is used here because the ASSERT macros return without a value and do not compile in a
    // function that returns a result.
    EXPECT_TRUE(st.bind_positional(std::span<const sql::Value>(values)));
    EXPECT_TRUE(st.step().value());
    return decode_account_row(st.row(), network);
  }

  // Has to stay declared before keys_, whose initializer reads it; members are initialized in
  // declaration order.
  const WalletNetwork network_ = testing::test_network();
  const testing::TestKeys keys_ = derive_keys(network_, test_seed(0x31), 0);
  sql::Connection conn_;
};

TEST_F(AccountRowDecoding, DerivedAccountWithItsFullViewingKey) {
  auto a = decode(base_row(), network_);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->id, 9);
  EXPECT_EQ(a->name, "savings");
  EXPECT_EQ(a->uuid, test_uuid(3));
  EXPECT_EQ(a->birthday, 420u);
  // Stops the test here if there is no derivation, since the next lines dereference the pointer.
  ASSERT_NE(a->derivation(), nullptr);
  EXPECT_EQ(a->derivation()->account_index, 0u);
  EXPECT_EQ(a->derivation()->seed_fingerprint.bytes, keys_.fingerprint);
  // The row carries both key texts, and the full key is the one kept.
  ASSERT_TRUE(std::holds_alternative<UnifiedFullViewingKey>(a->viewing_key));
  // The incoming key of a full key is derived from it, and equals the stored one.
  auto ivk_text = encode_uivk_string(account_uivk(a->viewing_key), network_);
  EXPECT_EQ(ivk_text.value(), keys_.uivk_text);
}

// Each case lays its changes over the valid base row. Undecodable key text is CorruptedData, while
// a value of the wrong type, length or range, or an absent column, is DbError.
TEST_F(AccountRowDecoding, KeyColumnsAndTheirFailures) {
  // Same seed and account as keys_ but encoded for the test network, so the texts are well formed
  // and only their network is wrong.
  const auto test_keys = derive_keys(WalletNetwork::test(), test_seed(0x31), 0);
  const std::string uuid_text = uuid_hyphenated(test_uuid(3));
  struct Case {
    const char* name;
    std::map<std::string, std::optional<sql::Value>> changes;
    WalletNetwork network;
    std::optional<K> error;  // none: decodes
    // Left empty where only the error kind is checked.
    std::string text = {};
    // Whether a successful decode should hold an incoming key instead of a full one; not read in
    // failure cases.
    bool incoming = false;
  };
  // The cases beyond 32 bits use 2^32, whose low 32 bits are all zero. A read that merely
  // truncated it would give kind 0 or index 0, both valid in this row, so the cases would then
  // decode instead of failing.
  const Case cases[] = {
      {"ufvk set, unreadable uivk is never read", {{"uivk", sql::Value(std::string("garbage"))}}, network_, {}},
      {"uivk only", {{"ufvk", sql::Value(sql::Null{})}, {"account_kind", sql::Value(std::int64_t{1})}}, network_, {}, {},
       true},
      {"test-network UFVK in a main wallet", {{"ufvk", sql::Value(test_keys.ufvk_text)}}, WalletNetwork::main(),
       K::CorruptedData,
       "Could not decode unified full viewing key for account " + uuid_text +
           ": Unified encoding is for network Test but Main was expected"},
      {"unreadable uivk without ufvk", {{"ufvk", sql::Value(sql::Null{})}, {"uivk", sql::Value(std::string("garbage"))}},
       network_, K::CorruptedData},
      {"wrong-network uivk", {{"ufvk", sql::Value(sql::Null{})}, {"uivk", sql::Value(test_keys.uivk_text)}}, network_,
       K::CorruptedData,
       "Could not decode unified incoming viewing key for account " + uuid_text +
           ": Unified encoding is for network Test but Regtest was expected"},
      {"neither key", {{"ufvk", sql::Value(sql::Null{})}, {"uivk", sql::Value(sql::Null{})}}, network_, K::DbError},
      {"uuid of 15 bytes", {{"uuid", sql::Value(sql::Blob(15, 1))}}, network_, K::DbError},
      {"fingerprint of 31 bytes", {{"hd_seed_fingerprint", sql::Value(sql::Blob(31, 1))}}, network_, K::DbError},
      {"negative birthday", {{"birthday_height", sql::Value(std::int64_t{-1})}}, network_, K::DbError},
      {"kind beyond 32 bits", {{"account_kind", sql::Value(std::int64_t{1} << 32)}}, network_, K::DbError},
      {"index beyond 32 bits", {{"hd_account_index", sql::Value(std::int64_t{1} << 32)}}, network_, K::DbError},
      {"text id", {{"id", sql::Value(std::string("nine"))}}, network_, K::DbError},
      {"missing column", {{"has_spend_key", std::nullopt}}, network_, K::DbError},
      {"inconsistent kind", {{"hd_account_index", sql::Value(sql::Null{})}}, network_, K::CorruptedData,
       "Wallet DB account_kind constraint violated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cols = base_row();
    // Assignment replaces an existing column, and a nullopt stays in the map as the mark that
    // makes decode() skip it.
    for (const auto& [k, v] : c.changes) cols[k] = v;
    auto a = decode(cols, c.network);
    if (!c.error) {
      ASSERT_TRUE(a) << a.error().text();
      EXPECT_EQ(std::holds_alternative<UnifiedIncomingViewingKey>(a->viewing_key), c.incoming);
      continue;
    }
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind(), *c.error) << a.error().debug_string();
    if (!c.text.empty()) {
      EXPECT_EQ(a.error().detail(), c.text);
    }
  }
}

TEST(AccountKeys, ItemCachesHoldTheIncomingKeyItems) {
  const auto network = testing::test_network();
  const auto keys = derive_keys(network, test_seed(0x41), 2);
  const IvkItemCaches full = ivk_item_caches(keys.uivk);
  // All three are dereferenced below, so a missing one has to end the test.
  ASSERT_TRUE(full.tesmara && full.velmont && full.p2pkh);
  const auto t = keys.uivk.tesmara->to_bytes();
  EXPECT_EQ(*full.tesmara, sql::Blob(t.begin(), t.end()));
  const auto v = velmont_crypto::velmont_ivk_to_bytes64(*keys.uivk.velmont);
  EXPECT_EQ(*full.velmont, sql::Blob(v.begin(), v.end()));
  const auto& p2pkh = std::get<dravo_transparent::TransparentIncomingViewingKey>(keys.uivk.transparent);
  // 65 bytes are a 32-byte chain code and a 33-byte compressed key, which puts the key's 02 or 03
  // prefix at offset 32.
  ASSERT_EQ(full.p2pkh->size(), 65u);
  const auto p = p2pkh.to_bytes();
  EXPECT_EQ(*full.p2pkh, sql::Blob(p.begin(), p.end()));
  // The chain code comes first, then the compressed public key.
  EXPECT_TRUE(full.p2pkh->at(32) == 0x02 || full.p2pkh->at(32) == 0x03);

  // No Tesmara key and a P2SH transparent part: only the Velmont item.
  UnifiedIncomingViewingKey p2sh = keys.uivk;
  // Works on a copy, so the key set that the first half compared against stays unchanged.
  p2sh.tesmara.reset();
  p2sh.transparent = dravo_transparent::MultisigIncomingViewingKey{1, {p2pkh, {}}};
  const IvkItemCaches only_velmont = ivk_item_caches(p2sh);
  EXPECT_FALSE(only_velmont.tesmara);
  EXPECT_TRUE(only_velmont.velmont);
  EXPECT_FALSE(only_velmont.p2pkh);
}

// An account that stores only the incoming key has to show the same default address as one that
// stores the full key. Both parts of the returned pair are compared.
TEST(AccountKeys, DefaultAddressOfFullAndIncomingKeysAgree) {
  const auto network = testing::test_network();
  const auto keys = derive_keys(network, test_seed(0x42), 0);
  auto from_full = account_default_address(AccountViewingKey(keys.ufvk), all_available_request());
  auto from_incoming = account_default_address(AccountViewingKey(keys.uivk), all_available_request());
  ASSERT_TRUE(from_full && from_incoming);
  EXPECT_EQ(from_full->first, from_incoming->first);
  EXPECT_EQ(from_full->second, from_incoming->second);
}

}  // namespace account_test
}  // namespace dravo_client_sqlite::wallet
