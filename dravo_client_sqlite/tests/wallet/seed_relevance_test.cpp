/*
 * Decides which accounts of a wallet database belong to a seed, first by calling the check
 * directly and then through the migration runner. The fixture holds a temporary database with an
 * accounts table and keys derived from two seeds; the tests insert rows built from those keys and
 * look at the outcome or the error. Rows stay in the table from step to step unless a test deletes
 * them, so the order of insertions is part of what is tested. The last two tests also install a
 * subscriber that turns log events into text, and search that text for the seed.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "account_fixture.hpp"
#include "migration_fixture.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "wallet/accounts/seed_relevance.hpp"

namespace dravo_client_sqlite::wallet {
namespace seed_relevance_test {

using testing::derive_keys;
using testing::test_seed;
using testing::test_uuid;
using K = WalletStoreError::Kind;

// Every event of every target, as text.
class CapturingSubscriber : public platform::log::Subscriber {
 public:
  // Shared by events and spans so that both give the same " key=value" text, with the space in
  // front. A field n of 1 becomes " n=1".
  static void append_field(std::string& out, std::string_view key, const std::string& value) {
    out += ' ';
    out += key;
    out += '=';
    out += value;
  }
  // Appends to the string handed in and leaves lines_ alone, which is why it can be const and
  // takes no lock.
  void span_fields(std::string& stored, const platform::log::Field* fields, std::size_t count) const override {
    for (std::size_t i = 0; i < count; ++i) append_field(stored, fields[i].key, fields[i].value);
  }
  // Builds one line from the target, the message and the event's fields, then the fields of its
  // spans. The lock covers the push into lines_, since events may come from more than one thread.
  void on_event(const platform::log::EventRecord& e) override {
    std::lock_guard lock(mu_);
    std::string line(e.target);
    line += ' ';
    line += e.message;
    for (const auto& f : e.fields) append_field(line, f.key, f.value);
    // A value recorded on an enclosing span does not appear among the event's own fields, so
    // without this loop a seed logged there would go unnoticed.
    for (std::size_t i = 0; i < e.span_count; ++i) {
      line += ' ';
      line += e.spans[i].fields;
    }
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so a caller can walk the lines while further events
  // arrive.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class SeedRelevance : public ::testing::Test {
 protected:
  // Runs after the members below are initialised, so db_ already exists here.
  SeedRelevance() { testing::create_accounts_table(db_); }
  sql::Connection& conn() { return db_.conn(); }

  StoreResult<SeedMatch> check(std::span<const std::uint8_t> seed) {
    return seed_match_for_accounts(conn(), network_, seed);
  }

  testing::TempWalletDb db_;
  // Members are initialised in the order they are declared: the network and both seeds must stay
  // above the keys derived from them.
  const WalletNetwork network_ = testing::test_network();
  const std::vector<std::uint8_t> seed_ = test_seed(0x61);
  const std::vector<std::uint8_t> other_seed_ = test_seed(0x62);
  const testing::TestKeys k0_ = derive_keys(network_, seed_, 0);
  const testing::TestKeys k1_ = derive_keys(network_, seed_, 1);
  const testing::TestKeys o0_ = derive_keys(network_, other_seed_, 0);
};

// Goes through the four outcomes on one table. The uuid numbers 3, 4 and 5 given to the derived
// rows are what the last expectations tell the accounts apart by.
TEST_F(SeedRelevance, OutcomesOverTheWalletsAccounts) {
  // No accounts: every seed fits, even one no derivation would accept.
  EXPECT_TRUE(std::holds_alternative<seed_match::EmptyWallet>(check(test_seed(1, 10)).value()));

  // Imported accounts only, one of them with a stored derivation of this very seed.
  auto imported = testing::imported_uivk_row(k0_, 1, /*has_spend_key=*/true);
  // With a fingerprint and an index the imported row names the seed it came from, yet it must
  // still count as imported and not as a match.
  imported.fingerprint = k0_.fingerprint;
  imported.index = 0;
  testing::insert_account(conn(), imported);
  testing::insert_account(conn(), testing::imported_uivk_row(o0_, 2));
  EXPECT_TRUE(std::holds_alternative<seed_match::OnlyImportedAccounts>(check(seed_).value()));
  // Ten bytes is below the 32 byte minimum, but no derived account calls for a derivation, so the
  // length is not refused.
  EXPECT_TRUE(std::holds_alternative<seed_match::OnlyImportedAccounts>(check(test_seed(1, 10)).value()));
  ASSERT_TRUE(conn().execute("DELETE FROM accounts"));

  // Accounts of another seed only.
  testing::insert_account(conn(), testing::derived_row(o0_, 0, 3));
  // Neither the fingerprint nor the key agrees here, which is a plain outcome. An error arises
  // when just one of the two agrees.
  EXPECT_TRUE(std::holds_alternative<seed_match::Unmatched>(check(seed_).value()));

  // Two accounts of this seed, after one of the other: both matched, in table order.
  testing::insert_account(conn(), testing::derived_row(k0_, 0, 4));
  testing::insert_account(conn(), testing::derived_row(k1_, 1, 5));
  // The table now holds uuid 3 of the other seed, then 4 and 5 of this one: first is 4 and rest
  // holds 5.
  auto m = check(seed_);
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_TRUE(std::holds_alternative<seed_match::Matched>(m.value()));
  EXPECT_EQ(std::get<seed_match::Matched>(m.value()).first, test_uuid(4));
  EXPECT_EQ(std::get<seed_match::Matched>(m.value()).rest, std::vector<AccountUuid>{test_uuid(5)});
  // The same rows seen from the other seed: uuid 3 alone matches, so rest is empty.
  auto o = check(other_seed_);
  ASSERT_TRUE(std::holds_alternative<seed_match::Matched>(o.value()));
  EXPECT_EQ(std::get<seed_match::Matched>(o.value()).first, test_uuid(3));
  EXPECT_TRUE(std::get<seed_match::Matched>(o.value()).rest.empty());
}

TEST_F(SeedRelevance, AStoredVelmontOnlyKeyMatchesOnItsOneReceiver) {
  UnifiedFullViewingKey velmont_only;
  velmont_only.velmont = k0_.ufvk.velmont;
  auto row = testing::derived_row(k0_, 0, 1);
  // The full key text, the incoming key text and the cache key are replaced together, so that the
  // row describes one reduced key throughout. The seed still derives a key with more receivers
  // than the stored one.
  row.ufvk = encode_ufvk_string(velmont_only, network_).value();
  row.uivk = encode_uivk_string(dravo_keys::ufvk_to_uivk(velmont_only), network_).value();
  row.cache_key = dravo_keys::ufvk_to_uivk(velmont_only);
  testing::insert_account(conn(), row);
  auto m = check(seed_);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_TRUE(std::holds_alternative<seed_match::Matched>(m.value()));
}

// The stored fingerprint and the stored key are two separate witnesses for a seed. When one agrees
// and the other does not, the check reports corrupted data instead of choosing between them.
TEST_F(SeedRelevance, WitnessesThatDisagreeOrABadSeedFailTheCheck) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 32> fingerprint;
    // Points at a key set of the fixture, which outlives the table of cases.
    const testing::TestKeys* keys;
    std::vector<std::uint8_t> seed;
    K kind;
    std::string text;
  };
  // The first two cases make exactly one witness agree. The last two miss the length limits by one
  // byte, 253 against 252 and 31 against 32.
  const Case cases[] = {
      {"fingerprint of the seed, key of another", k0_.fingerprint, &o0_, seed_, K::CorruptedData,
       "Data DB is corrupted: Seed fingerprint match: true, uivk match: false"},
      {"key of the seed, fingerprint of another", o0_.fingerprint, &k0_, seed_, K::CorruptedData,
       "Data DB is corrupted: Seed fingerprint match: false, uivk match: true"},
      {"seed too long", k0_.fingerprint, &k0_, test_seed(0x61, 253), K::BadAccountData,
       "Failed to add account: Seed must be between 32 and 252 bytes in length."},
      {"seed too short", k0_.fingerprint, &k0_, test_seed(0x61, 31), K::BadAccountData,
       "Failed to add account: Seed must be between 32 and 252 bytes in length."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the row of this case as the sole account. The length cases need that row too, since a
    // wallet without accounts accepts a seed of any length.
    ASSERT_TRUE(conn().execute("DELETE FROM accounts"));
    auto row = testing::derived_row(*c.keys, 0, 1);
    row.fingerprint = c.fingerprint;
    testing::insert_account(conn(), row);
    auto r = check(c.seed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST_F(SeedRelevance, TheSeedNeverReachesALogLineOrAnError) {
  testing::insert_account(conn(), testing::derived_row(k0_, 0, 1));
  testing::insert_account(conn(), testing::derived_row(o0_, 0, 2));
  // The seed's fingerprint over another seed's key: the check fails on this row.
  auto bad = testing::derived_row(derive_keys(network_, other_seed_, 1), 1, 3);
  bad.fingerprint = k0_.fingerprint;

  // The filter and the subscriber belong to the logger and not to this test, so the old filter is
  // kept to be put back.
  const std::string previous_filter = platform::log::filter_text();
  auto sub = std::make_shared<CapturingSubscriber>();
  platform::log::set_subscriber(sub);
  ASSERT_TRUE(platform::log::set_filter("trace"));
  auto matched = check(seed_);
  // Inserted between the two checks, so that the capture covers a check that succeeds and one that
  // fails.
  testing::insert_account(conn(), bad);
  auto failed = check(seed_);
  // Logging is put back before the outcomes are asserted, because a failing ASSERT leaves the
  // function at once.
  platform::log::set_subscriber(nullptr);
  ASSERT_TRUE(platform::log::set_filter(previous_filter));

  ASSERT_TRUE(matched);
  ASSERT_FALSE(failed);
  const std::string seed_hex = platform::hex_encode(seed_);
  // A window of the seed is enough to show it leaked in any layout.
  const std::string seed_part = seed_hex.substr(0, 16);
  const auto lines = sub->lines();
  for (const auto& l : lines) EXPECT_EQ(l.find(seed_part), std::string::npos) << l;
  EXPECT_EQ(failed.error().text().find(seed_part), std::string::npos);
  // The debug text is a separate rendering of the error and could carry details that text() leaves
  // out.
  EXPECT_EQ(failed.error().debug_string().find(seed_part), std::string::npos);
  // Nor is it stored.
  for (const auto& row : testing::dump_rows(conn(), "SELECT * FROM accounts"))
    EXPECT_EQ(row.find(seed_part), std::string::npos);
}

// The runner reduces the four outcomes to two: an empty wallet or a match lets the run pass, while
// imported accounts alone or another seed's accounts end it with SeedNotRelevant.
TEST_F(SeedRelevance, TheRunnersSeedCheckOverTheFourOutcomes) {
  using RunKind = init::MigrationRunError::Kind;
  const auto rerun = [&](const std::vector<std::uint8_t>& seed) {
    return db_.migrate({}, platform::SecretVec(std::span<const std::uint8_t>(seed)), /*check_seed=*/true);
  };
  // The order of the conditions matters: the error is read only after the run is known to have
  // failed, and the migration error only after it is known to be present.
  const auto not_relevant = [](const init::MigrationRunResult& r) {
    return !r && r.error().kind() == RunKind::Adapter && r.error().migration_error() &&
           r.error().migration_error()->kind() == init::MigrationError::Kind::SeedNotRelevant;
  };
  // Every seed fits a wallet without accounts.
  EXPECT_TRUE(rerun(other_seed_));

  const std::string previous_filter = platform::log::filter_text();
  auto sub = std::make_shared<CapturingSubscriber>();
  platform::log::set_subscriber(sub);
  ASSERT_TRUE(platform::log::set_filter("trace"));

  testing::insert_account(conn(), testing::imported_uivk_row(k1_, 1));
  EXPECT_TRUE(not_relevant(rerun(seed_))) << "imported accounts only";
  testing::insert_account(conn(), testing::derived_row(o0_, 0, 2));
  EXPECT_TRUE(not_relevant(rerun(seed_))) << "another seed's account";
  // The imported and the foreign account are still in the table; one matching account among them
  // is enough.
  testing::insert_account(conn(), testing::derived_row(k0_, 0, 3));
  auto matched = rerun(seed_);
  EXPECT_TRUE(matched) << (matched ? "" : testing::describe(matched.error()));

  platform::log::set_subscriber(nullptr);
  ASSERT_TRUE(platform::log::set_filter(previous_filter));
  const std::string seed_part = platform::hex_encode(seed_).substr(0, 16);
  for (const auto& l : sub->lines()) EXPECT_EQ(l.find(seed_part), std::string::npos) << l;
}

}  // namespace seed_relevance_test
}  // namespace dravo_client_sqlite::wallet
