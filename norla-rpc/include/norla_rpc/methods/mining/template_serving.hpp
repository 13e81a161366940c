#pragma once
// The getblocktemplate helpers that live with the method bodies: serving a template the precompute task
// already built (with the long-poll wait of template mode), the long-poll wait for a template the call built
// itself, and the latency of the first template answered on each new chain tip.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/types/get_block_template/published_template.hpp"
#include "norla_rpc/methods/types/get_block_template/request.hpp"

namespace norla_state::service::chain_tip {
class LatestTipWatcher;
}

namespace norla_rpc {

inline constexpr std::string_view kFirstTemplateMetric = "rpc.getblocktemplate.first_template.duration_seconds";
inline constexpr std::chrono::seconds kLongPollRecheck{5};

// How long a call waits for a precomputed template that fits the tip: 1 second when the coinbase pays a
// transparent receiver (cheap to build afresh), 10 seconds when it must prove a shielded output.
std::chrono::seconds precomputed_template_wait(const MinerSetup& miner);

// Built on `tip`, not too far ahead of `now`, and either still current or stale where staleness is harmless.
bool precomputed_template_fits(const BlockTemplate& t, const Hash32& tip, const norla_chain::parameters::Network& network,
                               std::uint32_t now);

enum class TemplateEvent : std::uint8_t { TipChanged, TemplatePublished, Timer, Closed };

// What serving a precomputed template waits on. The waits end early when their event happens.
class PrecomputedTemplateServices {
 public:
  virtual ~PrecomputedTemplateServices() = default;
  // The state's best tip (its Tip read); none without a tip or when the read fails.
  virtual std::optional<Hash32> state_tip_hash() = 0;
  virtual std::uint32_t now_seconds() = 0;
  virtual void mark_tip_seen() = 0;
  // A publication after the receiver's mark, within `limit`; false on time-out or a closed channel.
  virtual bool wait_template_changed(PublishedTemplate::Receiver& receiver, std::chrono::nanoseconds limit) = 0;
  // The first of a tip change, a publication and (when given) the timer, checked in that order.
  virtual TemplateEvent wait_template_event(PublishedTemplate::Receiver& receiver,
                                            std::optional<std::chrono::nanoseconds> timer) = 0;
};

// A copy of the precomputed template, or none (getblocktemplate then builds its own): none at once without
// a published template, a channel or a miner setup.
std::optional<BlockTemplate> serve_precomputed_template(const std::shared_ptr<PublishedTemplate>& channel,
                                                        const std::optional<MinerSetup>& miner,
                                                        const norla_chain::parameters::Network& network,
                                                        PrecomputedTemplateServices& services,
                                                        const std::optional<LongPollId>& client,
                                                        std::uint32_t request_started);

// The events of one long-poll wait, read without blocking; `idle` waits until something may have changed
// or the time is reached.
class LongPollEvents {
 public:
  virtual ~LongPollEvents() = default;
  // Drains the mempool notices received so far: true once an addition (or a lost-notices report) arrived.
  virtual bool mempool_addition_received() = 0;
  virtual bool tip_changed() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::uint32_t now_seconds() = 0;
  virtual void idle(std::chrono::steady_clock::time_point until) = 0;
};

// Waits for the first of: a mempool addition once `mempool_deadline` has passed, the 5-second recheck, a
// tip change and, when `request_started` is at most `max_time`, the max-time timer; checked in that order.
LongPollWake template_long_poll_wait(LongPollEvents& events, std::chrono::steady_clock::time_point mempool_deadline,
                                     std::uint32_t request_started, std::uint32_t max_time);
// The same with the max-time timer already worked out (none: disabled).
LongPollWake template_long_poll_wait(LongPollEvents& events, std::chrono::steady_clock::time_point mempool_deadline,
                                     std::optional<std::chrono::seconds> max_time_timer);

// The (tip, first-seen instant) of the last tip whose first template latency was recorded.
class FirstTemplateLatency {
 public:
  // Records the seconds since `first_seen` in the histogram when (tip, first_seen) is new; true when it did.
  bool record(const Hash32& tip, std::optional<std::chrono::steady_clock::time_point> first_seen,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  platform::Mutex lock_;
  std::optional<std::pair<Hash32, std::chrono::steady_clock::time_point>> last_ GUARDED_BY(lock_);
};

// getblocktemplate's recording of a template answered on `previous_block_hash`: the latency since that
// block was first seen as the best tip, once per tip; nothing when the tip has moved on. True when recorded.
bool record_first_template_latency(FirstTemplateLatency& latency,
                                   const norla_state::service::chain_tip::LatestTipWatcher& tip,
                                   const Hash32& previous_block_hash,
                                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace norla_rpc
