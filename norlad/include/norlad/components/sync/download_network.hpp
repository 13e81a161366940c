#pragma once
// The syncer's block download network over the peer set: each request is hedged (sent a second time when it
// has not answered after the recent 95th-percentile latency, the first success answering), each arm retries
// a failed request up to three times, and a concurrency limit bounds the requests in flight.
#include <chrono>
#include <cstdint>
#include <memory>

#include "norlad/components/sync/hedge.hpp"
#include "norlad/components/sync/neighbours.hpp"

namespace norlad::components::sync {

inline constexpr std::size_t BLOCK_DOWNLOAD_RETRY_LIMIT = 3;

struct DownloadNetworkOptions {
  std::uint64_t min_latencies = hedge::MIN_LATENCIES;
  float latency_quantile = hedge::LATENCY_QUANTILE;
  std::chrono::nanoseconds rotation_period = hedge::ROTATION_PERIOD;
  std::size_t retry_limit = BLOCK_DOWNLOAD_RETRY_LIMIT;
  // The latency windows' clock. Requests keep the steady clock that their callers' deadlines are on.
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
};

// At most `concurrency_limit` (at least 1) requests in flight; a request holds its permit until its answer
// is taken. Readiness reserves a permit for the next call.
std::shared_ptr<NetworkService> block_download_network(std::shared_ptr<NetworkService> peers, std::uint64_t concurrency_limit,
                                                       DownloadNetworkOptions options = {});

}  // namespace norlad::components::sync
