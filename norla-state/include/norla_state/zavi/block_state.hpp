#pragma once
// The zAVI state of each block: the parent's state with the block's zAVI transactions applied in block
// order, and the bounded cache of recent states that block application and the mempool read.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_state/zavi/transaction.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::zavi {

using brelm_zavi::ZaviState;
using SharedZaviState = std::shared_ptr<const ZaviState>;
using norla_chain::block::TransactionPtr;
using BlockHash = norla_chain::block::Hash;

// What block application needs from the rest of the state. A missing pool or transfer rule rejects the
// block, so no such operation is ever skipped. Service publications are charged against the block's budget
// unless one transaction is checked on its own (the mempool's check has no block to charge).
struct ZaviBlockRules {
  bool charge_publications = true;
  std::function<platform::Status<std::string>(ZaviState&, const PrivatePoolOp&, std::uint32_t height)> apply_private_pool_op;
  std::function<platform::Status<std::string>(ZaviState&, const UtxoTransfer&, std::uint32_t height)> apply_utxo_transfer;
};

// The block's state, or the message that makes the block invalid. The parent is returned unchanged
// (the same pointer) when no transaction touches the state.
[[nodiscard]] platform::Result<SharedZaviState, std::string> apply_zavi_block(const SharedZaviState& parent,
                                                                            std::uint32_t height, std::uint32_t block_time,
                                                                            std::span<const TransactionPtr> transactions,
                                                                            const ZaviBlockRules& rules);

// Newest first, at most kCapacity entries; an entry whose block hash is present is not added again.
class RecentZaviStates {
 public:
  static constexpr std::size_t kCapacity = 1002;
  struct Entry {
    BlockHash hash;
    std::uint32_t height = 0;
    SharedZaviState state;
  };

  void insert(const BlockHash& hash, std::uint32_t height, SharedZaviState state);
  std::optional<Entry> find(const BlockHash& hash) const;
  std::size_t size() const;
  // The entries, newest first, sharing their states.
  std::deque<Entry> snapshot() const;
  // Both looked up under one lock hold.
  std::pair<std::optional<Entry>, std::optional<Entry>> find_pair(const BlockHash& a, const BlockHash& b) const;

 private:
  mutable platform::Mutex mutex_;
  std::deque<Entry> entries_ GUARDED_BY(mutex_);
};

// Whether the child block advanced the Bitcoin chain over its parent; false without a cache or when
// either state is not cached.
bool bitcoin_progress_between(const RecentZaviStates* cache, const BlockHash& parent, const BlockHash& child);

}  // namespace norla_state::zavi
