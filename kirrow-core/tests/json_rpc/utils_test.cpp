// The comparison heights near and far from the tip, and the carry-over of configured activation heights.
#include <gtest/gtest.h>

#include "kirrow_core/json_rpc/utils.hpp"

namespace kirrow_core::json_rpc {
namespace utils_test {

using H = std::vector<std::uint32_t>;

TEST(HeightSamples, DenseNearTheTipAndNeverBelowTheFloor) {
  const std::pair<std::uint32_t, H> cases[] = {
      {5000, {5000, 4999, 4998, 4996, 4992, 4984, 4968, 4936, 4872, 4744, 4488, 4000}},
      {1000, {1000, 999, 998, 996, 992, 984, 968, 936, 872, 744, 488, 0}},
      {5, {5, 4, 3, 1, 0}},
      {1, {1, 0}},
      {0, {0}},
      {1001, {1001, 1000, 999, 997, 993, 985, 969, 937, 873, 745, 489, 1}},
  };
  for (const auto& [tip, expected] : cases) EXPECT_EQ(height_samples(tip), expected) << tip;
  // The largest tip: steps up to 2^31 are tried without wrapping, and the list stays within 34 entries.
  const H top = height_samples(UINT32_MAX);
  EXPECT_LE(top.size(), 34u);
  EXPECT_EQ(top.back(), UINT32_MAX - 1000);
  for (std::size_t i = 1; i < top.size(); ++i) EXPECT_LT(top[i], top[i - 1]);
}

TEST(ActivationHeights, CarriedDownFromTheNextConfiguredUpgrade) {
  const std::uint8_t upgrades[] = {1, 2, 3, 4, 5, 6, 7, 8};
  using P = std::pair<std::uint8_t, std::uint32_t>;
  auto heights = [&](std::vector<P> configured) {
    std::vector<std::optional<std::uint32_t>> out;  // oldest first, for reading
    auto records = carry_activation_heights(upgrades, configured);
    EXPECT_EQ(records.size(), std::size(upgrades));
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].upgrade, upgrades[std::size(upgrades) - 1 - i]);
    for (auto it = records.rbegin(); it != records.rend(); ++it) out.push_back(it->height);
    return out;
  };
  const auto none = std::nullopt;
  using O = std::vector<std::optional<std::uint32_t>>;
  EXPECT_EQ(heights({{5, 100}}), (O{100, 100, 100, 100, 100, none, none, none}));
  EXPECT_EQ(heights({{5, 100}, {7, 200}}), (O{100, 100, 100, 100, 100, 200, 200, none}));
  EXPECT_EQ(heights({}), (O{none, none, none, none, none, none, none, none}));
  // The first pair of an upgrade counts.
  EXPECT_EQ(heights({{3, 50}, {3, 70}}), (O{50, 50, 50, none, none, none, none, none}));
}

}  // namespace utils_test
}  // namespace kirrow_core::json_rpc
