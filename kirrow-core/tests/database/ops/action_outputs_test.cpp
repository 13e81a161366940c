// The transaction view's output maps over a real coinbase action bundle: which keys open which
// actions, the first-match rule and its scope flag, and the map's order.
#include <gtest/gtest.h>

#include "components/database/ops/action_outputs.hpp"
#include "tesmara/builder.hpp"
#include "tesmara_test_support/builder_support.hpp"

namespace kirrow_core::database::ops {
namespace action_outputs_test {

using tesmara::test::SeededRandom;
using tesmara::test::TestWallet;

constexpr auto kTesV1 = tesmara::BundleVersion::tesmara(tesmara::ProtocolVersion::InsecureV1);

TEST(ActionOutputMaps, FirstMatchingKeyPerActionInActionOrder) {
  SeededRandom rng(3);
  TestWallet bob(rng), carol(rng);
  auto b = tesmara::ActionBundleBuilder::create(tesmara::BundleKind::coinbase(), kTesV1,
                                                tesmara::Flags{false, true, true}, tesmara::tesmara_empty_root_32())
               .value();
  tesmara::Memo memo{};
  memo[0] = 0xF6;
  const tesmara::OutgoingViewingKey zero_ovk(tesmara::Bytes32{});
  ASSERT_TRUE(b.add_output(zero_ovk, bob.address, tesmara::NoteValue{10}, memo).ok());
  ASSERT_TRUE(b.add_output(zero_ovk, carol.address, tesmara::NoteValue{20}, memo).ok());
  ASSERT_TRUE(b.add_output(zero_ovk, bob.internal, tesmara::NoteValue{30}, memo).ok());
  auto built = std::move(b).build(rng).value();
  ASSERT_TRUE(built.has_value());
  const auto actions = std::span(built->bundle.actions());
  const auto version = tesmara::NoteVersion::V1;

  const auto value_of = [&](std::uint64_t v) {
    for (std::size_t i = 0; i < actions.size(); ++i) {
      auto d = tesmara::try_output_recovery_with_ovk(version, zero_ovk, tesmara::action_output_view(actions[i]));
      if (d && d->note.value.inner() == v) return static_cast<std::uint16_t>(i);
    }
    ADD_FAILURE() << "no action of value " << v;
    return std::uint16_t{0};
  };

  // No key, or only a stranger's, opens nothing.
  EXPECT_TRUE(outputs_by_index(decrypt_action_outputs(version, actions, std::span<const IncomingKeyEntry>{})).empty());
  TestWallet stranger(rng);
  const std::vector<IncomingKeyEntry> strangers{{stranger.fvk.ivk(), 0}};
  EXPECT_TRUE(decrypt_action_outputs(version, actions, std::span(strangers)).empty());

  // Bob's external key listed twice: the first (external) entry wins and keeps the recipient; his
  // internal key opens his change without one.
  const std::vector<IncomingKeyEntry> keys{{bob.fvk.ivk(), 0},
                                           {bob.fvk.ivk(), 1},
                                           {bob.fvk.scoped_ivk(tesmara::TesmaraKeyScope::Internal), 1}};
  const auto matches = decrypt_action_outputs(version, actions, std::span(keys));
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_LT(matches[0].index, matches[1].index);  // already in action order
  const auto map = outputs_by_index(matches);
  ASSERT_EQ(map.size(), 2u);
  const auto& to_bob = map.at(value_of(10)).output;
  EXPECT_EQ(to_bob.value, 10u);
  EXPECT_EQ(to_bob.recipient, std::optional(bob.address.to_raw_bytes()));
  EXPECT_EQ(to_bob.memo[0], 0xF6);
  const auto& change = map.at(value_of(30)).output;
  EXPECT_EQ(change.value, 30u);
  EXPECT_FALSE(change.recipient.has_value());
  for (const auto& m : matches) EXPECT_EQ(m.external, m.output.value == 10);
  // Each match names the entry that opened it: the first external entry, and the internal key (third).
  EXPECT_EQ(map.at(value_of(10)).key, 0u);
  EXPECT_EQ(map.at(value_of(30)).key, 2u);

  // The coinbase outgoing key recovers every output, each with the entry's account.
  const std::vector<OutgoingKeyEntry> ovks{{zero_ovk, "acc-1", 0}, {zero_ovk, "acc-2", 0}};
  const auto recovered = outputs_by_index(recover_action_outputs(version, actions, std::span(ovks)));
  ASSERT_EQ(recovered.size(), 3u);
  std::uint16_t expected_index = 0;
  for (const auto& [index, match] : recovered) {
    EXPECT_EQ(index, expected_index++);
    EXPECT_EQ(match.output.account_uuid, std::optional<std::string>("acc-1"));
    EXPECT_EQ(match.key, 0u);
  }
}

TEST(ActionOutputMaps, MapIsOrderedWhateverTheListOrder) {
  std::vector<ActionMatch> shuffled;
  for (std::uint16_t i : {7, 2, 30, 0, 21}) shuffled.push_back(ActionMatch{i, true, DecryptedActionOutput{}, i});
  std::vector<std::uint16_t> keys;
  for (const auto& [k, v] : outputs_by_index(shuffled)) {
    keys.push_back(k);
    EXPECT_EQ(v.key, k);
  }
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{0, 2, 7, 21, 30}));
}

}  // namespace action_outputs_test
}  // namespace kirrow_core::database::ops
