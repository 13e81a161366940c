/*
 * Yields the node's mempool transactions one at a time for as long as the chain tip stays the one
 * the view was pinned to. The caller pulls with next, which empties the queue, then waits for a
 * timer tick or a tip change and polls the node to refill it. A poll that finds another tip, or
 * cannot read the tip, ends the stream for good. Ids already seen are remembered, so each is
 * fetched at most once.
 */
#include "kirrow_chain/mempool_stream.hpp"

#include "dravo_primitives/serialize.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"

namespace kirrow_chain {

// The later initialisers read view_, created_tip_ and clock_, so those members have to be declared
// ahead of their users. Mempool transactions are aimed at the next block, hence height + 1; the
// UINT32_MAX case keeps that sum from wrapping to 0. The first tick is due immediately, so the
// first poll does not wait.
MempoolStream::MempoolStream(ChainView view, std::unique_ptr<norla_state::service::chain_tip::ChainTipChange> tip_change,
                             std::shared_ptr<const platform::Clock> clock)
    : view_(std::move(view)),
      tip_change_(std::move(tip_change)),
      clock_(std::move(clock)),
      created_tip_(view_.tip()),
      branch_(dravo_protocol::branch_id_for_height(
          view_.network(), created_tip_.height == UINT32_MAX ? created_tip_.height : created_tip_.height + 1)),
      next_tick_(clock_->now()) {}

MempoolStream::MempoolStream(ChainView view, std::shared_ptr<const platform::Clock> clock)
    : MempoolStream(std::move(view), nullptr, std::move(clock)) {}

MempoolStream::~MempoolStream() = default;
MempoolStream::MempoolStream(MempoolStream&&) noexcept = default;
MempoolStream& MempoolStream::operator=(MempoolStream&&) noexcept = default;

void MempoolStream::wait_for_wake() {
  const auto now = clock_->now();
  if (now >= next_tick_) {
    // A tick that came due while the last cycle ran is delivered at once.
    next_tick_ += kMempoolPollPeriod;
    return;
  }
  if (tip_change_) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next_tick_ - now);
    auto changed = tip_change_->wait_for_tip_change_for(left);
    if (changed && changed->ok()) return;  // a tip change: poll at once, the tick stays due
    if (changed) {
      // The channel closed: this wake counts as a tick and polls at once; ticks alone from now on.
      tip_change_.reset();
      return;
    }
    // The wait ran its full length without a tip change, so the tick is used up here.
    next_tick_ += kMempoolPollPeriod;
    return;
  }
  (void)clock_->sleep_until(next_tick_);
  next_tick_ += kMempoolPollPeriod;
}

void MempoolStream::poll() {
  ++polls_;
  auto tip = view_.current_tip();
  // Hashes are compared, not heights, so a reorganisation to another block of equal height also
  // ends the stream.
  if (!tip.ok() || !tip.value() || tip.value()->hash != created_tip_.hash) {
    ended_ = true;
    return;
  }
  // Unlike a tip change, a missing client or a failed listing only skips this cycle; the stream
  // stays open and polls again at the next wake.
  if (!view_.backend().rpc) {
    platform::log::warn(kMempoolLogTarget, "error fetching mempool: no node JSON-RPC client configured");
    return;
  }
  const ValidatorRpcClient& rpc = *view_.backend().rpc;
  auto ids = rpc.get_raw_mempool();
  if (!ids.ok()) {
    platform::log::warn(kMempoolLogTarget, "error fetching mempool: " + ids.error().message());
    return;
  }
  for (const auto& id : ids.value()) {
    // An id is seen before it is fetched: a failed fetch is not retried by this stream.
    if (!seen_.insert(id).second) continue;
    ++fetches_;
    auto raw = rpc.get_raw_transaction(id);
    if (!raw.ok()) {
      platform::log::warn(kMempoolLogTarget, "error fetching mempool transaction: " + raw.error().message());
      continue;
    }
    auto bytes = platform::hex_decode(raw.value());
    if (!bytes.ok()) {
      platform::log::warn(kMempoolLogTarget, "invalid mempool transaction hex: " + bytes.error().message());
      continue;
    }
    auto tx = dravo_primitives::read_transaction(std::span<const std::uint8_t>(bytes.value()), branch_);
    if (!tx.ok()) {
      platform::log::warn(kMempoolLogTarget, "invalid mempool transaction: " + tx.error().message);
      continue;
    }
    queue_.push_back(std::move(tx).value());
  }
}

std::optional<dravo_primitives::Transaction> MempoolStream::next() {
  for (;;) {
    if (!queue_.empty()) {
      auto tx = std::move(queue_.front());
      queue_.pop_front();
      return tx;
    }
    // Checked after the queue, so transactions fetched before the tip moved are still handed out
    // before the end is reported.
    if (ended_) return std::nullopt;
    wait_for_wake();
    poll();
  }
}

}  // namespace kirrow_chain
