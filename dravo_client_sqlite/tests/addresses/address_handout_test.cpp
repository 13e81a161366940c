// Handing out addresses: the shielded path's clock indexes, the transparent path's gap window, and
// the key scopes stored with every address.
#include <gtest/gtest.h>

#include "../accounts/store_fixture.hpp"
#include "dravo_client_sqlite/wallet/addresses/handout.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"

namespace dravo_client_sqlite::testing {
namespace address_handout_test {

using R = dravo_keys::ReceiverRequirement;
using Clock = std::chrono::system_clock;

const Clock::time_point kNow = Clock::time_point{} + std::chrono::seconds(1'700'000'000);

bool above_u32(const wallet::DiversifierIndex& d) {
  for (int i = 4; i < 11; ++i)
    if (d.bytes[i] != 0) return true;
  return false;
}

TEST(KeyScopes, StoredCodes) {
  struct Case {
    std::int64_t code;
    std::optional<wallet::KeyScope> scope;
    const char* transparent_debug;
  };
  for (const Case& c : {Case{0, wallet::KeyScope::External, "TransparentKeyScope::EXTERNAL"},
                        Case{1, wallet::KeyScope::Internal, "TransparentKeyScope::INTERNAL"},
                        Case{2, wallet::KeyScope::Ephemeral, "TransparentKeyScope::EPHEMERAL"},
                        Case{-1, wallet::KeyScope::Foreign, nullptr}, Case{3, std::nullopt, nullptr},
                        Case{-2, std::nullopt, nullptr}}) {
    SCOPED_TRACE(c.code);
    auto s = wallet::key_scope_from_code(c.code);
    ASSERT_EQ(s.ok(), c.scope.has_value());
    if (!c.scope) {
      EXPECT_EQ(s.error().text(), "Data DB is corrupted: Invalid key scope code: " + std::to_string(c.code));
      continue;
    }
    EXPECT_EQ(*s, *c.scope);
    EXPECT_EQ(wallet::key_scope_code(*s), c.code);
    const auto t = wallet::transparent_key_scope(*s);
    ASSERT_EQ(t.has_value(), c.transparent_debug != nullptr);
    if (t) {
      EXPECT_EQ(wallet::transparent_key_scope_debug(*t), c.transparent_debug);
    }
  }
  EXPECT_EQ(wallet::transparent_key_scope_debug(*wallet::TransparentKeyScope::custom(7)), "TransparentKeyScope(7)");
}

TEST(AddressHandout, ClockIndexStartsAboveTheTransparentRange) {
  struct Case {
    std::int64_t seconds;
    std::uint64_t value;
  };
  for (const Case& c : {Case{0, 2817325936ull}, Case{1477641360, 4294967296ull}, Case{1700000000, 4517325936ull}}) {
    const auto d = wallet::clock_diversifier_index(Clock::time_point{} + std::chrono::seconds(c.seconds));
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d.bytes[i];
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(d.bytes[8] | d.bytes[9] | d.bytes[10], 0);
  }
}

TEST(AddressHandout, ShieldedRequestsTakeFreshClockIndexes) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(50, 10);
  f.queue_range(1, 61, 10);  // tip 60
  const wallet::AddressRequest shielded = dravo_keys::new_receiver_requirements(R::Require, R::Allow, R::Omit);
  const wallet::AddressRequest p2pkh_allowed = dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Allow);

  std::vector<wallet::DiversifierIndex> seen;
  for (const auto& request : {shielded, shielded, p2pkh_allowed}) {
    auto r = wallet::expose_next_address(f.conn(), f.network(), kNow, a.uuid, request, TransparentGapLimits{});
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_TRUE(r->has_value());
    const auto& [address, index] = **r;
    EXPECT_TRUE(above_u32(index));
    EXPECT_FALSE(address.transparent.has_value());  // beyond the transparent child range
    EXPECT_TRUE(address.tesmara.has_value());
    for (const auto& earlier : seen) EXPECT_NE(index, earlier);  // the same second gives distinct indexes
    seen.push_back(index);
  }
  EXPECT_EQ(f.rows("SELECT COUNT(*), MIN(exposed_at_height), MAX(exposed_at_height) FROM addresses "
                   "WHERE transparent_child_index IS NULL"),
            std::vector<std::string>{"3|60|60"});

  // An account that is not stored gets nothing.
  auto unknown = wallet::expose_next_address(f.conn(), f.network(), kNow, test_uuid(0x77), shielded, TransparentGapLimits{});
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());
}

TEST(AddressHandout, TransparentRequestsWalkTheGapWindowUntilItIsFull) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(51, 10);
  f.queue_range(1, 31, 10);  // tip 30
  const wallet::AddressRequest bearing = wallet::transparent_bearing_request();
  auto default_index = f.conn().query_value<std::uint32_t>(
      "SELECT transparent_child_index FROM addresses WHERE key_scope = 0 AND exposed_at_height IS NOT NULL");
  ASSERT_TRUE(default_index.ok());

  std::vector<std::uint32_t> handed;
  for (int k = 0; k < 9; ++k) {
    auto r = wallet::expose_next_address(f.conn(), f.network(), kNow, a.uuid, bearing, TransparentGapLimits{});
    ASSERT_TRUE(r.ok()) << k << ": " << r.error().text();
    const auto child = drp32::diversifier_index_to_child_index((*r)->second);
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE((*r)->first.transparent.has_value());
    handed.push_back(child->value());
  }
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < 10; ++i)
    if (i != *default_index) expected.push_back(i);
  EXPECT_EQ(handed, expected);  // lowest unexposed index first

  // Every index of the window is exposed and none was used: the window cannot move.
  auto full = wallet::expose_next_address(f.conn(), f.network(), kNow, a.uuid, bearing, TransparentGapLimits{});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind(), WalletStoreError::Kind::ReachedGapLimit);
  EXPECT_EQ(full.error().value_b(), 10u);

  // A mined receipt at index 3 moves the window to [4, 14); generation fills it and the handout goes on.
  f.receive_at(f.address_row(a.id, 0, 3), 25);
  auto next = wallet::expose_next_address(f.conn(), f.network(), kNow, a.uuid, bearing, TransparentGapLimits{});
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(drp32::diversifier_index_to_child_index((*next)->second)->value(), 10u);
  EXPECT_EQ(f.rows("SELECT MAX(transparent_child_index) FROM addresses WHERE key_scope = 0"),
            std::vector<std::string>{"13"});
}

// About one key in a hundred has no valid Velmont diversifier at any of the ten unused transparent indexes
// after its first used one. Such a wallet, whose mined default address is index 0, cannot hand out an
// address with all three receivers until another index is used: that would leave the window a restored
// wallet watches. The refusal exposes nothing, and every request that drops the Velmont or the P2PKH
// receiver is still served.
TEST(AddressHandout, AWindowWithoutAVelmontIndexRefusesOnlyTheFullRequest) {
  constexpr std::uint8_t kSeed = 161;  // default address at index 0; no Velmont receiver at 1..10
  const wallet::AddressRequest all = dravo_keys::new_receiver_requirements(R::Require, R::Require, R::Require);
  {
    const TestKeys keys = derive_keys(test_network(), test_seed(kSeed), 0);
    for (std::uint32_t i = 0; i <= 10; ++i) {
      const bool valid = dravo_keys::unified_address_at_index(keys.uivk, drp32::diversifier_index_from_u32(i), all).ok();
      ASSERT_EQ(valid, i == 0) << "the key no longer has the shape this test needs, at index " << i;
    }
  }
  struct Case {
    const char* name;
    wallet::AddressRequest request;
    std::optional<std::uint32_t> child;  // the transparent index handed out; none for a clock index
    bool refused = false;
  };
  const std::vector<Case> cases = {
      {"all three receivers", all, std::nullopt, true},
      {"Tesmara and P2PKH", dravo_keys::new_receiver_requirements(R::Require, R::Omit, R::Require), 1u},
      {"P2PKH with Velmont allowed", dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Require), 1u},
      {"both shielded receivers", dravo_keys::new_receiver_requirements(R::Require, R::Require, R::Omit), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountStoreFixture f;
    const wallet::Account a = f.add_derived(kSeed, 10);
    f.queue_range(1, 31, 10);                    // tip 30
    f.receive_at(f.address_row(a.id, 0, 0), 20);  // the block rewards of the default address
    const std::string exposed = "SELECT transparent_child_index, exposed_at_height FROM addresses "
                                "WHERE exposed_at_height IS NOT NULL ORDER BY id";
    const auto before = f.rows(exposed);

    auto r = wallet::expose_next_address(f.conn(), f.network(), kNow, a.uuid, c.request, TransparentGapLimits{});
    if (c.refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::ReachedGapLimit);
      EXPECT_EQ(r.error().value_b(), 11u);  // the window [1, 11) after the used index 0
      EXPECT_EQ(f.rows(exposed), before);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_TRUE(r->has_value());
    const auto& [address, index] = **r;
    if (c.child) {
      ASSERT_EQ(drp32::diversifier_index_to_child_index(index)->value(), *c.child);
      EXPECT_TRUE(address.transparent.has_value());
      EXPECT_FALSE(address.velmont.has_value());
    } else {
      EXPECT_TRUE(above_u32(index));
      EXPECT_TRUE(address.velmont.has_value());
    }
  }
}

TEST(AddressHandout, RequestsTheKeyCannotMeetAndAMissingTip) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(52), 0);
  wallet::UnifiedIncomingViewingKey velmont_only = keys.uivk;
  velmont_only.tesmara.reset();
  velmont_only.transparent = std::monostate{};
  auto a = f.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, velmont_only,
                     wallet::AccountBirthday{1, 0, 0, std::nullopt});
  ASSERT_TRUE(a.ok()) << a.error().text();
  struct Case {
    const char* name;
    wallet::AddressRequest request;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"Tesmara required", dravo_keys::new_receiver_requirements(R::Require, R::Allow, R::Omit),
       "Unified Address generation does not yet support receivers of type 3."},
      {"P2PKH required", dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Require),
       "Unified Address generation does not yet support receivers of type 0."},
      {"no tip yet", dravo_keys::new_receiver_requirements(R::Allow, R::Require, R::Omit),
       "Chain height unknown; please call `update_chain_tip`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wallet::expose_next_address(f.conn(), f.network(), kNow, a->uuid, c.request, TransparentGapLimits{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
}

}  // namespace address_handout_test
}  // namespace dravo_client_sqlite::testing
