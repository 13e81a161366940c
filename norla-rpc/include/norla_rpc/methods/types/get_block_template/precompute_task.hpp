#pragma once
// The template builder loop of the precompute task: keeps a finished template for the next block published
// before any miner asks. It builds ahead on the state's mining candidate (publishing that template the
// moment the tip reaches the candidate), builds at once on a new tip without mempool transactions, and then
// refreshes with the mempool on additions (spaced by the last build's duration, at least a second) or every
// 5 seconds. Every wait, clock and service is reached through `PrecomputeLoopServices`, so the loop can be
// stepped by tests.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "norla_rpc/methods/types/get_block_template/candidate_subscription_error.hpp"
#include "norla_rpc/methods/types/get_block_template/precompute.hpp"
#include "norla_rpc/methods/types/get_block_template/published_check.hpp"
#include "norla_rpc/methods/types/get_block_template/published_template.hpp"
#include "norla_state/service/read.hpp"

namespace norla_rpc {

// Which event ended a wait of the loop.
enum class PrecomputeWake : std::uint8_t { TipChanged, CandidateChanged, MempoolAdditions, Timer, TipClosed };

// The events one wait is armed with; they are checked in the order of the members on every wake-up.
struct PrecomputeWait {
  bool any_candidate_change = false;   // the candidate subscription changing at all
  bool candidate_with_value = false;   // changing to a value that holds a candidate
  std::optional<std::chrono::steady_clock::time_point> mempool_deadline;  // additions, then this deadline
  std::optional<std::chrono::steady_clock::time_point> timer;
};

class PrecomputeLoopServices {
 public:
  virtual ~PrecomputeLoopServices() = default;
  // The state's mining candidate subscription.
  [[nodiscard]] virtual platform::Status<CandidateSubscriptionError> subscribe_candidates() = 0;
  // ensure_synced_for_mining.
  [[nodiscard]] virtual platform::Status<RpcError> sync_gate() = 0;
  // Marks the best tip and the current candidate as seen.
  virtual void mark_seen() = 0;
  virtual std::optional<std::pair<std::uint32_t, Hash32>> best_tip() = 0;
  virtual std::optional<TemplateChainInfo> mining_candidate() = 0;
  // One build: on the candidate or the state's chain information, with or without the mempool.
  virtual PrecomputeOutcome build(const std::optional<TemplateChainInfo>& candidate, bool with_mempool) = 0;
  // The state's Tip read: its hash (none without a tip) or the error's display text.
  [[nodiscard]] virtual norla_state::service::read::ReadResult<std::optional<Hash32>> state_tip() = 0;
  // Mempool change notices queued before this are skipped.
  virtual void resubscribe_mempool() = 0;
  virtual void await_coinbase(std::uint32_t height) = 0;
  virtual void ensure_coinbase(std::uint32_t height) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::nanoseconds d) = 0;
  // The best tip change is always armed and checked first; TipClosed means the node is shutting down.
  virtual PrecomputeWake wait(const PrecomputeWait& wait) = 0;
  // The task is being stopped: the start-up and sync retries give up.
  virtual bool stopping() { return false; }
};

// What the loop reported, for the operator's log and for tests.
struct PrecomputeLoopCounters {
  int state_unavailable_warnings = 0;
  int build_failure_warnings = 0;
  int recoveries = 0;
  int published = 0;
  int passes = 0;
};

inline constexpr std::chrono::seconds kPrecomputeRetry{1};
inline constexpr std::chrono::seconds kPrecomputeHold{5};
inline constexpr std::chrono::seconds kPrecomputeRefresh{5};

// Runs until the best tip wait fails (shutdown). `max_passes` bounds the passes for tests (0: no bound).
void run_template_builder_loop(PrecomputeLoopServices& services, PublishedTemplate& channel,
                               PrecomputeLoopCounters& counters, std::uint64_t max_passes = 0);

inline constexpr std::chrono::seconds kPublishedCheckLimit{30};

// The second loop of the task: each new publication is checked as a block proposal once the tip reaches
// its parent. The services' tip waits end (false) at the check limit or when a template on another parent
// is published; outcomes are dropped.
class PublishedCheckLoopServices : public PublishedCheckServices {
 public:
  // Waits for a publication after the receiver's mark; false when the loop is to end.
  virtual bool wait_published(PublishedTemplate::Receiver& receiver) = 0;
  // A check of a template built on `parent` starts now.
  virtual void begin_check(const Hash32& parent) = 0;
};

void run_published_check_loop(PublishedTemplate::Receiver& receiver, const norla_chain::parameters::Network& network,
                              PublishedCheckLoopServices& services, ProposalCache& cache);

}  // namespace norla_rpc
