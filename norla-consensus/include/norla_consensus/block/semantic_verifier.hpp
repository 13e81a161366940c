#pragma once
// The semantic block verifier: checks one block above the highest checkpoint against everything that needs
// no chain context (height, proof of work, time, Merkle root, coinbase rules, shielded action limits,
// subsidy), verifies its transactions concurrently, checks the block-wide totals, and then commits it
// through the state service or, for a proposal, asks the state whether it would be valid.
//
// Proposals the state accepted are kept (8 at most, newest first) so that the same block arriving as a
// commit skips straight to committing the state's prepared record.
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_consensus/block/mempool_reuse.hpp"
#include "norla_consensus/error/block_error.hpp"
#include "norla_consensus/service/service.hpp"
#include "norla_consensus/transaction/verifier.hpp"
#include "norla_state/contextually_verified_block.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::block {

using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;
using norla_chain::block::Block;
using norla_chain::parameters::Network;

inline constexpr std::uint32_t kMaxBlockHeight = 2'147'483'647;
inline constexpr std::size_t kProposalCacheSize = 8;
inline constexpr std::chrono::milliseconds kMempoolReuseTimeout{10};

enum class RequestKind : std::uint8_t { Commit, CheckProposal };
struct Request {
  RequestKind kind = RequestKind::Commit;
  SharedBlock block;
  static Request commit(SharedBlock b) { return {RequestKind::Commit, std::move(b)}; }
  static Request proposal(SharedBlock b) { return {RequestKind::CheckProposal, std::move(b)}; }
};

// The validated proposals, most recent first, shared by every verification in flight: the recent-block
// deque, with the state's prepared record of each of its blocks beside it.
class VerifiedProposalCache {
 public:
  bool contains_header(const Block& block) const;
  // Removes every entry with the same header, inserts at the front and keeps at most 8.
  void insert(SharedBlock block, norla_state::ContextuallyVerifiedBlock verified);
  // The first entry whose header, transaction count and transaction ids (and authorising digests) match.
  std::optional<norla_state::ContextuallyVerifiedBlock> take(const Block& block);
  std::size_t size() const;
  std::uint64_t changes() const;

 private:
  struct Record {
    SharedBlock block;  // the deque's entry it belongs to
    norla_state::ContextuallyVerifiedBlock verified;
  };
  mempool_reuse::RecentBlocks recent_;
  // Held across each change of the deque, so the records follow it exactly.
  mutable platform::Mutex m_;
  std::vector<Record> records_ GUARDED_BY(m_);
};

struct BlockVerifierOptions {
  // The wall clock the block time is checked against.
  std::function<norla_chain::DateTime()> now;
  std::chrono::nanoseconds mempool_timeout = kMempoolReuseTimeout;
};

class SemanticBlockVerifier {
 public:
  SemanticBlockVerifier(Network network, SharedStateService state,
                        std::shared_ptr<const transaction::BlockTransactionVerifier> transactions,
                        BlockVerifierOptions options = {});

  // Hands over the mempool (replacing an earlier set-up channel).
  void set_mempool_setup(std::shared_ptr<Handover<SharedMempoolService>> setup);

  [[nodiscard]] platform::Result<BlockHash, VerifyBlockError> verify(const Request& request);
  [[nodiscard]] std::future<platform::Result<BlockHash, VerifyBlockError>> call(Request request);

  const std::shared_ptr<VerifiedProposalCache>& proposal_cache() const noexcept { return cache_; }

 private:
  void take_mempool() EXCLUDES(mempool_m_);
  platform::Result<BlockHash, VerifyBlockError> cached_commit(const Request& request, const BlockHash& hash,
                                                              norla_state::ContextuallyVerifiedBlock verified,
                                                              std::chrono::steady_clock::time_point received,
                                                              std::chrono::steady_clock::time_point phase_start,
                                                              Height height);

  Network network_;
  SharedStateService state_;
  std::shared_ptr<const transaction::BlockTransactionVerifier> transactions_;
  BlockVerifierOptions options_;
  std::shared_ptr<VerifiedProposalCache> cache_ = std::make_shared<VerifiedProposalCache>();
  platform::Mutex mempool_m_;
  std::shared_ptr<Handover<SharedMempoolService>> mempool_setup_ GUARDED_BY(mempool_m_);
  SharedMempoolService mempool_ GUARDED_BY(mempool_m_);
};

// ---- block rules used by both block verifiers ----

// A block without transactions is NoTransactions; from Nu5 on the coinbase expiry must equal the height, and
// before it the coinbase expiry must not exceed the maximum expiry height.
[[nodiscard]] platform::Status<BlockError> check_coinbase_expiry(const Block& block, const Network& network,
                                                                Height height);
std::vector<norla_chain::transaction::Hash> transaction_hashes(const Block& block);

}  // namespace norla_consensus::block
