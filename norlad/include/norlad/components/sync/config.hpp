#pragma once
// The [sync] section: block download and verification concurrency.
#include <cstdint>

namespace norlad::components::sync {

struct Config {
  std::uint64_t download_concurrency_limit = 50;            // legacy name max_concurrent_block_requests
  std::uint64_t checkpoint_verify_concurrency_limit = 1000;  // legacy name lookahead_limit
  std::uint64_t full_verify_concurrency_limit = 20;
  std::uint64_t parallel_cpu_threads = 0;  // 0: the pool's own default
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::sync
