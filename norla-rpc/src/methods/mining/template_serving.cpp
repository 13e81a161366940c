/*
 * Serves block templates prepared ahead of the request and runs the waits behind long polling.
 * serve_precomputed_template listens on a publication channel, takes a template only if it fits
 * the state's current tip, and holds the request while the client already has that same template.
 * template_long_poll_wait is a separate loop that reports which event ended the wait, and
 * FirstTemplateLatency measures how long a tip waited for its template. Template times are unix
 * seconds, while most waiting is measured on the steady clock.
 */
#include "norla_rpc/methods/mining/template_serving.hpp"

#include <algorithm>

#include "norla_rpc/block_template.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norla_rpc {
namespace {

using Clock = std::chrono::steady_clock;

bool refused(const std::vector<MinerPool>& pools, MinerPool p) { return std::find(pools.begin(), pools.end(), p) != pools.end(); }

}  // namespace

// Gives ten seconds when the address has a receiver in a pool the miner has not refused, and one
// second otherwise. A Unified address with just a Velmont receiver, from a miner that refuses
// Velmont, therefore gets one second.
std::chrono::seconds precomputed_template_wait(const MinerSetup& miner) {
  using Kind = norla_chain::transaction::MinerAddress::Kind;
  const auto& refused_pools = miner.reject_shielded_pools;
  const bool velmont_ok = !refused(refused_pools, MinerPool::Velmont);
  switch (miner.address.kind) {
    case Kind::Velmont:
      return std::chrono::seconds(velmont_ok ? 10 : 1);
    case Kind::Unified: {
      // Refusing one of Tesmara and Harvenel still leaves the action receiver usable; only
      // refusing both rules it out.
      const bool actions_ok = !(refused(refused_pools, MinerPool::Tesmara) && refused(refused_pools, MinerPool::Harvenel));
      if (miner.address.action && actions_ok) return std::chrono::seconds(10);
      if (miner.address.velmont && velmont_ok) return std::chrono::seconds(10);
      return std::chrono::seconds(1);
    }
    case Kind::Transparent:
    case Kind::Tex:
      return std::chrono::seconds(1);
  }
  return std::chrono::seconds(1);
}

// Wraps the template in a temporary slot so that reusable_precomputed_template stays the single
// place where the rule lives. Only five fields are copied, so a rule that starts to read another
// field needs that field copied here too.
bool precomputed_template_fits(const BlockTemplate& t, const Hash32& tip, const norla_chain::parameters::Network& network,
                               std::uint32_t now) {
  // The reuse rule of the precomputed slot, over the fields it reads.
  auto g = std::make_shared<GetBlockTemplate>();
  g->height = t.height;
  g->previous_block_hash.bytes = t.previous_block_hash;
  g->bits = norla_chain::work::CompactDifficulty(t.bits);
  g->min_time = norla_chain::DateTime32(t.min_time);
  g->max_time = norla_chain::DateTime32(t.max_time);
  PrecomputedTemplateSlot slot;
  {
    // The inner scope drops the writer lock before the slot is handed to the reuse check, which
    // can then lock it.
    platform::WriterLock lock(slot.lock);
    slot.template_ = std::move(g);
  }
  norla_chain::block::Hash h;
  h.bytes = tip;
  return reusable_precomputed_template(slot, h, network, norla_chain::DateTime32(now)) != nullptr;
}

std::optional<BlockTemplate> serve_precomputed_template(const std::shared_ptr<PublishedTemplate>& channel,
                                                        const std::optional<MinerSetup>& miner,
                                                        const norla_chain::parameters::Network& network,
                                                        PrecomputedTemplateServices& services,
                                                        const std::optional<LongPollId>& client,
                                                        std::uint32_t request_started) {
  // An empty result means this path has no template to offer: an input is missing, nothing is
  // published, the bound ran out or the channel closed.
  if (!channel || !miner || !channel->current()) return std::nullopt;
  const auto bound = precomputed_template_wait(*miner);
  services.mark_tip_seen();
  PublishedTemplate::Receiver receiver(channel);

  for (;;) {
    // A template accepted for the state's tip, waiting on publications within the bound.
    SharedTemplate found;
    // The deadline is renewed on each outer pass, so after a template event the search for a
    // fitting template gets the full bound again.
    const auto deadline = Clock::now() + bound;
    for (;;) {
      // Marking the value seen before judging it lets a publication that arrives during the checks
      // still wake the wait below.
      SharedTemplate t = receiver.borrow_and_mark_seen();
      const auto tip = services.state_tip_hash();
      if (t && tip && precomputed_template_fits(*t, *tip, network, services.now_seconds())) {
        found = std::move(t);
        break;
      }
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero() || !services.wait_template_changed(receiver, left)) return std::nullopt;
    }

    // Without a client id, or with a different one, the template is news to the client and goes
    // out at once. A matching id means holding the request.
    if (!client || !(*client == found->long_poll_id)) return *found;
    const std::uint32_t now = services.now_seconds();
    // A request that began after max_time must not be woken by it, or it would return at once with
    // the template the client already holds.
    const bool max_time_armed = request_started <= found->max_time;
    if (max_time_armed && now > found->max_time) return *found;

    std::optional<std::chrono::nanoseconds> timer;
    // The extra second matches the strict comparison above: with max_time 1000 and now 990 the
    // timer is 11 seconds and fires at 1001. The conditional keeps the unsigned subtraction from
    // wrapping.
    if (max_time_armed) timer = std::chrono::seconds((found->max_time > now ? found->max_time - now : 0) + 1);
    if (services.wait_template_event(receiver, timer) == TemplateEvent::Closed) return std::nullopt;
  }
}

LongPollWake template_long_poll_wait(LongPollEvents& events, Clock::time_point mempool_deadline,
                                     std::uint32_t request_started, std::uint32_t max_time) {
  std::optional<std::chrono::seconds> timer;
  if (request_started <= max_time) {
    const std::uint32_t now = events.now_seconds();
    timer = std::chrono::seconds((max_time > now ? max_time - now : 0) + 1);
  }
  return template_long_poll_wait(events, mempool_deadline, timer);
}

// The order of the checks decides which reason is reported when several hold at once: mempool
// additions, then the recheck timer, a tip change and max time.
LongPollWake template_long_poll_wait(LongPollEvents& events, Clock::time_point mempool_deadline,
                                     std::optional<std::chrono::seconds> max_time_timer) {
  const Clock::time_point armed = events.now();
  const Clock::time_point recheck = armed + kLongPollRecheck;
  std::optional<Clock::time_point> max_time_at;
  if (max_time_timer) max_time_at = armed + *max_time_timer;
  bool addition = false;
  for (;;) {
    // Once seen, an addition is remembered across passes, since it may arrive well before
    // mempool_deadline allows a wake.
    addition = addition || events.mempool_addition_received();
    const auto now = events.now();
    if (addition && now >= mempool_deadline) return LongPollWake::MempoolAdditions;
    if (now >= recheck) return LongPollWake::RecheckTimer;
    if (events.tip_changed()) return LongPollWake::TipChanged;
    if (max_time_at && now >= *max_time_at) return LongPollWake::MaxTime;
    Clock::time_point next = recheck;
    if (max_time_at) next = std::min(next, *max_time_at);
    // The mempool deadline limits the sleep only after an addition; otherwise a deadline already
    // past would make the loop spin.
    if (addition) next = std::min(next, mempool_deadline);
    events.idle(next);
  }
}

bool FirstTemplateLatency::record(const Hash32& tip, std::optional<Clock::time_point> first_seen, Clock::time_point now) {
  if (!first_seen) return false;
  platform::MutexLock lock(lock_);
  // Only the latest pair is kept, so repeated templates on one tip give one sample, while the same
  // tip with a new first-seen instant is recorded again.
  const auto entry = std::make_pair(tip, *first_seen);
  if (last_ == entry) return false;
  last_ = entry;
  platform::metrics::record_histogram(kFirstTemplateMetric, {}, std::chrono::duration<double>(now - *first_seen).count());
  return true;
}

bool record_first_template_latency(FirstTemplateLatency& latency,
                                   const norla_state::service::chain_tip::LatestTipWatcher& tip,
                                   const Hash32& previous_block_hash, Clock::time_point now) {
  norla_chain::block::Hash parent;
  parent.bytes = previous_block_hash;
  return latency.record(previous_block_hash, tip.chain_tip_first_seen_instant(parent), now);
}

}  // namespace norla_rpc
