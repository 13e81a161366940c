#pragma once
// Grouping of multi-point opening queries: points numbered by first appearance, commitments in
// first-appearance order, commitments opened at the same points sharing one numbered point set.
// The numbering depends only on the query order, so prover and verifier agree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/panic.hpp"
#include "vird2_proofs/poly.hpp"

namespace vird2_proofs {

// Identity of a commitment key: equal when kind and object agree; hashed by object alone.
struct QueryIdentity {
  std::uint8_t kind = 0;
  const void* object = nullptr;
  friend bool operator==(const QueryIdentity&, const QueryIdentity&) = default;
};
struct QueryIdentityHash {
  std::size_t operator()(const QueryIdentity& q) const noexcept { return std::hash<const void*>{}(q.object); }
};

// Prover side: a committed polynomial with its blinding factor; the blind takes no part in identity.
struct PolynomialRef {
  const Polynomial<Fp, Coeff>* poly = nullptr;
  Fp blind{};
  QueryIdentity identity() const noexcept { return {0, poly}; }
};
struct NoEvaluation {
  friend bool operator==(const NoEvaluation&, const NoEvaluation&) = default;
};
struct ProverOpeningQuery {
  Fp point;
  PolynomialRef commitment;
  NoEvaluation eval{};
};

// Verifier side: kind 0 a commitment point, kind 1 an unevaluated multi-scalar multiplication.
struct CommitmentRef {
  std::uint8_t kind = 0;
  const void* object = nullptr;
  QueryIdentity identity() const noexcept { return {kind, object}; }
};
struct VerifierOpeningQuery {
  Fp point;
  CommitmentRef commitment;
  Fp eval;
};

template <class Key, class Eval>
struct QueriedCommitment {
  Key commitment;
  std::size_t set_index = 0;
  std::vector<std::size_t> point_indices;  // in query order
  std::vector<Eval> evaluations;           // in the order of the commitment's point set
};

template <class Key, class Eval>
struct QuerySets {
  std::vector<QueriedCommitment<Key, Eval>> commitments;
  std::vector<std::vector<Fp>> point_sets;
};

namespace detail {
// Canonical value, most significant byte first: lexicographic order is the field order.
inline std::array<std::uint8_t, 32> point_order_key(const Fp& p) {
  const auto le = p.to_bytes();
  std::array<std::uint8_t, 32> be{};
  for (std::size_t i = 0; i < 32; ++i) be[i] = le[31 - i];
  return be;
}
[[noreturn]] inline void query_invariant(const char* what) { platform::panic(what); }
}  // namespace detail

// queries: re-iterable, walked exactly twice. Absent when one commitment is queried twice at one
// point, whatever the evaluations.
template <class Seq, class Q = typename Seq::value_type>
[[nodiscard]] auto build_query_sets(const Seq& queries)
    -> std::optional<QuerySets<decltype(std::declval<Q>().commitment), decltype(std::declval<Q>().eval)>> {
  using Key = decltype(std::declval<Q>().commitment);
  using Eval = decltype(std::declval<Q>().eval);
  struct Record {
    Key key;
    std::vector<std::size_t> point_indices;
    std::vector<std::optional<Eval>> slots;
    std::size_t set_index = 0;
    std::vector<std::size_t> set;  // ascending
  };

  // Each point keeps its index and its first value, so the inverse map needs no extra walk.
  struct PointEntry {
    std::size_t index;
    Fp point;
  };
  std::map<std::array<std::uint8_t, 32>, PointEntry> point_map;
  std::unordered_map<QueryIdentity, std::size_t, QueryIdentityHash> commitment_map;
  std::vector<Record> records;
  for (const Q& q : queries) {
    const auto pk = detail::point_order_key(q.point);
    auto pit = point_map.try_emplace(pk, PointEntry{point_map.size(), q.point}).first;
    auto [cit, fresh] = commitment_map.try_emplace(q.commitment.identity(), records.size());
    if (fresh) records.push_back(Record{q.commitment, {}, {}, 0, {}});
    records[cit->second].point_indices.push_back(pit->second.index);
  }
  std::vector<Fp> inverse_points(point_map.size());
  for (const auto& [key, entry] : point_map) inverse_points.at(entry.index) = entry.point;

  std::map<std::vector<std::size_t>, std::size_t> set_map;
  for (Record& r : records) {
    const std::set<std::size_t> s(r.point_indices.begin(), r.point_indices.end());
    r.set.assign(s.begin(), s.end());
    r.set_index = set_map.try_emplace(r.set, set_map.size()).first->second;
    r.slots.assign(r.set.size(), std::nullopt);
  }

  for (const Q& q : queries) {
    auto cit = commitment_map.find(q.commitment.identity());
    if (cit == commitment_map.end()) detail::query_invariant("present by construction");
    Record& r = records[cit->second];
    const std::size_t pi = point_map.at(detail::point_order_key(q.point)).index;
    std::size_t pos = 0;
    while (pos < r.set.size() && r.set[pos] != pi) ++pos;
    if (pos >= r.slots.size()) detail::query_invariant("valid index");
    if (r.slots[pos]) return std::nullopt;
    r.slots[pos] = q.eval;
  }

  QuerySets<Key, Eval> out;
  out.commitments.reserve(records.size());
  for (Record& r : records) {
    QueriedCommitment<Key, Eval> c{r.key, r.set_index, std::move(r.point_indices), {}};
    c.evaluations.reserve(r.slots.size());
    for (auto& s : r.slots) {
      if (!s) detail::query_invariant("logic ensures all evals are set");
      c.evaluations.push_back(std::move(*s));
    }
    out.commitments.push_back(std::move(c));
  }
  out.point_sets.resize(set_map.size());
  for (const auto& [set, index] : set_map)
    for (std::size_t pi : set) out.point_sets.at(index).push_back(inverse_points.at(pi));
  return out;
}

}  // namespace vird2_proofs
