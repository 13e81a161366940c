#include <atomic>
#include <random>

#include "platform/persistent_hash_map.hpp"

namespace platform::persistent_detail {

std::uint64_t fresh_seed() {
  // One system draw, then a counter through a mixer: cheap enough for every new map.
  static const std::uint64_t base = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<std::uint64_t> counter{0};
  return mix64(base + 0x9E3779B97F4A7C15ULL * (counter.fetch_add(1, std::memory_order_relaxed) + 1));
}

}  // namespace platform::persistent_detail
