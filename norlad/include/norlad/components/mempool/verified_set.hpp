#pragma once
// The verified transactions in the mempool, indexed by what they spend, reveal and create so that
// conflicting transactions are refused, with the size and cost totals of the eviction rule.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "norla_chain/transaction/unmined.hpp"
#include "norlad/components/mempool/dependency_graph.hpp"
#include "norlad/components/mempool/error.hpp"
#include "norlad/components/mempool/neighbours.hpp"
#include "norlad/components/mempool/pending_outputs.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace norlad::components::mempool {

// The outpoints a transaction's non-coinbase inputs spend, in input order.
std::vector<OutPoint> spent_outpoints(const norla_chain::transaction::Transaction& tx);

// The nullifiers of one shielded pool.
using NullifierSet = std::unordered_set<norla_chain::transaction::Bytes32, Bytes32Hasher>;

// Whether `set` holds the nullifier of `action`. The nullifier is read back as a field element first, also
// when the set is empty; a verified transaction always passes that read, so a failure ends the process.
bool tesmara_nullifier_in_set(const NullifierSet& set, const norla_chain::transaction::Action& action);
bool harvenel_nullifier_in_set(const NullifierSet& set, const norla_chain::transaction::Action& action);
// Any-of over the transaction's actions, Tesmara actions before Harvenel ones, stopping at the first hit.
bool action_nullifier_in_sets(const norla_chain::transaction::Transaction& tx, const NullifierSet& tesmara,
                              const NullifierSet& harvenel);

// The held transaction with unmined id `id`: the entry under its transaction hash, when that entry's id is
// of the same kind and equal (a witnessed id also in its authorizing digest); none otherwise.
const norla_chain::transaction::UnminedTx* verified_transaction_by_unmined_id(
    const std::unordered_map<TxHash, VerifiedMempoolTx, TxHashHasher>& verified,
    const norla_chain::transaction::MempoolTxId& id);

inline constexpr std::size_t kMaxZaviDeposits = 32;
inline constexpr std::uint64_t kZaviDepositBytesLimit = 4'004'293;

class VerifiedSet {
 public:
  // `zavi` must outlive the set; `seed` fixes the eviction draws (tests), otherwise they are random. Admitted
  // transactions are stamped with `clock`'s wall time.
  explicit VerifiedSet(const ZaviRules& zavi, std::optional<std::uint64_t> seed = std::nullopt,
                       std::shared_ptr<const platform::Clock> clock = platform::system_clock());
  VerifiedSet(const VerifiedSet&) = delete;
  VerifiedSet& operator=(const VerifiedSet&) = delete;
  ~VerifiedSet();

  [[nodiscard]] platform::Status<StorageEffectsTipError> admit(VerifiedMempoolTx tx,
                                                              std::span<const OutPoint> spent_member_outputs,
                                                              PendingOutputs& pending,
                                                              std::optional<std::uint32_t> tip_height);
  // Children first (no fixed order), the transaction itself last; empty when it is not a member.
  std::vector<VerifiedMempoolTx> verified_set_remove_with_dependents(const TxHash& id);
  UnminedTxKeySet remove_matching(const std::function<bool(const VerifiedMempoolTx&)>& predicate);
  // The victim only; its dependents leave with it. Only called on a non-empty set.
  VerifiedMempoolTx evict_random();
  void clear_all();
  void publish_gauges() const;

  // Reads.
  bool contains(const TxHash& id) const { return verified_by_id_.contains(id); }
  const VerifiedMempoolTx* find(const TxHash& id) const;
  std::size_t size() const { return verified_by_id_.size(); }
  bool empty() const { return verified_by_id_.empty(); }
  std::uint64_t serialized_bytes() const { return serialized_bytes_; }
  std::uint64_t cost_total() const { return cost_total_; }
  const std::unordered_map<TxHash, VerifiedMempoolTx, TxHashHasher>& members() const { return verified_by_id_; }
  const norla_chain::transparent::Output* created_output(const OutPoint& op) const;
  bool spends(const OutPoint& op) const { return spent_outpoints_.contains(op); }
  const DependencyGraph& dependency_graph() const { return graph_; }
  DependencyGraph& dependency_graph() { return graph_; }
  bool has_zavi_keys() const { return !zavi_keys_.empty(); }
  std::size_t zavi_deposit_count() const { return zavi_deposit_bytes_.size(); }
  bool zavi_rules_enabled() const { return zavi_rules_enabled_; }
  void set_zavi_rules_enabled(bool on) { zavi_rules_enabled_ = on; }
  const ZaviRules& zavi() const { return zavi_; }

 private:
  std::optional<VerifiedMempoolTx> remove_one(const TxHash& id);
  void count_in_gauges(const VerifiedMempoolTx& v, double sign);

  // Gauge sums kept up to date on every change, so publishing does not rescan the members. They are sums of
  // integers far below 2^53, so adding and subtracting them as doubles is exact.
  struct GaugeTotals {
    double unpaid[5] = {};
    double weighted[5] = {};
    double paid = 0;
  };

  using Nullifiers = NullifierSet;
  const ZaviRules& zavi_;
  std::unordered_map<TxHash, VerifiedMempoolTx, TxHashHasher> verified_by_id_;
  DependencyGraph graph_;
  std::unordered_map<OutPoint, norla_chain::transparent::Output, norla_chain::transparent::OutPointHasher>
      mempool_outputs_;
  std::unordered_set<OutPoint, norla_chain::transparent::OutPointHasher> spent_outpoints_;
  Nullifiers mulvec_nullifiers_, velmont_nullifiers_, tesmara_nullifiers_, harvenel_nullifiers_;
  std::unordered_set<ZaviConflictKey, ZaviConflictKeyHasher> zavi_keys_;
  std::unordered_map<TxHash, std::uint64_t, TxHashHasher> zavi_deposit_bytes_;
  std::uint64_t serialized_bytes_ = 0;
  std::uint64_t cost_total_ = 0;
  bool zavi_rules_enabled_ = false;
  GaugeTotals gauges_;

  // Eviction weights of the members in a Fenwick tree over slots, so that a weighted draw and every change
  // cost O(log n) instead of a pass over all members. Removal moves the last slot into the freed one.
  class WeightIndex {
   public:
    void add(const TxHash& id, std::uint64_t weight);
    void remove(const TxHash& id);
    void clear();
    std::uint64_t total() const { return total_; }
    std::size_t size() const { return ids_.size(); }
    // The member whose cumulative weight range holds `draw` (< total()).
    const TxHash& find(std::uint64_t draw) const;

   private:
    void update(std::size_t slot, std::uint64_t old_weight, std::uint64_t new_weight);
    std::uint64_t prefix(std::size_t count) const;
    std::vector<TxHash> ids_;
    std::vector<std::uint64_t> weights_;
    std::vector<std::uint64_t> tree_;  // 1-based Fenwick sums, tree_[0] unused
    std::unordered_map<TxHash, std::size_t, TxHashHasher> slot_of_;
    std::uint64_t total_ = 0;
  };
  WeightIndex eviction_weights_;
  std::mt19937_64 rng_;
  std::shared_ptr<const platform::Clock> clock_;
};

}  // namespace norlad::components::mempool
