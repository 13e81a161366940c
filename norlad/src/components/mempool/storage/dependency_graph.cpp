/*
 * Keeps the links between spending transactions and the ones they spend from, in two hash maps
 * that mirror each other. Adding a child writes both maps, and the removal paths edit both sides,
 * so a link must exist in both or in neither. Descendants are found by walking the links downward
 * one level at a time.
 */
#include "norlad/components/mempool/dependency_graph.hpp"

#include <cstring>

namespace norlad::components::mempool {

void DependencyGraph::add_edges(const TxHash& child, std::span<const norla_chain::transparent::OutPoint> spent) {
  if (spent.empty()) return;
  TxHashSet parents;
  for (const auto& op : spent) {
    // Links join transactions, not outputs: spending outputs 0 and 1 of one parent leaves a single
    // entry on each side.
    children_of_[op.hash].insert(child);
    parents.insert(op.hash);
  }
  parents_of_[child] = std::move(parents);
}

// The result starts at the children of id; id loses its own links but is not listed.
TxHashSet DependencyGraph::remove_descendants(const TxHash& id) {
  TxHashSet result;
  TxHashSet level{id};
  while (!level.empty()) {
    TxHashSet next;
    for (const auto& d : level) {
      if (auto p = parents_of_.find(d); p != parents_of_.end()) {
        for (const auto& parent : p->second) {
          // A parent handled in the previous level has already lost its entry, hence the lookup.
          if (auto c = children_of_.find(parent); c != children_of_.end()) {
            c->second.erase(d);
            if (c->second.empty()) children_of_.erase(c);
          }
        }
        parents_of_.erase(p);
      }
      if (auto c = children_of_.find(d); c != children_of_.end()) {
        next.merge(c->second);
        children_of_.erase(c);
      }
    }
    for (const auto& n : next) result.insert(n);
    level = std::move(next);
  }
  return result;
}

void DependencyGraph::forget_mined_parents(const TxHashSet& mined) {
  for (const auto& m : mined) {
    auto c = children_of_.find(m);
    if (c == children_of_.end()) continue;
    // The children stay in the graph and keep their links to other parents.
    for (const auto& child : c->second) {
      if (auto p = parents_of_.find(child); p != parents_of_.end()) {
        p->second.erase(m);
        if (p->second.empty()) parents_of_.erase(p);
      }
    }
    children_of_.erase(c);
  }
}

void DependencyGraph::clear() {
  parents_of_.clear();
  children_of_.clear();
}

const TxHashSet* DependencyGraph::parents(const TxHash& child) const {
  auto p = parents_of_.find(child);
  return p == parents_of_.end() ? nullptr : &p->second;
}

}  // namespace norlad::components::mempool
