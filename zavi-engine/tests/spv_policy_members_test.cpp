// The deposit epoch's operations and the policy report's "spv_v2" and "private_pool" members, on the
// production epoch and on copies of it with sections taken away.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brelm_zavi/deposit_keys.hpp"
#include "engine_process.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/policy_members.hpp"
#include "zavi_engine/spv.hpp"

namespace zavi_engine {
namespace spv_policy_members_test {

using platform::json::JsonValue;
using Kind = brelm_zavi::BtcSpvError::Kind;

// Opening gives a result around an optional: an error for a bad policy, an empty optional where
// there is no epoch. Both layers are checked and then removed by the double dereference. Callers
// get their own epoch value, from which they can take sections away.
spv::DepositEpoch production_epoch() {
  auto epoch = spv::open_deposit_epoch(*spv::compiled_btc_policy());
  EXPECT_TRUE(epoch.ok()) << (epoch.ok() ? "" : epoch.error().message());
  EXPECT_TRUE(epoch.ok() && epoch->has_value());
  return **epoch;
}

// Writes members in name order, so two values can be compared as text even if their members were
// added in a different order.
std::string sorted_text(const JsonValue& v) {
  platform::json::JsonWriter w;
  w.sorted_value(v);
  return std::move(w).take();
}

// Accepts a null pointer and answers false, so the result of find can be passed in directly,
// whether or not the member exists.
bool lower_hex64(const JsonValue* v) {
  return v && v->kind == JsonValue::Kind::String && v->string.size() == 64 &&
         v->string.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Seed and policy are fixed, so an index gives the same receiver on each call. The policy id is
// asked for at height 1, the first height at which private deposits are active.
spv::DepositReceiver receiver_of(std::uint32_t index) {
  std::array<std::uint8_t, 64> seed{};
  seed.fill(0x33);
  const auto epoch = production_epoch();
  const auto root = deposit_receiver::wallet_deposit_root_key(seed, *spv::compiled_btc_policy());
  return brelm_zavi::deposit_receiver_at(root, spv::private_deposit_policy_id(epoch, 1).value(), index).value();
}

// Checks the policy id by height first, then the reserve address on epochs that each differ from
// production in one section, so that a refusal can be put down to that section.
TEST(SpvEpoch, PrivatePolicyIdAndReserveAddressFollowTheSections) {
  const spv::DepositEpoch epoch = production_epoch();
  ASSERT_TRUE(spv::private_deposit_policy_id(epoch, 1).ok());
  // The height decides only whether there is an id, not which: height 1 and the highest 32-bit
  // height give the same one, while height 0 lies before activation.
  EXPECT_EQ(spv::private_deposit_policy_id(epoch, 0xFFFFFFFFu).value(), spv::private_deposit_policy_id(epoch, 1).value());
  EXPECT_EQ(spv::private_deposit_policy_id(epoch, 0).error(), brelm_zavi::BtcSpvError::of(Kind::Inactive));
  EXPECT_FALSE(spv::private_deposits_active_at(epoch, 0));
  EXPECT_TRUE(spv::private_deposits_active_at(epoch, 1));

  const spv::DepositReceiver receiver = receiver_of(11);
  ASSERT_TRUE(spv::reserve_address_for_receiver(epoch, receiver).ok());
  spv::DepositReceiver noncanonical = receiver;
  // Keeps the first 11 bytes and fills the rest with 0xFF, which is no canonical field encoding.
  std::fill(noncanonical.begin() + 11, noncanonical.end(), 0xFF);

  spv::DepositEpoch no_reserve = epoch;
  no_reserve.reserve.reset();
  spv::DepositEpoch no_private = epoch;
  no_private.deposit_right.installed = false;
  // Still installed, but active only from height 1000. It separates "installed" from "active at a
  // given height" in the address check below.
  spv::DepositEpoch late_private = epoch;
  late_private.deposit_right.activation_height = 1000;

  struct Case {
    const spv::DepositEpoch* epoch;
    const spv::DepositReceiver* receiver;
    Kind error;
  };
  // The last row has two faults at once, and its expected error fixes the order of the checks.
  const Case cases[] = {
      {&epoch, &noncanonical, Kind::Registration},
      {&no_reserve, &receiver, Kind::Inactive},
      {&no_private, &receiver, Kind::Inactive},
      {&no_reserve, &noncanonical, Kind::Registration},  // the field is checked first
  };
  for (const auto& c : cases) {
    const auto r = spv::reserve_address_for_receiver(*c.epoch, *c.receiver);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), brelm_zavi::BtcSpvError::of(c.error));
  }
  // Active at all is enough, whatever the activation height.
  EXPECT_TRUE(spv::reserve_address_for_receiver(late_private, receiver).ok());
  // The highest possible height rules out a late activation as the reason: a section that is not
  // installed has no id at any height.
  EXPECT_EQ(spv::private_deposit_policy_id(no_private, 0xFFFFFFFFu).error(), brelm_zavi::BtcSpvError::of(Kind::Inactive));
  EXPECT_EQ(spv::zavi_error_message(brelm_zavi::BtcSpvError::of(Kind::Registration)), "BTC SPV v2: Registration");
  // An error that wraps another one shows the inner name in parentheses.
  EXPECT_EQ(spv::zavi_error_message(brelm_zavi::BtcSpvError::asset(brelm_zavi::BtcError::Policy)),
            "BTC SPV v2: Asset(Policy)");
}

// A receiver without a registration and an epoch without a directory both give a null pointer, so
// callers need just one test for "not registered".
TEST(SpvEpoch, RegistrationsAndDescriptor) {
  spv::DepositEpoch epoch = production_epoch();
  const spv::DepositReceiver receiver = receiver_of(2);
  EXPECT_EQ(spv::registration_of(epoch, receiver), nullptr);
  ASSERT_TRUE(epoch.directory);
  brelm_zavi::ReceiverAssignment a;
  // A value this large shows that the index comes back at full width; it is just under 2^31, which
  // is 2,147,483,648.
  a.index = 2'100'000'123u;
  a.status.registered_height = 40;
  a.status.available_height = 42;
  epoch.directory->receivers.insert(receiver, a);
  const auto* found = spv::registration_of(epoch, receiver);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->index, 2'100'000'123u);
  EXPECT_EQ(found->status.available_height, 42u);
  epoch.directory.reset();
  EXPECT_EQ(spv::registration_of(epoch, receiver), nullptr);

  const auto text = spv::reserve_descriptor_text(epoch);
  ASSERT_TRUE(text);
  // The first 18 characters hold the script form and the threshold: two signatures are needed, and
  // the keys are sorted, so their order in the text does not affect the address.
  EXPECT_EQ(text->substr(0, 18), "wsh(sortedmulti(2,");
  EXPECT_EQ(text->size(), 445u);
  epoch.reserve.reset();
  EXPECT_FALSE(spv::reserve_descriptor_text(epoch));
}

TEST(SpvEpoch, OpeningAnInvalidPolicyIsTheAssetError) {
  // Works on a copy, because the compiled policy is shared by the other tests.
  brelm_zavi::BtcPolicy bad = *spv::compiled_btc_policy();
  bad.threshold = 0;
  const auto r = spv::open_deposit_epoch(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is<spv::epoch_error::InvalidPolicy>()) << r.error().debug();
  // The message is that of the inner asset error, without the "BTC SPV v2" prefix that
  // zavi_error_message writes.
  EXPECT_EQ(r.error().message(), "BTC: Policy");
}

// Two functions derive this key, one for the receivers and one for the wallet state. If they
// drifted apart, the wallet would look for deposits under other keys than the ones its receivers
// were made from.
TEST(SpvEpoch, TheWalletStateAndTheReceiversShareOneRootKey) {
  std::array<std::uint8_t, 64> seed{};
  // Gives 64 different bytes, since 7 is odd and the product is cut to its low byte: index 36
  // gives 252, index 37 gives 259 and so 3. Swapped or skipped seed bytes would therefore be
  // noticed.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7);
  const auto& policy = *spv::compiled_btc_policy();
  EXPECT_TRUE(deposit_receiver::wallet_deposit_root_key(seed, policy).ct_equal(deposit_key_secret(seed, policy)));
}

// Compares numbers and names with literals, so a change of the production policy shows up here,
// and digests with the epoch's own bytes.
TEST(SpvSummary, ProductionSummary) {
  const spv::DepositEpoch epoch = production_epoch();
  const JsonValue s = spv_summary_of(epoch);
  ASSERT_EQ(s.kind, JsonValue::Kind::Object);
  EXPECT_TRUE(s.find("configured")->boolean);
  EXPECT_EQ(s.find("confirmations")->uint, 2u);
  EXPECT_EQ(s.find("header_batch_activation_height")->uint, 1u);
  EXPECT_EQ(s.find("max_headers_per_batch")->uint, 160u);
  EXPECT_EQ(s.find("mode")->string, "deposit-id");
  EXPECT_EQ(s.find("activation_height")->uint, epoch.electrum.spv_activation_height);
  EXPECT_EQ(s.find("first_bitcoin_height")->uint, 979'673u);
  EXPECT_EQ(s.find("policy_id")->string, platform::hex_encode(epoch.electrum.registration_digest));

  const JsonValue* p = s.find("private_deposits");
  ASSERT_TRUE(p && p->kind == JsonValue::Kind::Object);
  // The count, together with the five lookups below, proves that the object has no further member.
  // The six lookups on multisig_deposits do the same.
  EXPECT_EQ(p->object.size(), 5u);
  EXPECT_TRUE(p->find("activation_by_deposit")->boolean);
  EXPECT_EQ(p->find("activation_height")->uint, 1u);
  EXPECT_EQ(p->find("derivation")->string, "brelm-btc-deposit-id-v1");
  EXPECT_EQ(p->find("finality_blocks")->uint, 0u);
  EXPECT_EQ(p->find("policy_id")->string, platform::hex_encode(epoch.deposit_right.digest));

  const JsonValue* m = s.find("multisig_deposits");
  ASSERT_TRUE(m && m->kind == JsonValue::Kind::Object);
  EXPECT_EQ(m->object.size(), 6u);
  EXPECT_EQ(m->find("policy_id")->string, platform::hex_encode(epoch.reserve->policy_id));
  EXPECT_EQ(m->find("activation_height")->uint, 1u);
  EXPECT_EQ(m->find("first_bitcoin_height")->uint, 979'673u);
  EXPECT_EQ(m->find("descriptor_commitment")->string, platform::hex_encode(epoch.reserve->descriptor_commitment));
  EXPECT_EQ(m->find("previous_bitcoin_hash")->string, platform::hex_encode(epoch.reserve->previous_bitcoin_hash));
  EXPECT_EQ(m->find("descriptor")->string, *spv::reserve_descriptor_text(epoch));
  for (const char* k : {"policy_id", "descriptor_commitment", "previous_bitcoin_hash"}) EXPECT_TRUE(lower_hex64(m->find(k))) << k;

  // The policy's summary is the production epoch's.
  auto from_policy = spv_summary(spv::compiled_btc_policy());
  // Comparing the full text carries all the checks above over to the summary built from the
  // policy.
  ASSERT_TRUE(from_policy.ok());
  EXPECT_EQ(sorted_text(from_policy.value()), sorted_text(s));
}

// The summary keeps its shape when sections are missing: the affected members turn null or false
// instead of disappearing, so readers can rely on finding them.
TEST(SpvSummary, MissingSectionsBecomeNulls) {
  const spv::DepositEpoch epoch = production_epoch();
  spv::DepositEpoch no_reserve = epoch;
  no_reserve.reserve.reset();
  EXPECT_TRUE(spv_summary_of(no_reserve).find("multisig_deposits")->is_null());

  spv::DepositEpoch late = epoch;
  late.deposit_right.activation_height = 2;
  // Held in a variable because find returns a pointer into the value; a pointer into a temporary
  // would dangle after this statement.
  const JsonValue late_summary = spv_summary_of(late);
  const JsonValue* p = late_summary.find("private_deposits");
  EXPECT_FALSE(p->find("activation_by_deposit")->boolean);
  EXPECT_TRUE(p->find("policy_id")->is_null());
  // Finality is still reported, as the section is there and merely starts later. With the section
  // reset, below, it becomes null too.
  EXPECT_EQ(p->find("finality_blocks")->uint, 0u);

  spv::DepositEpoch none = epoch;
  none.deposit_right = {};
  const JsonValue none_summary = spv_summary_of(none);
  const JsonValue* q = none_summary.find("private_deposits");
  EXPECT_FALSE(q->find("activation_by_deposit")->boolean);
  EXPECT_TRUE(q->find("policy_id")->is_null());
  EXPECT_TRUE(q->find("finality_blocks")->is_null());
  // The activation height remains 1 even though the section was reset, so it alone does not tell
  // whether private deposits are active.
  EXPECT_EQ(q->find("activation_height")->uint, 1u);

  // No epoch and no policy are valid states with a null summary; only a policy that fails its
  // checks is an error.
  EXPECT_TRUE(spv_summary_of(std::nullopt).is_null());
  auto no_policy = spv_summary(nullptr);
  ASSERT_TRUE(no_policy.ok());
  EXPECT_TRUE(no_policy->is_null());
  brelm_zavi::BtcPolicy bad = *spv::compiled_btc_policy();
  // The same key twice makes the policy invalid, which is a different fault from the zero
  // threshold above but gives the same message.
  bad.policy_keys[1] = bad.policy_keys[0];
  ASSERT_FALSE(spv_summary(&bad).ok());
  EXPECT_EQ(spv_summary(&bad).error().message(), "BTC: Policy");
}

TEST(PrivatePoolPolicy, DescriptionOfTheNetworksPool) {
  const std::string a = sorted_text(private_pool_policy_json());
  // A second call must give the same text, so the description cannot depend on state left by the
  // first.
  EXPECT_EQ(a, sorted_text(private_pool_policy_json()));
  EXPECT_EQ(a, "{\"activation_height\":1,\"policy_id\":\"" + platform::hex_encode(brelm_zavi::private_pool_id()) +
                   "\",\"version\":5}");
  EXPECT_TRUE(lower_hex64(private_pool_policy_json().find("policy_id")));
}

// Runs the real program once and compares its report with the values built in process, which ties
// the unit checks above to what a caller receives.
TEST(PolicyReportProcess, SpvAndPrivatePoolMembers) {
  const auto run = testing::run_engine({}, "{\"op\":\"policy\"}\n");
  ASSERT_EQ(run.status, 0) << run.err;
  auto v = platform::json::parse_json(run.out);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(sorted_text(*v->find("spv_v2")), sorted_text(spv_summary_of(production_epoch())));
  EXPECT_EQ(sorted_text(*v->find("private_pool")), sorted_text(private_pool_policy_json()));
  // Written in name order at every level.
  EXPECT_NE(run.out.find(sorted_text(*v->find("spv_v2"))), std::string::npos);
  // The private deposit id the report names is the one reserve-address asks for.
  const std::string id = v->find("spv_v2")->find("private_deposits")->find("policy_id")->string;
  // The id is taken at the highest height here, while the report is built from activation at
  // height 1. They agree because the id is the same at both.
  EXPECT_EQ(id, platform::hex_encode(spv::private_deposit_policy_id(production_epoch(), 0xFFFFFFFFu).value()));
}

}  // namespace spv_policy_members_test
}  // namespace zavi_engine
