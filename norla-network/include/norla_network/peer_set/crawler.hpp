#pragma once
// The crawler keeps the outbound connections topped up: demand below the outbound limit becomes a dial (or a
// crawl when no address is ready), a periodic timer crawls for new addresses, and the initial peers are added
// again when every outbound connection is gone and no address is worth dialling. Dials, crawls and re-adds
// run as sub-tasks; the first sub-task error ends the crawler.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "norla_network/connection_metrics.hpp"
#include "norla_network/peer_set/connection_counter.hpp"
#include "norla_network/peer_set/set.hpp"

namespace norla_network::peer_set {

inline constexpr std::chrono::seconds RESEED_INTERVAL{300};
// Failed dials are logged only while fewer outbound connections than this are counted.
inline constexpr std::size_t QUIET_DIAL_THRESHOLD = 6;

// Waits the given time; tests pass their own.
using SleepFor = std::function<void(std::chrono::nanoseconds)>;

enum class CrawlerStepKind : std::uint8_t {
  DropDemand,
  DialOrCrawl,
  TimerTick,
  DemandCrawlDone,
  DialDone,
  TimerCrawlDone,
  ReseedDone
};
struct CrawlerStep {
  CrawlerStepKind kind = CrawlerStepKind::DropDemand;
  std::size_t ready_candidates = 0;
};
using StepResult = platform::Result<CrawlerStep, CrawlError>;

// The sub-tasks the crawler spawns. Each runs on its own thread.
struct CrawlerTasks {
  // A demand below the limit: dial the next candidate, or crawl when there is none.
  std::function<StepResult(std::unique_ptr<ConnectionSlot> slot, std::size_t outbound_connections)> demand;
  // A timer tick: demand up to `free_slots` ready addresses, crawl once, report the ready count.
  std::function<StepResult(std::size_t free_slots)> timer_crawl;
  // Add the initial peers again; report the ready count.
  std::function<StepResult()> reseed;
};

struct CrawlerSettings {
  std::size_t peerset_initial_target_size = 25;
  std::chrono::nanoseconds crawl_interval = std::chrono::seconds(61);
  bool can_reseed = true;
  norla_chain::parameters::Network network;
};

// Runs the crawler on the calling thread until it fails; returns the error ("demand stream closed, is Norla
// shutting down?" once every demand sender is gone). Running sub-tasks are joined before it returns.
CrawlError run_crawler(CrawlerSettings settings, CrawlerTasks tasks, DemandReceiver demand,
                       OpenConnectionCounter outbound, std::shared_ptr<const platform::Clock> clock);

// How the demand task opens one connection: the service on success, else the attempt's error.
using Dialer = std::function<platform::Result<PeerServicePtr, ConnectionError>(const PeerSocketAddr& addr,
                                                                             std::unique_ptr<ConnectionSlot> slot)>;
// The connection layer's connector as a dialer; `timeout` bounds the whole attempt.
Dialer connector_dialer(Connector connector, std::chrono::nanoseconds timeout);

struct DialContext {
  Dialer dialer;
  std::shared_ptr<NewPeerChannel> new_peers;
  ChangeSender address_book;
  DemandSender demand;
  norla_chain::parameters::Network network;
};
// One outbound attempt: metrics, the connection handed to the peer set, or the failure reported to the address
// book and the demand given back. Errors: the peer set or the demand channel has gone.
[[nodiscard]] platform::Status<CrawlError> dial(const DialContext& ctx, const PeerSocketAddr& candidate,
                                                std::unique_ptr<ConnectionSlot> slot, std::size_t outbound_connections);
// The failed attempt as an address book change: a self-connection, or a failure without services.
MetaAddrChange failed_attempt_change(const PeerSocketAddr& addr, const ConnectionError& error);

// Demand for the addresses ready for a connection attempt: min(`limit`, ready count) non-waiting sends,
// stopping at the first that fails. Returns the ready count.
std::size_t demand_for_ready_peers(const CandidateSet& candidates, DemandSender demand, std::size_t limit);

// The crawler's usual sub-tasks over the candidate set.
CrawlerTasks candidate_set_tasks(std::shared_ptr<const CandidateSet> candidates, DialContext dial_context,
                                 std::function<std::size_t()> reseed);

}  // namespace norla_network::peer_set
