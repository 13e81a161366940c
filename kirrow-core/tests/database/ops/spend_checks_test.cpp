// The send and shield request checks and the shielding sources over a real regtest wallet file.
#include <gtest/gtest.h>

#include "../wallet_ops_fixture.hpp"
#include "components/database/ops/spend_checks.hpp"
#include "dravo_keys/unified_keys.hpp"

namespace kirrow_core::database::ops {
namespace spend_checks_test {

using Fixture = testing::WalletOpsFixture;
using dravo_client_sqlite::ShieldedPool;

// Checks the parameters of send and shield requests and the choice of the funds they spend. Memo
// texts and privacy policy names are parsed without a database. The later tests use the wallet
// file of the fixture: one maps each kind of sending address to the transparent addresses and
// shielded pools it may draw on, and two look up the legacy account by seed fingerprint and
// account index. Refusals are compared by code and mostly by full message, so a changed wording
// shows up here.
TEST(MemoParameter, LengthParityAndDigits) {
  const RpcError too_long{-8, "Invalid parameter, memo is longer than the maximum allowed 512 bytes."};
  const RpcError not_hex{-8, "Invalid parameter, expected memo data in hexadecimal format."};
  struct Case {
    std::string text;
    std::optional<RpcError> error;
  };
  // Two hex digits make a byte, so 1024 digits are exactly 512 bytes. 1025 digits are both odd and
  // too long and must give the length error, so length is judged before parity; 1023 digits are
  // within the limit and fail on parity alone. "0g" has a valid first digit, so both digits of a
  // pair have to be checked.
  const Case cases[] = {
      {std::string(1024, 'a'), std::nullopt}, {std::string(1025, 'a'), too_long}, {std::string(1023, 'a'), not_hex},
      {std::string(2000, 'a'), too_long},     {"zz", not_hex},                    {"0g", not_hex},
      {"", std::nullopt},                     {"0A", std::nullopt},
  };
  for (const auto& k : cases) {
    auto r = parse_memo_parameter(k.text);
    // Valid texts are only checked for success here; their decoded bytes are compared after the
    // loop.
    if (k.error) {
      ASSERT_FALSE(r.ok()) << k.text.size();
      EXPECT_EQ(r.error(), *k.error) << k.text.size();
    } else {
      EXPECT_TRUE(r.ok()) << k.text.size();
    }
  }
  // A full memo is every byte given; an empty text is all zeros; the first digit is the high half.
  std::array<std::uint8_t, 512> full;
  full.fill(0xaa);
  EXPECT_EQ(parse_memo_parameter(std::string(1024, 'a')).value().bytes, full);
  EXPECT_EQ(parse_memo_parameter("").value().bytes, (std::array<std::uint8_t, 512>{}));
  // Four digits fill two bytes, 0x0a and 0xf1, and the other 510 stay zero.
  const auto short_memo = parse_memo_parameter("0Af1").value().bytes;
  EXPECT_EQ(short_memo[0], 0x0a);
  EXPECT_EQ(short_memo[1], 0xf1);
  EXPECT_EQ(short_memo[2], 0x00);
  // Either case, also within one byte (the recipients' memos of the send methods come through here).
  EXPECT_EQ(parse_memo_parameter("ABcd").value().bytes[1], 0xcd);
  EXPECT_EQ(parse_memo_parameter(std::string(1024, 'f')).value().bytes[511], 0xff);
}

TEST(ShieldPrivacyPolicy, DefaultsByTheSourceAndOnlyTwoExactNames) {
  // The two sources differ in variant kind only. Their contents are default values, as the parser
  // needs no wallet to tell an account from an address.
  const ShieldingSource account = AccountUuid{};
  const ShieldingSource address = store::TransparentAddress{};
  EXPECT_EQ(parse_shield_privacy_policy(std::nullopt, account).value(), PrivacyPolicy::AllowLinkingAccountAddresses);
  EXPECT_EQ(parse_shield_privacy_policy(std::nullopt, address).value(), PrivacyPolicy::AllowRevealedSenders);
  // A named policy wins over the default of the source, so each name is tried with the source that
  // would have defaulted to the other one.
  for (const auto& source : {account, address}) {
    EXPECT_EQ(parse_shield_privacy_policy("AllowRevealedSenders", source).value(), PrivacyPolicy::AllowRevealedSenders);
    EXPECT_EQ(parse_shield_privacy_policy("AllowLinkingAccountAddresses", source).value(),
              PrivacyPolicy::AllowLinkingAccountAddresses);
  }
  // Names must match exactly: wrong case, other policies' names and a trailing space are refused.
  // The empty text is refused as well, unlike an absent parameter, which takes the default.
  for (const std::string bad : {"allowrevealedsenders", "FullPrivacy", "NoPrivacy", "AllowRevealedSenders ", ""}) {
    auto r = parse_shield_privacy_policy(bad, account);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), (RpcError{-8, "Invalid privacy_policy \"" + bad + "\"" +
                                           " for z_shieldcoinbase: only \"AllowRevealedSenders\" and "
                                           "\"AllowLinkingAccountAddresses\" are accepted, because coinbase shielding "
                                           "always reveals the source transparent address(es)."}));
  }
  // The given text is quoted as a JSON string, so quotes and control characters cannot break the message.
  const std::pair<std::string, std::string> escaped[] = {
      {"a\"b", "\"a\\\"b\""}, {"a\\b", "\"a\\\\b\""}, {"x\ny", "\"x\\ny\""}, {std::string("\x01", 1), "\"\\u0001\""}};
  for (const auto& [given, shown] : escaped) {
    auto r = parse_shield_privacy_policy(given, account);
    ASSERT_FALSE(r.ok()) << given;
    EXPECT_EQ(r.error().message.rfind("Invalid privacy_policy " + shown + " for z_shieldcoinbase: ", 0), 0u)
        << r.error().message;
  }
}

TEST_F(Fixture, SpendingSourceFollowsTheFromAddressKind) {
  using S = SpendingSource;
  const auto acct = create(1);
  // The account's first exposed address is a unified address with every receiver.
  const auto exposed = account_addresses(c, acct.account.uuid).value();
  ASSERT_FALSE(exposed.empty());
  // The pointer looks into exposed, so that list has to stay alive and unchanged while ua and both
  // are in use.
  const auto* ua = std::get_if<dravo_keys::UnifiedAddress>(&exposed.front().address);
  ASSERT_NE(ua, nullptr);
  // The cases below dereference the transparent and Velmont receivers, which is only valid once
  // they are known to be present.
  ASSERT_TRUE(ua->velmont && ua->tesmara && ua->transparent);
  const store::TransparentAddress taddr = *ua->transparent;
  const dravo_keys::UnifiedAddress& both = *ua;
  // These are copies, so resetting receivers on them leaves the full address intact for the case
  // that needs every receiver.
  dravo_keys::UnifiedAddress tesmara_only = *ua, transparent_only = *ua;
  tesmara_only.velmont.reset();
  transparent_only.velmont.reset();
  transparent_only.tesmara.reset();
  struct Case {
    const char* name;
    store::WalletAddress from;
    S expected;
  };
  // Only a bare transparent address names itself as a source. A unified address spends from
  // shielded pools alone, even when its sole receiver is transparent, and then has nothing to
  // spend from. A Tesmara receiver opens two pools, Tesmara and Harvenel, while a Velmont receiver
  // opens just its own.
  const Case cases[] = {
      {"transparent", taddr, S{std::vector{taddr}, {}}},
      {"velmont", *ua->velmont, S{S::NoTransparent{}, {ShieldedPool::Velmont}}},
      {"unified, both shielded",
       both,
       S{S::NoTransparent{}, {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel}}},
      {"unified, tesmara only", tesmara_only, S{S::NoTransparent{}, {ShieldedPool::Tesmara, ShieldedPool::Harvenel}}},
      {"unified, transparent only", transparent_only, S{S::NoTransparent{}, {}}},
      {"tex", dravo_keys::TexAddress{}, S{S::NoTransparent{}, {}}},
  };
  for (const auto& k : cases) EXPECT_EQ(spending_source_for_address(k.from), k.expected) << k.name;
  // Any transparent address is a value of its own, distinct from both a list of addresses and no
  // transparent funds.
  EXPECT_EQ(spending_source_any_taddr(), (S{S::AnyTransparent{}, {}}));
}

TEST_F(Fixture, LegacyPoolAccountIsTheConfiguredSeedsLargestNonHardenedIndex) {
  const auto seed = testing::seed_of(5);
  const auto fp = *drp32::seed_fingerprint_from_seed(seed);
  const std::string not_found = "This wallet holds no legacy account for seed fingerprint " + fp.to_string() +
                                ". Check\nthat 'legacy_pool_seed_fingerprint' names a dravod wallet migrated\ninto it.";
  // Unset: refused without reading the database (its accounts table is out of reach here).
  exec("ALTER TABLE accounts RENAME TO accounts_gone;");
  EXPECT_EQ(find_legacy_pool_account(c, std::nullopt).error(),
            (RpcError{-11,
                      "The legacy pool of funds is disabled. To enable it, set\n'legacy_pool_seed_fingerprint' in "
                      "the Kirrow config file to the seed\nfingerprint of the dravod wallet migrated into this wallet."}));
  // The table is still missing, and now the lookup fails on it. This shows that a set fingerprint
  // does reach the database, so the refusal above came before any read.
  EXPECT_EQ(find_legacy_pool_account(c, fp).error().code, -20);
  // The table has to be back before the lookups and account creation below.
  exec("ALTER TABLE accounts_gone RENAME TO accounts;");

  EXPECT_EQ(find_legacy_pool_account(c, fp).error(), (RpcError{-4, not_found}));
  const store::AccountBirthday birthday{0, 0, 0, {}};
  // This account has the right seed but index 0. The lookup still finds nothing, so the
  // fingerprint alone is not enough and the index must match too.
  ASSERT_TRUE(write_wallet_recover_account(c, "zero", seed, 0, birthday, std::nullopt).ok());
  EXPECT_EQ(find_legacy_pool_account(c, fp).error(), (RpcError{-4, not_found}));
  auto legacy = write_wallet_recover_account(c, "legacy", seed, LEGACY_ACCOUNT_INDEX, birthday, std::nullopt);
  ASSERT_TRUE(legacy.ok()) << legacy.error().text();
  auto found = find_legacy_pool_account(c, fp);
  ASSERT_TRUE(found.ok()) << found.error().message;
  // Two accounts now share the seed; the result must be the one at the legacy index.
  EXPECT_EQ(found->uuid, legacy->account.uuid);
  // Another seed's fingerprint finds nothing.
  const auto other = *drp32::seed_fingerprint_from_seed(testing::seed_of(6));
  EXPECT_EQ(find_legacy_pool_account(c, other).error().code, -4);
}

TEST_F(Fixture, ImportedSpendingAccountWithTheLegacyDerivationIsAccepted) {
  const auto seed = testing::seed_of(7);
  const auto fp = *drp32::seed_fingerprint_from_seed(seed);
  // The spending key is derived outside the wallet, and the wallet is handed only the viewing key
  // made from it. The lookup can therefore succeed only through the derivation recorded with the
  // import, the pair of fingerprint and account index.
  auto usk = dravo_keys::usk_from_seed(c.network(), seed, LEGACY_ACCOUNT_INDEX);
  ASSERT_TRUE(usk.ok());
  auto imported = write_wallet_import_ufvk(c, "imported", dravo_keys::usk_to_ufvk(*usk), {0, 0, 0, {}},
                                           store::ImportedSpending{store::Drp32Derivation{fp, LEGACY_ACCOUNT_INDEX}},
                                           std::nullopt);
  ASSERT_TRUE(imported.ok()) << imported.error().text();
  auto found = find_legacy_pool_account(c, fp);
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found->uuid, imported->uuid);
}

}  // namespace spend_checks_test
}  // namespace kirrow_core::database::ops
