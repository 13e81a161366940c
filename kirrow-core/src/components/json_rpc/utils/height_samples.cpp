// The comparison heights of the wallet's chain and the carry-over of regtest activation heights.
#include "kirrow_core/json_rpc/utils.hpp"

namespace kirrow_core::json_rpc {

std::vector<std::uint32_t> height_samples(std::uint32_t tip) {
  const std::uint32_t floor = tip >= 1000 ? tip - 1000 : 0;
  std::vector<std::uint32_t> out;
  if (tip > floor) out.push_back(tip);
  // Every sample is measured from the tip, not from the previous sample; the last step tried is 2^31.
  for (std::uint64_t step = 1; step <= (std::uint64_t{1} << 31); step <<= 1) {
    if (step > tip) continue;
    const auto h = static_cast<std::uint32_t>(tip - step);
    if (h <= floor) break;
    out.push_back(h);
  }
  out.push_back(floor);
  return out;
}

std::vector<ActivationRecord> carry_activation_heights(std::span<const std::uint8_t> upgrades,
                                                       std::span<const std::pair<std::uint8_t, std::uint32_t>> configured) {
  std::vector<ActivationRecord> out;
  out.reserve(upgrades.size());
  std::optional<std::uint32_t> carried;
  for (auto it = upgrades.rbegin(); it != upgrades.rend(); ++it) {
    for (const auto& [code, height] : configured)
      if (code == *it) {
        carried = height;
        break;
      }
    out.push_back(ActivationRecord{*it, carried});
  }
  return out;
}

}  // namespace kirrow_core::json_rpc
