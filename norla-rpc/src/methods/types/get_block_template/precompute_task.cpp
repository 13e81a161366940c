/*
 * Keeps a block template published for the current best tip by running passes until the services
 * stop or a tip wait fails. A pass builds on a mining candidate if there is one; otherwise it
 * publishes a quick template without transactions for a new tip and then a full one from the
 * mempool. A candidate's template waits in pending_ until the tip reaches its parent, hold_ delays
 * the mempool refresh after a candidate disappears, and failing_ limits logging to changes of
 * state. A second loop verifies what was published.
 */
#include "norla_rpc/methods/types/get_block_template/precompute_task.hpp"

#include "norla_chain/block/hash.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "platform/log.hpp"

namespace norla_rpc {
namespace {

constexpr std::string_view kTarget = "norla_rpc::methods::types::get_block_template::precompute";
constexpr std::uint32_t kMaxHeight = norla_chain::block::Height::MAX_VALUE;

// Subtracting from the maximum avoids the wrap that h + by could suffer near the top of the range.
bool height_after_is_valid(std::uint32_t h, std::uint32_t by) { return h <= kMaxHeight - by; }

// The tip is stored with the deadline so that a hold begun on an earlier tip is not reused for a
// new one.
struct HoldDeadline {
  std::chrono::steady_clock::time_point at;
  Hash32 tip{};
};

class BuilderLoop {
 public:
  BuilderLoop(PrecomputeLoopServices& s, PublishedTemplate& channel, PrecomputeLoopCounters& counters)
      : s_(s), channel_(channel), counters_(counters) {}

  // False when the task was stopped before the state answered.
  bool start() {
    // Retries until the subscription succeeds. The warning flag is cleared after its first use and
    // not set again, so a long outage logs one line.
    for (;;) {
      if (s_.stopping()) return false;
      auto sub = s_.subscribe_candidates();
      if (sub.ok()) return true;
      if (warn_on_unavailable_state_) {
        platform::log::warn(kTarget, "the state is unavailable, so block templates are not precomputed yet",
                            {{"response", sub.error().message()}});
        ++counters_.state_unavailable_warnings;
        warn_on_unavailable_state_ = false;
      }
      s_.sleep(kPrecomputeRetry);
    }
  }

  // One pass; false once the best tip wait failed.
  bool pass() {
    ++counters_.passes;
    while (!s_.sync_gate().ok()) {
      if (s_.stopping()) return false;
      s_.sleep(kPrecomputeRetry);
    }
    s_.mark_seen();
    const std::optional<Hash32> last_seen = tip_hash();
    publish_pending(last_seen);

    // A candidate takes the whole pass; the tip template and the mempool refresh wait for a pass
    // without one.
    if (auto candidate = s_.mining_candidate()) return with_candidate(*candidate, last_seen);

    auto tip = s_.best_tip();
    if (!tip) {
      // Nothing committed yet, not even the genesis block (a node's first moments): a refresh could only
      // fail with the empty state, which is no failure to warn about. Wait as after a failed refresh.
      PrecomputeWait w;
      w.candidate_with_value = true;
      w.timer = s_.now() + kPrecomputeRetry;
      return s_.wait(w) != PrecomputeWake::TipClosed;
    }
    // Tried again with a freshly read tip, which may have moved since last_seen was taken.
    publish_pending(tip->second);
    // On a new parent a template without mempool transactions goes out first, so miners need not
    // wait for the slower full build. With the tip at 100, the coinbase awaited is the one for
    // 101.
    if (!channel_.is_for_parent(tip->second)) {
      if (height_after_is_valid(tip->first, 1)) s_.await_coinbase(tip->first + 1);
      // A failed outcome is passed over here because the refresh below builds again and reports
      // its own errors.
      if (auto* t = std::get_if<BlockTemplate>(&built(std::nullopt, false))) publish(std::move(*t));
    }
    return refresh();
  }

 private:
  std::optional<Hash32> tip_hash() {
    auto t = s_.best_tip();
    if (!t) return std::nullopt;
    return t->second;
  }

  // The outcome is kept in a member so that pointers taken from it with get_if outlive the call.
  // The next call overwrites it.
  PrecomputeOutcome& built(const std::optional<TemplateChainInfo>& candidate, bool with_mempool) {
    outcome_ = s_.build(candidate, with_mempool);
    return outcome_;
  }

  void publish_pending(const std::optional<Hash32>& tip) {
    // Holding the old pointer keeps its address from being reused, so a changed pointer proves
    // that a new template was published.
    const SharedTemplate before = channel_.current();
    publish_pending_template(pending_, tip, channel_);
    if (channel_.current() != before) ++counters_.published;
  }

  void publish(BlockTemplate t) {
    channel_.publish(std::move(t));
    ++counters_.published;
  }

  bool with_candidate(const TemplateChainInfo& candidate, const std::optional<Hash32>& last_seen) {
    // The loop may come back here with the same candidate; its template is then kept instead of
    // being built again.
    const bool already_built = pending_ && pending_->template_.previous_block_hash == candidate.tip_hash;
    if (!already_built) {
      // The older pending template gets a last chance to be published before it is dropped.
      publish_pending(tip_hash());
      pending_.reset();
      // Read before the build, so a tip that moves while building no longer matches and the
      // pending template is not kept by mistake.
      const std::optional<Hash32> expected = tip_hash();
      if (height_after_is_valid(candidate.tip_height, 1)) s_.await_coinbase(candidate.tip_height + 1);
      if (auto* t = std::get_if<BlockTemplate>(&built(candidate, false))) pending_ = PendingTemplate{std::move(*t), expected};
    }

    PrecomputeWait w;
    w.any_candidate_change = true;
    if (s_.wait(w) == PrecomputeWake::TipClosed) return false;

    // The candidate went away without moving the tip: hold the published template a while before the
    // refresh, so that a candidate about to be committed does not cost a wasted mempool build.
    if (!pending_ || !last_seen || tip_hash() != last_seen || !channel_.is_for_parent(*last_seen) || s_.mining_candidate())
      return true;
    // An existing deadline for the same tip is kept, so candidates that come and go cannot
    // postpone the refresh again and again.
    if (!hold_ || hold_->tip != *last_seen) hold_ = HoldDeadline{s_.now() + kPrecomputeHold, *last_seen};
    PrecomputeWait hold;
    hold.candidate_with_value = true;
    hold.timer = hold_->at;
    return s_.wait(hold) != PrecomputeWake::TipClosed;
  }

  bool refresh() {
    hold_.reset();
    // Done before the build, so that additions arriving during the build fall within the new
    // subscription.
    s_.resubscribe_mempool();
    const auto refresh_start = s_.now();
    PrecomputeOutcome result = s_.build(std::nullopt, true);

    if (auto* t = std::get_if<BlockTemplate>(&result)) {
      // The tip is read again after the build, since publishing a template on an old parent would
      // send miners to stale work. Failing to read it replaces the template with an error and
      // takes the failure path below.
      auto tip = misc_error<RpcError>(s_.state_tip());
      if (!tip.ok()) {
        result = std::move(tip).error();
      } else if (!*tip || **tip != t->previous_block_hash) {
        return true;  // built on a tip that has moved on: start over at once
      }
    }

    // Looked up again because the tip check may have replaced the template with an error.
    if (auto* t = std::get_if<BlockTemplate>(&result)) {
      if (failing_) {
        platform::log::info(kTarget, "block template builds recovered");
        ++counters_.recoveries;
        failing_ = false;
      }
      publish(std::move(*t));
      const auto now = s_.now();
      const auto elapsed = now - refresh_start;
      // The pause before a mempool-driven rebuild is the longer of the build time and the retry
      // interval. If a build takes 3 s and that exceeds the interval, the next waits at least 3 s,
      // so building takes at most about half the time.
      const auto spacing = elapsed > std::chrono::steady_clock::duration(kPrecomputeRetry)
                               ? elapsed
                               : std::chrono::steady_clock::duration(kPrecomputeRetry);
      // The template just published is for the next height, so the coinbase prepared now is one
      // further: with the tip at 100, it is for 102.
      if (auto h = s_.best_tip(); h && height_after_is_valid(h->first, 2)) s_.ensure_coinbase(h->first + 2);
      PrecomputeWait w;
      w.candidate_with_value = true;
      w.mempool_deadline = now + spacing;
      w.timer = now + kPrecomputeRefresh;
      return s_.wait(w) != PrecomputeWake::TipClosed;
    }

    // Monostate skips this block: it is neither logged nor counted as a failure, and is simply
    // retried after the wait below.
    if (auto* e = std::get_if<RpcError>(&result)) {
      if (!failing_) {
        platform::log::warn(kTarget, "failed to build a block template, serving the last one until this recovers",
                            {{"error", "ErrorObject { code: " + std::to_string(e->code) + ", message: " + e->message + " }"}});
        ++counters_.build_failure_warnings;
      }
      failing_ = true;
    }
    PrecomputeWait w;
    w.candidate_with_value = true;
    w.timer = s_.now() + kPrecomputeRetry;
    return s_.wait(w) != PrecomputeWake::TipClosed;
  }

  PrecomputeLoopServices& s_;
  PublishedTemplate& channel_;
  PrecomputeLoopCounters& counters_;
  std::optional<PendingTemplate> pending_;
  std::optional<HoldDeadline> hold_;
  PrecomputeOutcome outcome_;
  bool failing_ = false;
  bool warn_on_unavailable_state_ = true;
};

}  // namespace

// A max_passes of zero means no limit. Stopping during start, or a pass that returns false, ends
// the loop earlier.
void run_template_builder_loop(PrecomputeLoopServices& services, PublishedTemplate& channel,
                               PrecomputeLoopCounters& counters, std::uint64_t max_passes) {
  BuilderLoop loop(services, channel, counters);
  if (!loop.start()) return;
  for (std::uint64_t n = 0; max_passes == 0 || n < max_passes; ++n) {
    if (!loop.pass()) return;
  }
}

void run_published_check_loop(PublishedTemplate::Receiver& receiver, const norla_chain::parameters::Network& network,
                              PublishedCheckLoopServices& services, ProposalCache& cache) {
  while (services.wait_published(receiver)) {
    // Takes the newest template, so several published during one slow check lead to a single
    // further check.
    const SharedTemplate t = receiver.borrow_and_mark_seen();
    if (!t) continue;
    services.begin_check(t->previous_block_hash);
    (void)check_published_template(*t, network, services, cache);
  }
}

}  // namespace norla_rpc
