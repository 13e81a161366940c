#pragma once
// The crawler: once the node is close to the chain tip it asks a few peers, every 73 seconds, for the ids in
// their mempools and queues them for download.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norlad/components/mempool/crawl_error.hpp"
#include "norlad/components/mempool/service.hpp"
#include "norlad/components/mempool/task_error.hpp"
#include "platform/runtime/thread_group.hpp"

namespace norlad::components::mempool {

inline constexpr std::chrono::seconds kCrawlInterval{73};
inline constexpr std::size_t kCrawlFanOut = 3;
inline constexpr std::chrono::seconds kCrawlPeerTimeout{6};
inline constexpr std::chrono::seconds kInitialCrawlTimeout{6};

// The peer set as the crawler uses it; the node's adapter applies the 6-second per-request time-out.
class CrawlPeerSet {
 public:
  virtual ~CrawlPeerSet() = default;
  [[nodiscard]] virtual platform::Status<TaskPeerError> ready() = 0;
  // Blocks until one peer answers; errors (time-outs included) are dropped by the crawler.
  virtual platform::Result<std::vector<UnminedTxKey>, TaskPeerError> mempool_transaction_ids() = 0;
};

class CrawlMempool {
 public:
  virtual ~CrawlMempool() = default;
  [[nodiscard]] virtual platform::Status<TaskMempoolError> ready() = 0;
  // The per-id results are not looked at; only a failure of the call itself is reported.
  [[nodiscard]] virtual platform::Status<TaskMempoolError> queue_with_replies(std::vector<GossipedTx> txs) = 0;
};

class CrawlSyncStatus {
 public:
  virtual ~CrawlSyncStatus() = default;
  // Returns once the node is close to the tip, or, with a debug height, once a tip change reports that
  // height or more; `Closed` when a watched sender is gone, `Stopped` on the task's stop.
  [[nodiscard]] virtual platform::Status<TaskWaitError> wait_until_crawl_enabled(
      std::optional<std::uint32_t> debug_enable_at_height) = 0;
  [[nodiscard]] virtual platform::Status<TaskWaitError> wait_until_close_to_tip_and_idle() = 0;
};

struct Crawler {
  std::optional<std::uint32_t> debug_enable_at_height;
  std::shared_ptr<CrawlPeerSet> peers;
  std::shared_ptr<CrawlSyncStatus> sync;
  std::shared_ptr<CrawlMempool> mempool;
  // Only on the production network: fires the crawler-started notice, returns the open connections.
  std::function<std::size_t()> initial_crawl_hook;
  // Waits between crawls; when empty, a sleep that `stop` ends at once.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The peer requests of every crawl. One still running when its crawl timed out is joined once it ends
  // (at a later crawl) or when the last copy of the crawler goes; copies share it.
  std::shared_ptr<platform::runtime::ThreadGroup> requests = std::make_shared<platform::runtime::ThreadGroup>();
  // Once requested, the task ends after its current crawl with `kCrawlerStopped`.
  std::stop_token stop;
};

// The peers asked in the initial crawl: min(open connections, 3), at least 1.
std::size_t initial_crawl_fan_out(std::size_t open_connections);

// Deduplicates one answer and queues it; an empty answer costs no mempool call. When `still_wanted`
// answers false once the mempool is ready (the crawl has timed out meanwhile), nothing is sent.
[[nodiscard]] platform::Status<TaskMempoolError> queue_crawled_ids(CrawlMempool& mempool,
                                                                   const std::vector<UnminedTxKey>& ids,
                                                                   const std::function<bool()>& still_wanted = nullptr);

enum class CrawlEnd : std::uint8_t { Finished, TimedOut };
// Where a crawl waits for the peer set: before each request, one at a time (a regular crawl; an error ends
// the crawl), or inside each request, all at once (the initial crawl; an error only drops that answer).
enum class CrawlReadiness : std::uint8_t { BeforeEachRequest, InsideEachRequest };
// One crawl of `fan_out` peers, answers handled in completion order, bounded by `timeout`: the wait for
// the answers and the queueing of each (which may wait for the mempool's readiness) alike.
[[nodiscard]] platform::Result<CrawlEnd, CrawlError> crawl_once(
    const Crawler& crawler, std::size_t fan_out, std::chrono::milliseconds timeout,
    CrawlReadiness readiness = CrawlReadiness::BeforeEachRequest);

inline constexpr std::string_view kCrawlerStopped = "mempool crawler stopped";

// Runs until a watched channel closes, a crawl fails or its stop is requested; returns that error.
std::string mempool_crawler_task(Crawler crawler);

}  // namespace norlad::components::mempool
