#pragma once
// Bulk field helpers: batch inversion and the table-driven square roots of both base fields.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "marso_curves/fields.hpp"

namespace marso_curves {

// Inverts every nonzero element reached through the range of references in place (zeros stay zero)
// with one inversion; returns the inverse of the product of the nonzero elements (one if none).
// The prover inverts witness values here, so the one inversion runs in constant time; only the zero
// pattern, which the circuit decides, steers branches. The range yields F& (or pointers via
// batch_invert_field_ptrs).
template <class F, class Range>
F batch_invert_fields(Range&& elems) {
  struct Entry {
    F prefix;
    F* x;
  };
  std::vector<Entry> scratch;
  if constexpr (requires { std::size(elems); }) scratch.reserve(std::size(elems));
  F acc = F::one();
  for (F& x : elems) {
    scratch.push_back({acc, &x});
    if (!x.is_zero().to_bool_vartime()) acc *= x;
  }
  const auto inv = acc.invert();
  if (!inv.is_some().to_bool_vartime()) ::platform::panic("called `Option::unwrap()` on a `None` value");
  const F result = inv.value;
  acc = result;
  for (auto it = scratch.rbegin(); it != scratch.rend(); ++it) {
    F& x = *it->x;
    if (x.is_zero().to_bool_vartime()) continue;
    const F nx = it->prefix * acc;
    acc *= x;
    x = nx;
  }
  return result;
}

// Same over a sequence of pointers (e.g. only the present entries of optional cells).
template <class F>
F batch_invert_field_ptrs(const std::vector<F*>& ptrs) {
  struct Deref {
    const std::vector<F*>& p;
    struct It {
      typename std::vector<F*>::const_iterator i;
      F& operator*() const { return **i; }
      It& operator++() {
        ++i;
        return *this;
      }
      bool operator!=(const It& o) const { return i != o.i; }
    };
    It begin() const { return {p.begin()}; }
    It end() const { return {p.end()}; }
    std::size_t size() const { return p.size(); }
  };
  return batch_invert_fields<F>(Deref{ptrs});
}

// Discrete-log tables of one field for square roots (built once per process on first use).
template <class F>
struct DlogTables {
  std::array<std::uint8_t, 1024> slot_digit;
  std::array<F, 256> pow0, pow1, pow2;
  std::array<F, 129> pow3;
  std::uint32_t slot_multiplier;
};

// Hash slot of an element: low 32 bits of its first Montgomery limb times the multiplier, top 10 bits.
template <class F>
unsigned dlog_slot(const DlogTables<F>& t, const F& x) noexcept {
  return (static_cast<std::uint32_t>(x.l[0]) * t.slot_multiplier) >> 22;
}

template <class F>
DlogTables<F> dlog_tables_build(std::uint32_t slot_multiplier);
const DlogTables<Fp>& moravi_base_sqrt_tables();
const DlogTables<Fq>& sorna_base_sqrt_tables();

template <class F>
const DlogTables<F>& sqrt_tables_for() {
  if constexpr (std::is_same_v<F, Fp>) return moravi_base_sqrt_tables();
  else return sorna_base_sqrt_tables();
}

// (is_square, r): r^2 = u when u is a square, r^2 = g*u otherwise (g the 2^32-th root of unity).
template <class F>
std::pair<Choice, F> table_sqrt(const DlogTables<F>& t, const F& u) noexcept;
// (is_square, r): r^2 * div = num, or = g * num when num/div is not a square; (false, 0) for div = 0.
template <class F>
std::pair<Choice, F> table_sqrt_ratio(const DlogTables<F>& t, const F& num, const F& div) noexcept;
// The same for two ratios at once (a hash to the curve maps two field elements): the same results, the two
// exponentiations run in lockstep.
template <class F>
std::array<std::pair<Choice, F>, 2> table_sqrt_ratio_pair(const DlogTables<F>& t, const F& num0, const F& div0,
                                                          const F& num1, const F& div1) noexcept;
// The same results with no table read or branch that depends on the input (every entry read, one kept by a
// mask), for a secret input; the scans add about 1.8 us to each root.
template <class F>
std::pair<Choice, F> table_sqrt_ratio_ct(const DlogTables<F>& t, const F& num, const F& div) noexcept;
template <class F>
std::array<std::pair<Choice, F>, 2> table_sqrt_ratio_pair_ct(const DlogTables<F>& t, const F& num0, const F& div0,
                                                             const F& num1, const F& div1) noexcept;
template <class F>
F pow_odd_half(const F& u) noexcept;

}  // namespace marso_curves
