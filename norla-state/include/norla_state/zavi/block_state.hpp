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

#include "brelm_token_primitives/private_pool_rule.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_state/zavi/transaction.hpp"
#include "platform/error_kinds.hpp"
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
  std::function<platform::Status<brelm_token_primitives::PrivatePoolError>(ZaviState&, const PrivatePoolOp&,
                                                                           std::uint32_t height)>
      apply_private_pool_op;
  std::function<platform::Status<brelm_zavi::BtcError>(ZaviState&, const UtxoTransfer&, std::uint32_t height)>
      apply_utxo_transfer;
};

namespace zavi_block_error {
// A service publication over the block's budget.
struct Budget {
  static constexpr std::string_view kName = "Budget";
  brelm_zavi::ServiceBudgetError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Budget(" + error.debug() + ")"; }
};
struct Carrier {
  static constexpr std::string_view kName = "Carrier";
  brelm_zavi::ServiceCarrierError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Carrier(" + error.debug() + ")"; }
};
// The service operation refused.
struct Service {
  static constexpr std::string_view kName = "Service";
  brelm_zavi::ServiceOperationError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Service(" + error.debug() + ")"; }
};
// The transaction is no acceptable BTC envelope: the rejection's text.
struct Rejected {
  static constexpr std::string_view kName = "Rejected";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "Rejected(\"" + text + "\")"; }
};
struct PrivatePoolDisabled {
  static constexpr std::string_view kName = "PrivatePoolDisabled";
  std::string message() const { return "BTC private pool operations are not enabled"; }
};
struct TransfersDisabled {
  static constexpr std::string_view kName = "TransfersDisabled";
  std::string message() const { return "BTC utxo transfers are not enabled"; }
};
// The private-pool rule refused.
struct PoolRule {
  static constexpr std::string_view kName = "PoolRule";
  brelm_token_primitives::PrivatePoolError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "PoolRule(" + error.debug() + ")"; }
};
// The utxo transfer rule refused: reported as the release's rejection code, the asset kind inside.
struct TransferRule {
  static constexpr std::string_view kName = "TransferRule";
  brelm_zavi::BtcError error = brelm_zavi::BtcError::Policy;
  std::string message() const { return brelm_zavi::BtcSpvError::asset(error).message(); }
  std::string debug() const { return "TransferRule(" + std::string(brelm_zavi::name(error)) + ")"; }
};
}  // namespace zavi_block_error

using ZaviBlockError =
    platform::ErrorKinds<zavi_block_error::Budget, zavi_block_error::Carrier, zavi_block_error::Service,
                         zavi_block_error::Rejected, zavi_block_error::PrivatePoolDisabled,
                         zavi_block_error::TransfersDisabled, zavi_block_error::PoolRule,
                         zavi_block_error::TransferRule>;

// The block's state, or the error that makes the block invalid. The parent is returned unchanged
// (the same pointer) when no transaction touches the state.
[[nodiscard]] platform::Result<SharedZaviState, ZaviBlockError> apply_zavi_block(
    const SharedZaviState& parent, std::uint32_t height, std::uint32_t block_time,
    std::span<const TransactionPtr> transactions, const ZaviBlockRules& rules);

// Newest first, at most kCapacity entries; an entry whose block hash is present is not added again.
class ZaviStateCache {
 public:
  static constexpr std::size_t kCapacity = 1002;
  struct Entry {
    BlockHash hash;
    std::uint32_t height = 0;
    SharedZaviState state;
  };

  void insert_cached_state(const BlockHash& hash, std::uint32_t height, SharedZaviState state);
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
bool bitcoin_progress_between(const ZaviStateCache* cache, const BlockHash& parent, const BlockHash& child);

}  // namespace norla_state::zavi
