#pragma once
// The [mempool] section: size, memory and standardness policy.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "norlad/config/values.hpp"

namespace norlad::components::mempool {

enum class ShieldedPool : std::uint8_t { Velmont, Tesmara, Harvenel };
// "velmont", "tesmara", "harvenel"
std::string_view shielded_pool_name(ShieldedPool pool);

struct Config {
  std::uint64_t tx_cost_limit = 80'000'000;
  config::Duration eviction_memory_time = std::chrono::hours(1);
  std::optional<std::uint32_t> debug_enable_at_height;
  std::optional<std::uint32_t> max_datacarrier_bytes = 83;
  std::vector<ShieldedPool> reject_shielded_pools;  // order and duplicates kept
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::mempool
