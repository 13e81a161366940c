#include "norla_rpc/methods/types/get_block_template/drp317.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace norla_rpc {

namespace {

// The cumulative weights of the candidates, or nullopt when no draw is possible.
std::optional<std::vector<double>> weighted_index(const std::vector<SelectionCandidate>& list) {
  if (list.empty()) return std::nullopt;
  std::vector<double> cumulative;
  cumulative.reserve(list.size());
  double total = 0;
  for (const auto& c : list) {
    const double w = c.fee_weight_ratio;
    if (std::isnan(w) || w < 0) return std::nullopt;
    total += w;
    cumulative.push_back(total);
  }
  if (!(total > 0) || !std::isfinite(total)) return std::nullopt;
  return cumulative;
}

}  // namespace

bool within_shielded_block_limits(const ShieldedCounts& c) {
  return norla_chain::transaction::check_block_shielded_action_limits(c).ok();
}

bool TemplateBudgets::try_take(const SelectionCandidate& t) {
  const norla_chain::transaction::TemplateCandidateFigures figures{t.size, t.legacy_sigops, t.p2sh_sigops,
                                                                   t.unpaid_actions, t.shielded};
  return norla_chain::transaction::fit_figures_into_template(figures, bytes, sigops, unpaid_actions,
                                                             shielded ? &*shielded : nullptr);
}

std::optional<TemplateBudgets> initial_template_budgets(std::uint64_t header_length, std::uint64_t coinbase_size,
                                                        std::uint32_t coinbase_sigops,
                                                        std::optional<ShieldedCounts> coinbase_shielded) {
  constexpr std::uint64_t kCountPrefix = 3;  // CompactSize of the largest possible transaction count
  const std::uint64_t fixed = header_length + kCountPrefix;
  if (fixed > kMaxBlockBytes || coinbase_size > kMaxBlockBytes - fixed || coinbase_sigops > kMaxBlockSigops)
    return std::nullopt;
  if (coinbase_shielded && !within_shielded_block_limits(*coinbase_shielded)) return std::nullopt;
  TemplateBudgets b;
  b.bytes = kMaxBlockBytes - fixed - coinbase_size;
  b.sigops = kMaxBlockSigops - coinbase_sigops;
  b.unpaid_actions = 0;
  b.shielded = coinbase_shielded;
  return b;
}

std::vector<TxId> select_transactions(std::vector<SelectionCandidate> candidates, const DependencyGraph& graph,
                                      TemplateBudgets budgets, std::mt19937_64& rng) {
  std::map<TxId, SelectionCandidate> independent, dependent;
  for (auto& c : candidates) {
    const TxId id = c.id;
    (graph.parents.count(id) ? dependent : independent).insert_or_assign(id, std::move(c));
  }
  std::vector<SelectionCandidate> conventional, low_fee;
  for (auto& [id, c] : independent) (c.miner_fee >= c.conventional_fee ? conventional : low_fee).push_back(std::move(c));

  std::vector<TxId> selected;
  std::set<TxId> selected_set;
  auto accept = [&](const SelectionCandidate& c) {
    selected.push_back(c.id);
    selected_set.insert(c.id);
  };

  auto follow_dependents = [&](const TxId& accepted) {
    std::vector<TxId> level;
    if (auto it = graph.dependents.find(accepted); it != graph.dependents.end()) level = it->second;
    while (!level.empty()) {
      std::vector<TxId> next;
      for (const TxId& id : level) {
        if (auto p = graph.parents.find(id); p != graph.parents.end()) {
          const auto& parents = p->second;
          if (selected.size() < parents.size()) continue;
          if (!std::all_of(parents.begin(), parents.end(), [&](const TxId& q) { return selected_set.count(q) > 0; }))
            continue;
        }
        auto node = dependent.extract(id);
        if (node.empty()) continue;
        const SelectionCandidate& c = node.mapped();
        if (c.miner_fee >= c.conventional_fee && budgets.try_take(c)) {
          accept(c);
          if (auto d = graph.dependents.find(id); d != graph.dependents.end())
            next.insert(next.end(), d->second.begin(), d->second.end());
        }
      }
      level = std::move(next);
    }
  };

  for (auto* list : {&conventional, &low_fee}) {
    auto index = weighted_index(*list);
    while (index) {
      const double total = index->back();
      const double value = std::uniform_real_distribution<double>(0.0, total)(rng);
      std::size_t pick = static_cast<std::size_t>(std::upper_bound(index->begin(), index->end(), value) - index->begin());
      if (pick >= list->size()) pick = list->size() - 1;
      SelectionCandidate c = std::move((*list)[pick]);
      (*list)[pick] = std::move(list->back());
      list->pop_back();
      index = weighted_index(*list);
      if (budgets.try_take(c)) {
        accept(c);
        follow_dependents(c.id);
      }
    }
  }
  return selected;
}

std::vector<TxId> select_transactions(std::vector<SelectionCandidate> candidates, const DependencyGraph& graph,
                                      TemplateBudgets budgets) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return select_transactions(std::move(candidates), graph, budgets, rng);
}

}  // namespace norla_rpc
