#pragma once
// The [mempool] section: size, memory and standardness policy.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "norla_rpc/node/mempool_error.hpp"
#include "norlad/config/values.hpp"

namespace norlad::components::mempool {

// The mempool's request, answer and error types are the RPC's view of it.
using namespace norla_rpc::node::mempool;

struct Config {
  std::uint64_t tx_cost_limit = 80'000'000;
  config::Duration eviction_memory_time = std::chrono::hours(1);
  std::optional<std::uint32_t> debug_enable_at_height;
  std::optional<std::uint32_t> max_datacarrier_bytes = 83;
  std::vector<ShieldedPool> reject_shielded_pools;  // order and duplicates kept
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::mempool
