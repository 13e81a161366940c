// The DRP 318 kind of a stored transaction from its features, and the choice of its funding account.
#include <gtest/gtest.h>

#include "../scanning/log_capture.hpp"
#include "dravo_client_backend/data_api/low_level/decrypted_transaction.hpp"

namespace dravo_client_backend::data_api::ll::wallet {
namespace drp318_test {

TEST(Drp318Classification, KindsFromFeatures) {
  struct Case {
    const char* name;
    Drp318Features f;
    Drp318Kind want;
  };
  // The preparation shape has 16 Tesmara actions, no Harvenel action, a rolling expiry and only
  // internal Tesmara outputs. The four variants below change one field each, and each must fall to
  // NotDrp318.
  const Drp318Features prep{16, 0, false, true, std::nullopt, true};
  // The crossing shape has 2 Tesmara actions, 1 Harvenel action of value 500,000,000 and no
  // rolling expiry.
  const Drp318Features crossing{2, 1, false, false, 500'000'000, true};
  // Takes the features by value, so a case changes its own copy and the two base shapes stay
  // intact for the next cases.
  auto with = [](Drp318Features f, auto change) {
    change(f);
    return f;
  };
  // A value of 300,000,000 rules the crossing out, while a missing value leaves it Undetermined:
  // the shape fits, but there is no amount to judge.
  const Case cases[] = {
      {"preparation shape", prep, Drp318Kind::Preparation},
      {"preparation without rolling expiry", with(prep, [](auto& f) { f.rolling_expiry = false; }), Drp318Kind::NotDrp318},
      {"preparation with an external output", with(prep, [](auto& f) { f.all_tesmara_internal = false; }),
       Drp318Kind::NotDrp318},
      {"15 Tesmara actions", with(prep, [](auto& f) { f.tesmara_actions = 15; }), Drp318Kind::NotDrp318},
      {"legacy involvement", with(prep, [](auto& f) { f.legacy_involvement = true; }), Drp318Kind::NotDrp318},
      {"crossing of a denomination", crossing, Drp318Kind::Crossing},
      {"crossing of 300,000,000", with(crossing, [](auto& f) { f.single_harvenel_value = 300'000'000; }),
       Drp318Kind::NotDrp318},
      {"crossing with no decrypted Harvenel output", with(crossing, [](auto& f) { f.single_harvenel_value.reset(); }),
       Drp318Kind::Undetermined},
      {"crossing shape with three Tesmara actions", with(crossing, [](auto& f) { f.tesmara_actions = 3; }),
       Drp318Kind::NotDrp318},
      {"two Harvenel actions", with(crossing, [](auto& f) { f.harvenel_actions = 2; }), Drp318Kind::NotDrp318},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_drp318(c.f), c.want) << c.name;
}

TEST(FundingAccount, TheSmallestUuidInByteOrderWithOneWarning) {
  // The first bytes decide: 0x01 in b is below 0x02 in a and 0x10 in c. The 0xff at b's end would
  // make b the largest if the comparison ran from the last byte.
  AccountUuid a{}, b{}, c{};
  a[0] = 0x02;
  b[0] = 0x01;
  b[15] = 0xff;
  c[0] = 0x10;
  dravo_primitives::TxId txid;
  dcb_test::LogCapture logs;
  EXPECT_EQ(choose_funding_account({a, b, c}, txid), b);
  ASSERT_EQ(logs.at(platform::log::Level::Warn).size(), 1u);
  // The same debug forms as the block scanner's warning: the txid quoted, the account as a UUID.
  EXPECT_EQ(logs.at(platform::log::Level::Warn)[0],
            "More than one wallet account detected as funding transaction TxId(\"" + txid.to_string() +
                "\"), selecting AccountUuid(01000000-0000-0000-0000-0000000000ff)");
  // One candidate is returned as it is and an empty list gives no account. Neither call may warn,
  // so the count taken after both is still 1.
  EXPECT_EQ(choose_funding_account({c}, txid), c);
  EXPECT_FALSE(choose_funding_account({}, txid));
  EXPECT_EQ(logs.at(platform::log::Level::Warn).size(), 1u);
}

}  // namespace drp318_test
}  // namespace dravo_client_backend::data_api::ll::wallet
