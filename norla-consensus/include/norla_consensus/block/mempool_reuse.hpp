#pragma once
// Shortcuts for a block near the tip: transactions the mempool already verified under the same rules are not
// verified again (only the block-dependent quick checks rerun), and recently handled blocks are remembered.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_consensus/checks/epoch.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::block::mempool_reuse {

// One entry of the mempool's answer for a block: the verified transaction and the tip height it was
// verified at (it was verified for the block at that height plus one).
struct MempoolVerifiedEntry {
  std::shared_ptr<const norla_chain::transaction::AcceptedMempoolTx> tx;
  std::optional<norla_chain::block::Height> tip_height;
};
struct TxHashHasher {
  std::size_t operator()(const norla_chain::transaction::Hash& h) const noexcept;
};
using MempoolSnapshot = std::unordered_map<norla_chain::transaction::Hash, MempoolVerifiedEntry, TxHashHasher>;

enum class MempoolReuseOutcome : std::uint8_t { NotAttempted, Answered, Failed, TimedOut };

// The snapshot's entry when it can stand for verifying `tx` in this block; null when it cannot; the block
// check's error when the reused transaction fails it. Counts a hit in `hits` on reuse.
[[nodiscard]] platform::Result<const MempoolVerifiedEntry*, TransactionError> reuse_mempool_verification(
    const MempoolSnapshot& snapshot, const norla_chain::transaction::SharedTransaction& tx,
    const norla_chain::transaction::Hash& id, const checks::VerificationEpoch& epoch,
    const checks::BlockTxRequest& request, const checks::Network& network, std::size_t& hits);

void record_mempool_reuse(MempoolReuseOutcome outcome, std::uint64_t hits, std::uint64_t non_coinbase_transactions);

bool headers_equal(const norla_chain::block::Header& a, const norla_chain::block::Header& b);
bool blocks_equal(const norla_chain::block::Block& a, const norla_chain::block::Block& b);

// The last eight blocks handled, newest first; changes are announced through the version counter.
class RecentBlocks {
 public:
  static constexpr std::size_t kCapacity = 8;
  using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;

  // Entries with the same header go; the block goes to the front; the oldest beyond eight drop.
  void insert(SharedBlock block);
  std::deque<SharedBlock> snapshot() const;
  std::uint64_t version() const;
  // Waits until the version differs from `seen`.
  std::uint64_t wait_changed(std::uint64_t seen) const;

 private:
  friend bool recent_block_header_known(const RecentBlocks& recent, const norla_chain::block::Block& block);
  friend SharedBlock take_recent_block(RecentBlocks& recent, const norla_chain::block::Block& block);
  void announce();
  mutable platform::SharedMutex mu_;
  std::deque<SharedBlock> blocks_ GUARDED_BY(mu_);
  mutable platform::Mutex version_mu_;
  mutable std::condition_variable_any version_cv_;
  std::uint64_t version_ GUARDED_BY(version_mu_) = 0;
};

// Whether an entry's header equals the block's.
bool recent_block_header_known(const RecentBlocks& recent, const norla_chain::block::Block& block);
// Removes and returns the newest entry equal to the block (`blocks_equal`); null when there is none.
RecentBlocks::SharedBlock take_recent_block(RecentBlocks& recent, const norla_chain::block::Block& block);

}  // namespace norla_consensus::block::mempool_reuse
