#pragma once
// The node's unmined transactions for a wallet that sits at the tip: the stream polls the node's mempool
// listing once a period (or at once on a tip change), fetches each id it has not fetched before, and hands
// out the parsed transactions in order. It belongs to one tip: it ends as soon as the node's state shows
// another. It never fails: node errors and unreadable transactions are logged and skipped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "dravo_primitives/transaction.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "platform/clock.hpp"

namespace norla_state::service::chain_tip {
class ChainTipChange;
}

namespace kirrow_chain {

inline constexpr std::chrono::milliseconds kMempoolPollPeriod{1'000};
inline constexpr const char* kMempoolLogTarget = "kirrow_chain::mempool";

class MempoolStream {
 public:
  // From the view's current tip, woken by the clock's ticks alone.
  explicit MempoolStream(ChainView view, std::shared_ptr<const platform::Clock> clock = platform::system_clock());
  // With a tip-change receiver of the node's state a tip change also wakes the stream at once.
  MempoolStream(ChainView view, std::unique_ptr<norla_state::service::chain_tip::ChainTipChange> tip_change,
                std::shared_ptr<const platform::Clock> clock = platform::system_clock());
  ~MempoolStream();
  MempoolStream(MempoolStream&&) noexcept;
  MempoolStream& operator=(MempoolStream&&) noexcept;

  // The next mempool transaction; none once the stream has ended (and from then on).
  std::optional<dravo_primitives::Transaction> next();

  bool ended() const { return ended_; }
  // Polling cycles run so far and transaction fetches sent (for tests).
  std::size_t polls() const { return polls_; }
  std::size_t fetches() const { return fetches_; }

 private:
  void wait_for_wake();
  void poll();

  ChainView view_;
  std::unique_ptr<norla_state::service::chain_tip::ChainTipChange> tip_change_;
  std::shared_ptr<const platform::Clock> clock_;  // the ticks' time; tests move it by hand
  BlockId created_tip_;
  dravo_protocol::BranchId branch_;
  std::chrono::steady_clock::time_point next_tick_;
  std::unordered_set<std::string> seen_;
  std::deque<dravo_primitives::Transaction> queue_;
  bool ended_ = false;
  std::size_t polls_ = 0;
  std::size_t fetches_ = 0;
};

}  // namespace kirrow_chain
