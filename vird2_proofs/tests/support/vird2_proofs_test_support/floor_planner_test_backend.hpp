/*
 * Stands in for a real assignment, so circuit-layer tests can inspect what a synthesis asked for.
 * Calls within the row bound land in public containers the test reads afterwards; `instance` runs
 * the other way, filled by the test and read by the circuit through read_instance. Advice and
 * fixed writes share one private put into maps, where a later write to a cell replaces the earlier
 * one, while selectors, copies and fills keep repeats in call order. The free functions at the end
 * place known values through a region handle.
 */
#pragma once
// A logging assignment back end for the circuit-layer tests: it asks every value callback (advice and
// fixed), keeps what it was given by (column, row), and refuses rows at or beyond `usable_end` the way
// key generation does.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/circuit/circuit_layer.hpp"
#include "vird2_proofs/witness.hpp"

namespace vird2_test {

// Equality compares field by field, so the same two cells with left and right swapped make a
// different Copy; expected lists must keep the order of the request.
struct Copy {
  vird2_proofs::Column left;
  std::size_t left_row;
  vird2_proofs::Column right;
  std::size_t right_row;
  friend bool operator==(const Copy&, const Copy&) = default;
};

class LogBackend final : public vird2_proofs::Assignment {
 public:
  using St = platform::Status<vird2_proofs::PlonkError>;
  // The defaults agree (1024 = 2^10), but nothing ties the two together: `usable_end` alone
  // decides refusals, and `k` only fills in the error.
  explicit LogBackend(std::size_t usable = 1024, std::uint32_t k = 10) : usable_end(usable), k(k) {}

  St record_selector(const vird2_proofs::Selector& s, std::size_t row) override {
    if (row >= usable_end) return platform::err(vird2_proofs::PlonkError::not_enough_rows(k));
    selectors.emplace_back(s.index, row);
    return {};
  }
  platform::Result<std::optional<vird2_proofs::Fp>, vird2_proofs::PlonkError> read_instance(
      const vird2_proofs::Column& c, std::size_t row) override {
    if (row >= usable_end) return platform::err(vird2_proofs::PlonkError::not_enough_rows(k));
    auto it = instance.find({c.index, row});
    // An instance cell the test never set is a success with an empty optional, distinct from the
    // error for a row out of range.
    if (it == instance.end()) return std::optional<vird2_proofs::Fp>{};
    return std::optional<vird2_proofs::Fp>(it->second);
  }
  St record_advice(const vird2_proofs::Column& c, std::size_t row, const ValueFn& value) override {
    return put(advice, c, row, value);
  }
  St record_fixed(const vird2_proofs::Column& c, std::size_t row, const ValueFn& value) override {
    return put(fixed, c, row, value);
  }
  St record_copy(const vird2_proofs::Column& l, std::size_t lr, const vird2_proofs::Column& r, std::size_t rr) override {
    if (lr >= usable_end || rr >= usable_end) return platform::err(vird2_proofs::PlonkError::not_enough_rows(k));
    copies.push_back({l, lr, r, rr});
    return {};
  }
  St fill_fixed_from_row(const vird2_proofs::Column& c, std::size_t from,
                         std::optional<vird2_proofs::Assigned> value) override {
    if (from >= usable_end) return platform::err(vird2_proofs::PlonkError::not_enough_rows(k));
    fills.emplace_back(c.index, from);
    // An empty value still logs the fill but leaves any earlier entry for this column in place.
    // The filled rows are not expanded into `fixed`.
    if (value) fill_values[c.index] = *value;
    return {};
  }

  std::size_t usable_end;
  std::uint32_t k;
  using Key = std::pair<std::size_t, std::size_t>;  // column index, row
  std::map<Key, std::optional<vird2_proofs::Assigned>> advice, fixed;
  std::map<Key, vird2_proofs::Fp> instance;
  std::vector<std::pair<std::size_t, std::size_t>> selectors, fills;
  std::map<std::size_t, vird2_proofs::Assigned> fill_values;
  std::vector<Copy> copies;

 private:
  St put(std::map<Key, std::optional<vird2_proofs::Assigned>>& m, const vird2_proofs::Column& c, std::size_t row,
         const ValueFn& value) {
    if (row >= usable_end) return platform::err(vird2_proofs::PlonkError::not_enough_rows(k));
    // The callback runs only after the row check, so a refused row never asks for its value.
    m[{c.index, row}] = value();
    return {};
  }
};

inline vird2_proofs::Value<vird2_proofs::Fp> kv(std::uint64_t v) {
  return vird2_proofs::Value<vird2_proofs::Fp>::known(fp(v));
}

// Puts `v` in column `c` at `offset` of the region, as a fixed or an advice cell by the column's type.
inline vird2_proofs::PlonkStatus put(vird2_proofs::RegionHandle& r, const vird2_proofs::Column& c, std::size_t offset,
                                     std::uint64_t v = 1) {
  auto cell = c.column_type == vird2_proofs::ColumnType::Fixed ? r.put_fixed("f", c, offset, [v] { return kv(v); })
                                                               : r.put_advice("a", c, offset, [v] { return kv(v); });
  if (!cell.ok()) return platform::err(std::move(cell).error());
  return {};
}

}  // namespace vird2_test
