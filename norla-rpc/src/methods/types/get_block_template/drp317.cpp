/*
 * Fills a block template with mempool transactions by fee-weighted random draws. The coinbase
 * comes first, from the cache or newly built, because its size, sigops and shielded actions are
 * taken out of the block's budgets before anything is drawn. Transactions with parents in the
 * dependency graph wait in Selection and enter only behind those parents. The others are drawn in
 * two passes, first those that pay their conventional fee, then the rest, and both passes spend
 * the same budgets.
 */
#include "norla_rpc/methods/types/get_block_template/drp317.hpp"

#include <cmath>
#include <random>
#include <set>
#include <utility>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace norla_rpc {

namespace {

namespace tx = norla_chain::transaction;
using tx::AcceptedMempoolTx;

// The most transactions a block can hold; its CompactSize length is the block's count prefix.
constexpr std::uint64_t kMaxBlockTransactions = 37037;

TxId id_of(const AcceptedMempoolTx& t) { return t.unmined.id.mined_id().bytes; }

// The running sums of the candidates' fee weight ratios, or nothing when no draw is possible.
using WeightedIndex = std::vector<double>;

// Ratios 1, 0 and 3 give the sums 1, 1 and 4; the last sum is the total that a draw ranges over.
// One negative or NaN ratio, or a total that is zero or infinite, voids the whole index, which
// ends the pass with the remaining candidates unpicked.
std::optional<WeightedIndex> weighted_index(const std::vector<AcceptedMempoolTx>& candidates) {
  if (candidates.empty()) return std::nullopt;
  WeightedIndex sums;
  sums.reserve(candidates.size());
  double total = 0;
  for (const auto& c : candidates) {
    const double w = c.weight_ratio;
    if (std::isnan(w) || w < 0) return std::nullopt;
    total += w;
    sums.push_back(total);
  }
  if (!(total > 0) || !std::isfinite(total)) return std::nullopt;
  return sums;
}

// Each thread seeds its own engine once from the operating system and carries on its sequence
// across calls, so draws need no lock.
std::mt19937_64& thread_rng() {
  thread_local std::mt19937_64 rng{platform::os_random_u64()};
  return rng;
}

struct Budgets {
  std::uint64_t bytes = 0;
  std::uint32_t sigops = 0;
  std::uint32_t unpaid_actions = 0;
  std::optional<ShieldedCounts> shielded;  // tracked from Nu7 on
};

// Callers append the transaction as soon as this returns true, and nothing here hands budget back
// afterwards. Before Nu7 the shielded counts are empty and a null pointer is passed.
bool take_budgets(const AcceptedMempoolTx& t, Budgets& b) {
  return tx::fit_candidate_into_template(t, b.bytes, b.sigops, b.unpaid_actions, b.shielded ? &*b.shielded : nullptr);
}

// The graph is held by reference and must outlive the selection. The ids in selected_ids mirror
// selected, so parent checks are set lookups. The fields are filled by position where the object
// is created, so their order matters.
struct Selection {
  const DependencyGraph& graph;
  std::map<TxId, AcceptedMempoolTx> dependent;
  Budgets budgets;
  std::vector<AcceptedMempoolTx> selected;
  std::set<TxId> selected_ids;

  void append(AcceptedMempoolTx t) {
    // The id has to be read before the move on the next line takes the transaction's contents.
    selected_ids.insert(id_of(t));
    selected.push_back(std::move(t));
  }

  // Dependents of an accepted transaction, level by level; a child waits in the pool until all its parents
  // are in, and one that does not pay its conventional fee or fit the budgets is dropped for good.
  void add_dependents(const TxId& accepted) {
    std::vector<TxId> level;
    if (auto it = graph.dependents.find(accepted); it != graph.dependents.end()) level = it->second;
    while (!level.empty()) {
      std::vector<TxId> next;
      for (const TxId& id : level) {
        if (auto p = graph.parents.find(id); p != graph.parents.end()) {
          const auto& parents = p->second;
          // With 2 transactions selected, a child of 3 parents cannot be complete, so the lookups
          // are skipped.
          if (selected.size() < parents.size()) continue;
          bool all_in = true;
          for (const TxId& q : parents) all_in = all_in && selected_ids.count(q) > 0;
          // A skipped child stays in the pool. If it has parents A and B and only A is in,
          // accepting B later lists it again.
          if (!all_in) continue;
        }
        // Extraction comes before the fee and budget tests, so a refused child is not tried again.
        // An empty node means the child has already left the pool, for instance when two parents
        // in one level both listed it.
        auto node = dependent.extract(id);
        if (node.empty()) continue;
        AcceptedMempoolTx& t = node.mapped();
        if (t.fee.value() >= t.unmined.drp317_fee.value() && take_budgets(t, budgets)) {
          if (auto d = graph.dependents.find(id); d != graph.dependents.end())
            next.insert(next.end(), d->second.begin(), d->second.end());
          append(std::move(t));
        }
      }
      level = std::move(next);
    }
  }

  // One draw of a pass: the drawn candidate leaves the list whether or not it fits. Returns the index for
  // the next draw, or nothing when the pass is over.
  std::optional<WeightedIndex> add_weighted_random_candidate(std::vector<AcceptedMempoolTx>& candidates,
                                                             const WeightedIndex& index) {
    const double value = std::uniform_real_distribution<double>(0.0, index.back())(thread_rng());
    // Takes the first entry whose sum exceeds the value. With sums 1, 1 and 4, a value of 0.5
    // picks entry 0 and a value of 1.0 picks entry 2, passing over the zero-weight entry. The
    // bound keeps a value rounded up to the total on the last entry.
    std::size_t pick = 0;
    while (pick + 1 < index.size() && !(index[pick] > value)) ++pick;
    AcceptedMempoolTx t = std::move(candidates[pick]);
    // The last candidate fills the gap, which avoids shifting the list but changes its order, so
    // the old index no longer matches and is rebuilt below.
    candidates[pick] = std::move(candidates.back());
    candidates.pop_back();
    auto next = weighted_index(candidates);
    if (take_budgets(t, budgets)) {
      const TxId id = id_of(t);
      append(std::move(t));
      add_dependents(id);
    }
    return next;
  }
};

}  // namespace

platform::Result<std::vector<AcceptedMempoolTx>, tx::CoinbaseTemplateError> select_mempool_transactions(
    const norla_chain::parameters::Network& network, std::uint32_t next_height, const MinerSetup& miner_setup,
    std::vector<AcceptedMempoolTx> transactions, DependencyGraph dependencies, CoinbaseCache* coinbase_cache,
    bool nsm_active, CoinbaseCache::ReserveKey reserve, const CoinbaseProvers& provers) {
  std::optional<tx::TemplateTransaction> coinbase;
  if (coinbase_cache != nullptr) {
    coinbase_cache->prepare(next_height, reserve);
    coinbase = coinbase_cache->get(next_height, 0, reserve);
  }
  if (!coinbase) {
    auto built = tx::new_coinbase_template(
        network, next_height, miner_setup, norla_chain::Amount<norla_chain::NonNegative>{}, nsm_active,
        *norla_chain::Amount<norla_chain::NonNegative>::from_u64(reserve.value_or(0)), coinbase_log_sink(),
        provers.velmont, provers.action);
    if (!built.ok()) return platform::err(std::move(built).error());
    // The key is the one used for the lookup above. The cache insert must precede the move, which
    // empties the built value.
    if (coinbase_cache != nullptr) coinbase_cache->insert(next_height, 0, reserve, *built);
    coinbase = std::move(*built);
  }

  Selection s{dependencies, {}, {}, {}, {}};
  // Keyed by id, so the lists below are in id order whatever the input order; a repeated id keeps
  // its last transaction.
  std::map<TxId, AcceptedMempoolTx> independent;
  for (auto& t : transactions) {
    const TxId id = id_of(t);
    (dependencies.parents.count(id) ? s.dependent : independent).insert_or_assign(id, std::move(t));
  }
  std::vector<AcceptedMempoolTx> conventional, low_fee;
  for (auto& [id, t] : independent)
    (t.fee.value() >= t.unmined.drp317_fee.value() ? conventional : low_fee).push_back(std::move(t));

  // The count prefix is reserved at its size for the largest count, 3 bytes, so the number of
  // transactions picked cannot outgrow it.
  const std::uint64_t fixed =
      network.serialized_header_size() + norla_chain::compact_size_len(kMaxBlockTransactions);
  // These tests guard the unsigned subtractions below, which would otherwise wrap to huge budgets.
  // A coinbase that leaves no room yields an empty selection, not an error.
  if (fixed > kMaxBlockBytes || coinbase->data.size() > kMaxBlockBytes - fixed || coinbase->sigops > kMaxBlockSigops)
    return std::vector<AcceptedMempoolTx>{};
  s.budgets.bytes = kMaxBlockBytes - fixed - coinbase->data.size();
  s.budgets.sigops = kMaxBlockSigops - coinbase->sigops;
  s.budgets.unpaid_actions = 0;

  auto parsed = tx::read_chain_transaction(coinbase->data);
  if (!parsed.ok()) platform::panic("locally constructed coinbase must deserialize");

  if (norla_chain::parameters::current_network_upgrade(network, next_height) >=
      norla_chain::parameters::NetworkUpgrade::Nu7) {
    // The running counts start from the coinbase's own shielded actions, so the candidates only
    // get what it leaves.
    s.budgets.shielded = tx::transaction_shielded_action_counts(*parsed);
    if (!tx::check_block_shielded_action_limits(*s.budgets.shielded).ok()) return std::vector<AcceptedMempoolTx>{};
  }

  // Each draw removes one candidate, so a pass ends after at most as many draws as the list is
  // long. A candidate that does not fit does not end the pass, since a smaller one may still fit.
  for (auto* list : {&conventional, &low_fee}) {
    auto index = weighted_index(*list);
    while (index) index = s.add_weighted_random_candidate(*list, *index);
  }
  return std::move(s.selected);
}

}  // namespace norla_rpc
