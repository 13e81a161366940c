// The miner payout commands' database work over real wallet files: which chain each mode accepts,
// the fresh-wallet check (a failed read stays a failed read), and finding or creating the account.
#include <gtest/gtest.h>

#include "../wallet_ops_fixture.hpp"
#include "components/database/ops/payout_account.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/keys.hpp"

namespace kirrow_core::database::ops {
namespace payout_account_test {

using Payout = testing::WalletOpsFixture;
using testing::Profile;

// The check looks at the settings alone, so no wallet is opened. The table crosses both modes with
// four chains, and just two of the eight pairs are accepted: Pinned with Brelm, and Regtest with
// Regtest.
TEST(PayoutChain, EachModeRunsOnlyOnItsChain) {
  testing::TempDir dir;
  struct Case {
    DatabaseSettings settings;
    PayoutMode mode;
    bool accepted;
  };
  // Starts from the main profile and changes the network type alone, giving a test network that
  // neither mode may accept.
  auto testnet = testing::settings_for(Profile::Main, dir.path());
  testnet.network_type = dravo_protocol::NetworkType::Test;
  const Case cases[] = {
      {testing::settings_for(Profile::Brelm, dir.path()), PayoutMode::Pinned, true},
      {testing::settings_for(Profile::Brelm, dir.path()), PayoutMode::Regtest, false},
      {testing::settings_for(Profile::Regtest, dir.path()), PayoutMode::Regtest, true},
      {testing::settings_for(Profile::Regtest, dir.path()), PayoutMode::Pinned, false},
      {testing::settings_for(Profile::Main, dir.path()), PayoutMode::Pinned, false},
      {testing::settings_for(Profile::Main, dir.path()), PayoutMode::Regtest, false},
      {testnet, PayoutMode::Pinned, false},
      {testnet, PayoutMode::Regtest, false},
  };
  for (const auto& k : cases) {
    auto r = check_payout_chain(k.mode, k.settings);
    EXPECT_EQ(r.ok(), k.accepted) << static_cast<int>(k.settings.network_type) << k.settings.brelm_pow;
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Init);
      EXPECT_EQ(r.error().text(), "Command does not match the configured wallet chain");
    }
  }
}

// The function takes a count of seeds. None and too many get different texts, since the first
// tells the user how to obtain a seed.
TEST(PayoutSeeds, ExactlyOneSeed) {
  EXPECT_EQ(require_single_seed(0).error().text(), "Need to call generate-mnemonic or import-mnemonic first");
  EXPECT_TRUE(require_single_seed(1).ok());
  EXPECT_EQ(require_single_seed(2).error().text(), "This command requires exactly one seed");
  EXPECT_EQ(require_single_seed(2).error().kind(), ErrorKind::Init);
}

TEST(PayoutBackup, ConfirmedBackupIsAskedForOnlyWhenRequired) {
  int asked = 0;
  // The comma operator counts the call and then yields the answer, so asked shows how often the
  // backup state was consulted.
  const auto confirmed = [&] { return ++asked, true; };
  const auto unconfirmed = [&] { return ++asked, false; };
  EXPECT_TRUE(require_confirmed_backup(false, unconfirmed).ok());
  // The callback would have answered no, so success with a count of 0 shows that it is not
  // consulted when no backup is required.
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(require_confirmed_backup(true, confirmed).ok());
  auto refused = require_confirmed_backup(true, unconfirmed);
  ASSERT_FALSE(refused.ok());
  // One call came from the confirmed case and one from the refused case, so a required check asks
  // once per run.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Generic);
  EXPECT_EQ(refused.error().message_id(), "err-backup-not-confirmed");
  EXPECT_EQ(refused.error().text(),
            "The backup of this wallet's mnemonic phrase has not been confirmed. Run\n'kirrow confirm-backup' first, "
            "or set 'keystore.require_backup' to false.");
}

// The payment source is the account's index under its seed. An account made from a seed has one,
// here 0 as the seed's first account; an account imported from a viewing key has none and must
// give an error rather than a default index.
TEST_F(Payout, AccountPaymentSourceNeedsADerivation) {
  const auto derived = create(2);
  EXPECT_EQ(account_payment_source(derived.account).value().account_index, 0u);
  // The spending key exists just to produce a viewing key. The wallet receives only the viewing
  // key, with no derivation attached.
  const auto usk = dravo_keys::usk_from_seed(c.network(), testing::seed_of(0x44), 0).value();
  auto view_only = write_wallet_import_ufvk(c, "watch", dravo_keys::usk_to_ufvk(usk), {0, 0, 0, {}},
                                            store::ImportedViewOnly{}, std::nullopt);
  ASSERT_TRUE(view_only.ok()) << view_only.error().text();
  auto none = account_payment_source(*view_only);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), ErrorKind::Generic);
  EXPECT_EQ(none.error().text(), "Account has no payment source.");
}

// Both failures have the kind Init, so the kind cannot tell them apart. A failed read carries the
// store's error as its source and must not mention a fresh wallet, or the user would be sent after
// the wrong problem.
TEST_F(Payout, FreshWalletCheckReportsAFailedReadAsItself) {
  EXPECT_TRUE(require_fresh_wallet(c).ok());
  // A scan queue that cannot be read is a store failure, not a stale wallet.
  exec("ALTER TABLE scan_queue RENAME TO scan_queue_gone;");
  auto broken = require_fresh_wallet(c);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), ErrorKind::Init);
  ASSERT_TRUE(broken.error().source().has_value());
  EXPECT_NE(broken.error().source()->text.find("no such table: scan_queue"), std::string::npos);
  EXPECT_EQ(broken.error().text().find("fresh wallet"), std::string::npos) << broken.error().text();
  // The table goes back before the second half, so that the next refusal comes from the wallet's
  // state and not from the broken store.
  exec("ALTER TABLE scan_queue_gone RENAME TO scan_queue;");
  // A recorded chain tip is enough to end freshness, even though this wallet has no accounts.
  ASSERT_TRUE(write_wallet_chain_tip(c, 10).ok());
  auto stale = require_fresh_wallet(c);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind(), ErrorKind::Init);
  EXPECT_EQ(stale.error().text(), "Command only works on a fresh wallet");
}

// Regtest mode does not look for an earlier payout account: two runs with one seed give indexes 0
// and 1, under the same name but with different payout addresses.
TEST_F(Payout, RegtestModeCreatesTheNextAccountOfTheSeedEachRun) {
  const auto seed = testing::seed_of(3);
  auto first = find_or_create_payout_account(c, PayoutMode::Regtest, seed);
  ASSERT_TRUE(first.ok()) << first.error().text();
  auto second = find_or_create_payout_account(c, PayoutMode::Regtest, seed);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(rows("SELECT name, hd_account_index FROM accounts ORDER BY id"),
            (std::vector<std::string>{"Default account|0", "Default account|1"}));
  EXPECT_NE(payout_address(*first, c.network()).value(), payout_address(*second, c.network()).value());
}

// Pinned mode must look for the account before it checks freshness. The second run has a chain tip
// of 10, which the fresh-wallet check refuses, so checking first would lock a miner out of an
// account that already exists.
TEST_F(Payout, PinnedModeCreatesIndexZeroOnceAndFindsItAfterwards) {
  const auto seed = testing::seed_of(4);
  auto created = find_or_create_payout_account(c, PayoutMode::Pinned, seed);
  ASSERT_TRUE(created.ok()) << created.error().text();
  const auto address = payout_address(*created, c.network()).value();
  // A later run, even after the wallet has synced, finds the account and writes nothing.
  ASSERT_TRUE(write_wallet_chain_tip(c, 10).ok());
  auto again = find_or_create_payout_account(c, PayoutMode::Pinned, seed);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(payout_address(*again, c.network()).value(), address);
  // A single row shows that the second run reused the account; a new one would have added index 1.
  EXPECT_EQ(rows("SELECT hd_account_index FROM accounts"), std::vector<std::string>{"0"});

  // The payout address is the internal scope's default address, not the first external receiver.
  const auto pub = dravo_transparent::to_account_pubkey(again->transparent);
  const auto external = dravo_transparent::transparent_default_address(
      dravo_transparent::derive_transparent_external_ivk(pub).value());
  // Both addresses come from the same account key and differ only in scope. Checking the external
  // one as well guards against a change of scope, which would move payouts to another address.
  EXPECT_NE(dravo_transparent::encode_transparent_address(external.first, c.network()), address);
  const auto internal = dravo_transparent::transparent_default_address(
      dravo_transparent::derive_transparent_internal_ivk(pub).value());
  EXPECT_EQ(dravo_transparent::encode_transparent_address(internal.first, c.network()), address);
}

// The two halves take the reasons for refusal one at a time: first a foreign account without a
// chain tip, then a chain tip without accounts. Both give the same text, which names the missing
// payout account instead of the general fresh-wallet message.
TEST_F(Payout, PinnedModeRefusesAWalletThatHoldsOtherAccountsOrAChainTip) {
  const auto seed = testing::seed_of(4);
  create(9);  // another seed's account
  auto r = find_or_create_payout_account(c, PayoutMode::Pinned, seed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Init);
  EXPECT_EQ(r.error().text(), "Brelm payout account missing from existing wallet");

  testing::TempDir other_dir;
  auto other = open_wallet_database(testing::settings_for(Profile::Regtest, other_dir.path())).value();
  // Declared after the database and its directory, so the connection is released before either of
  // them goes away.
  auto pooled_other = get_connection(other).value();
  ASSERT_TRUE(write_wallet_chain_tip(*pooled_other, 5).ok());
  auto synced = find_or_create_payout_account(*pooled_other, PayoutMode::Pinned, seed);
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().text(), "Brelm payout account missing from existing wallet");
  // The refusal must come before any account is created. A row left behind here would be found by
  // the next run and accepted as the payout account.
  EXPECT_TRUE(testing::rows(other.path(), "SELECT id FROM accounts").empty());
}

}  // namespace payout_account_test
}  // namespace kirrow_core::database::ops
