#pragma once
// The mempool's store: the verified set, plus the rejections it remembers so that a transaction that failed
// once is not downloaded and verified again.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norlad/components/mempool/config.hpp"
#include "norlad/components/mempool/error.hpp"
#include "norlad/components/mempool/neighbours.hpp"
#include "norlad/components/mempool/pending_outputs.hpp"
#include "norlad/components/mempool/policy.hpp"
#include "norlad/components/mempool/verified_set.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace norlad::components::mempool {

inline constexpr std::size_t kMaxEvictionListEntries = 40'000;
inline constexpr std::size_t kMaxTipRejections = 40'000;

// Ids remembered for a limited time, oldest first, at most `max_entries` of them.
class EvictionList {
 public:
  // Ages are measured on `clock`'s steady time (the system clock when null).
  EvictionList(std::size_t max_entries, std::chrono::nanoseconds memory_span,
               std::shared_ptr<const platform::Clock> clock);
  void remember(const TxHash& id);
  bool holds(const TxHash& id) const;
  std::size_t live_count();
  void drop_expired();

 private:
  std::deque<TxHash> ordered_entries_;
  std::chrono::nanoseconds memory_span_;
  std::unordered_map<TxHash, platform::Clock::time_point, TxHashHasher> unique_entries_;
  std::size_t max_entries_;
  std::shared_ptr<const platform::Clock> clock_;
};

struct RejectionReason {
  enum class Kind : std::uint8_t { ExactTip, EffectsTip, EffectsChain, NonStandard };
  Kind kind = Kind::ExactTip;
  StorageExactTipError exact_tip;
  StorageEffectsTipError effects_tip{};
  StorageEffectsChainError effects_chain{};
  NonStandardTransactionError non_standard;

  static RejectionReason of_exact_tip(StorageExactTipError e) { return {Kind::ExactTip, std::move(e), {}, {}, {}}; }
  static RejectionReason of_effects_tip(StorageEffectsTipError e) { return {Kind::EffectsTip, {}, e, {}, {}}; }
  static RejectionReason of_effects_chain(StorageEffectsChainError e) { return {Kind::EffectsChain, {}, {}, e, {}}; }
  static RejectionReason of_non_standard(NonStandardTransactionError e) { return {Kind::NonStandard, {}, {}, {}, e}; }
};

// How a download-and-verify task ended without success, as far as the storage cares.
struct DownloadFailure {
  enum class Kind : std::uint8_t { Verification, NonStandard, Other };
  Kind kind = Kind::Other;
  VerificationError verification;
  NonStandardTransactionError non_standard;
};

// What a new best-chain block removed: transactions it mined, and those it invalidated.
struct RemovedIds {
  UnminedTxKeySet mined;
  UnminedTxKeySet invalidated;
};

struct BlockContext {
  std::optional<norla_chain::block::Hash> last_seen_tip_hash;
  norla_chain::block::Hash block_hash;
  norla_chain::block::Hash previous_block_hash;
};

struct StorageOptions {
  std::optional<std::uint64_t> eviction_seed;    // fixed eviction draws (tests)
  std::shared_ptr<const platform::Clock> clock;  // the system clock when null
};

class Storage {
 public:
  // `scripts` and `zavi` must outlive the storage.
  Storage(const Config& config, const ScriptPolicy& scripts, const ZaviRules& zavi, StorageOptions options = {});
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage();

  [[nodiscard]] platform::Result<UnminedTxKey, MempoolError> insert_verified(
      VerifiedMempoolTx tx, std::span<const OutPoint> spent_member_outputs, std::optional<std::uint32_t> tip_height);
  std::optional<MempoolError> lookup_rejection(const UnminedTxKey& id) const;
  void remember_rejection(const UnminedTxKey& id, const RejectionReason& reason);
  void remember_download_failure(const UnminedTxKey& id, const DownloadFailure& failure);
  UnminedTxKeySet expire_transactions(std::uint32_t tip_height);
  void clear_all();
  void publish_rejection_gauges();

  // Before queueing a download: already stored (by mined id), or a remembered rejection.
  [[nodiscard]] platform::Status<MempoolError> check_before_queueing(const UnminedTxKey& id) const;

  // A new best-chain block: drops what it mined, what now conflicts with it and their dependents.
  RemovedIds remove_mined_and_conflicting(const TxHashSet& mined_ids,
                                          std::span<const norla_chain::transaction::SharedTransaction> block_txs,
                                          const BlockContext& context);
  // Forgets rejections that held only for the previous tip (refused pools stay).
  void prune_tip_rejections();

  VerifiedSet& verified_set() { return verified_; }
  const VerifiedSet& verified_set() const { return verified_; }
  PendingOutputs& pending_outputs() { return pending_; }
  std::size_t exact_tip_rejection_count() const { return exact_tip_.size(); }
  std::size_t effects_tip_rejection_count() const { return effects_tip_.size(); }
  std::uint64_t tx_cost_limit() const { return tx_cost_limit_; }

 private:
  PolicyContext policy() const;

  std::chrono::nanoseconds eviction_memory_time_;
  const ScriptPolicy& scripts_;
  std::shared_ptr<const platform::Clock> clock_;
  VerifiedSet verified_;
  PendingOutputs pending_;
  std::unordered_map<UnminedTxKey, StorageExactTipError, UnminedTxKeyHasher> exact_tip_;
  std::unordered_map<TxHash, StorageEffectsTipError, TxHashHasher> effects_tip_;
  std::map<StorageEffectsChainError, EvictionList> effects_chain_;
  std::uint64_t tx_cost_limit_;
  std::uint32_t max_datacarrier_bytes_;
};

}  // namespace norlad::components::mempool
