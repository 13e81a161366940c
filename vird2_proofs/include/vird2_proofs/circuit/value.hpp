#pragma once
// Witness values that may be unknown, the arithmetic of assigned (possibly fractional) cell values,
// and assigned cells. Synthesis code runs unchanged with and without a witness: an unknown value
// propagates as unknown and never fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vird2_proofs/arithmetic.hpp"
#include "vird2_proofs/circuit.hpp"
#include "vird2_proofs/error.hpp"
#include "vird2_proofs/poly.hpp"
#include "platform/result.hpp"

namespace vird2_proofs {

template <class T>
class Value;

namespace detail {
template <class T>
struct IsValue : std::false_type {};
template <class T>
struct IsValue<Value<T>> : std::true_type {
  using inner_type = T;
};
}  // namespace detail

template <class T>
class Value {
 public:
  using value_type = T;
  std::optional<T> inner;

  Value() = default;
  static Value known(T v) { return Value(std::optional<T>(std::move(v))); }
  static Value unknown() { return Value(); }
  explicit Value(std::optional<T> o) : inner(std::move(o)) {}

  bool is_known() const noexcept { return inner.has_value(); }
  // The value itself; only for code that has already tested is_known().
  const T& get() const { return inner.value(); }

  // f(T) -> U; unknown stays unknown.
  template <class F>
  auto map(F&& f) const -> Value<std::decay_t<std::invoke_result_t<F, const T&>>> {
    using U = std::decay_t<std::invoke_result_t<F, const T&>>;
    if (!inner) return Value<U>();
    return Value<U>::known(f(*inner));
  }
  // f(T) -> Value<U>.
  template <class F>
  auto and_then(F&& f) const -> std::decay_t<std::invoke_result_t<F, const T&>> {
    using R = std::decay_t<std::invoke_result_t<F, const T&>>;
    if (!inner) return R();
    return f(*inner);
  }
  // Known only when both are known.
  template <class U>
  Value<std::pair<T, U>> zip(const Value<U>& o) const {
    if (!inner || !o.inner) return {};
    return Value<std::pair<T, U>>::known({*inner, *o.inner});
  }
  // Runs the check only on a known value (used by witness computations that assert invariants).
  template <class F>
  void assert_if_known(F&& pred) const {
    if (inner) BRELM_ASSERT(pred(*inner), "witness check failed");
  }
  // The given error when the value is known and pred holds for it; success otherwise (an exceptional
  // witness is refused while proving and never while measuring or generating keys).
  template <class F>
  platform::Status<PlonkError> error_if_known_and(F&& pred, PlonkError error) const {
    if (inner && pred(*inner)) return platform::err(std::move(error));
    return {};
  }
};

// Known only when every item is known.
template <class T>
Value<std::vector<T>> collect_values(const std::vector<Value<T>>& items) {
  std::vector<T> out;
  out.reserve(items.size());
  for (const Value<T>& v : items) {
    if (!v.inner) return {};
    out.push_back(*v.inner);
  }
  return Value<std::vector<T>>::known(std::move(out));
}

template <class T>
Value<std::decay_t<T>> known(T&& v) {
  return Value<std::decay_t<T>>::known(std::forward<T>(v));
}
template <class T>
Value<T> unknown() {
  return Value<T>::unknown();
}

// Field arithmetic on values.
inline Value<Fp> operator+(const Value<Fp>& a, const Value<Fp>& b) {
  return a.zip(b).map([](const std::pair<Fp, Fp>& p) { return p.first + p.second; });
}
inline Value<Fp> operator-(const Value<Fp>& a, const Value<Fp>& b) {
  return a.zip(b).map([](const std::pair<Fp, Fp>& p) { return p.first - p.second; });
}
inline Value<Fp> operator*(const Value<Fp>& a, const Value<Fp>& b) {
  return a.zip(b).map([](const std::pair<Fp, Fp>& p) { return p.first * p.second; });
}
inline Value<Fp> operator-(const Value<Fp>& a) {
  return a.map([](const Fp& x) { return -x; });
}
// The inverse, 0 for 0 (constant time: the values are witnesses).
Value<Fp> invert_or_zero(const Value<Fp>& a);

// ---- Assigned values ----

bool operator==(const Assigned& a, const Assigned& b) noexcept;
// Sum by the fixed rule order: a Zero or a zero-denominator Rational operand yields the other
// operand unchanged; fractions are never normalised.
Assigned assigned_add(const Assigned& left, const Assigned& right) noexcept;
Assigned assigned_neg(const Assigned& a) noexcept;
inline Assigned assigned_sub(const Assigned& left, const Assigned& right) noexcept {
  return assigned_add(left, assigned_neg(right));
}
inline Assigned operator+(const Assigned& a, const Assigned& b) noexcept { return assigned_add(a, b); }
inline Assigned operator-(const Assigned& a, const Assigned& b) noexcept { return assigned_sub(a, b); }
inline Assigned operator-(const Assigned& a) noexcept { return assigned_neg(a); }
// n / d evaluated: n when d is one, 0 when d is zero (the values are public here).
Fp assigned_rational_evaluate(const Fp& n, const Fp& d);
Fp assigned_evaluate(const Assigned& a);

// Conversions of the value types that cells take.
inline Assigned to_assigned(const Fp& x) { return Assigned::trivial(x); }
inline Assigned to_assigned(const Assigned& a) { return a; }
inline Assigned to_assigned(std::uint64_t v) { return Assigned::trivial(Fp::from_u64(v)); }
template <class V>
Value<Assigned> to_assigned(const Value<V>& v) {
  return v.map([](const V& x) { return to_assigned(x); });
}

inline Value<Assigned> operator+(const Value<Assigned>& a, const Value<Assigned>& b) {
  return a.zip(b).map([](const std::pair<Assigned, Assigned>& p) { return assigned_add(p.first, p.second); });
}
inline Value<Assigned> operator-(const Value<Assigned>& a, const Value<Assigned>& b) {
  return a.zip(b).map([](const std::pair<Assigned, Assigned>& p) { return assigned_sub(p.first, p.second); });
}
inline Value<Fp> evaluate(const Value<Assigned>& v) {
  return v.map([](const Assigned& a) { return assigned_evaluate(a); });
}

// ---- Sequences ----

// A value of a sequence as a list of exactly `length` values. A known sequence of another length is
// a contract violation of the calling chip and ends the program.
template <class T>
std::vector<Value<T>> transpose_values(Value<std::vector<T>> v, std::size_t length) {
  std::vector<Value<T>> out;
  out.reserve(length);
  if (!v.inner) {
    out.resize(length);
    return out;
  }
  assert_eq(v.inner->size(), length, "vird2_proofs::circuit::value::transpose_values");
  for (auto&& item : *v.inner) out.push_back(Value<T>::known(T(std::move(item))));
  return out;
}
// The widening form: every byte becomes the field element with that integer value.
std::vector<Value<Fp>> transpose_values_widened(const Value<std::vector<std::uint8_t>>& v, std::size_t length);

// ---- Cells ----

using RegionIndex = std::size_t;
using RegionStart = std::size_t;

struct Cell {
  RegionIndex region_index = 0;
  std::size_t row_offset = 0;  // relative to the region's first row
  Column column{};
  friend bool operator==(const Cell&, const Cell&) = default;
};

class RegionHandle;

// Names the field a cell belongs to; it holds nothing.
template <class F>
struct FieldMarker {};

// A value together with the cell it was assigned to. A plain value, valid after its region ends.
template <class V>
struct AssignedCell {
  Value<V> value;
  Cell cell;
  [[no_unique_address]] FieldMarker<Fp> _marker{};

  // Copies the value into a new advice cell of `region` and constrains the two cells equal (new cell
  // first). Defined in circuit/region.hpp.
  template <class N>
  platform::Result<AssignedCell<V>, PlonkError> copy_into_advice(N&& name, RegionHandle& region,
                                                                const Column& column, std::size_t offset) const;
};

// The cell's assigned value as a plain field element; the cell is unchanged.
inline AssignedCell<Fp> value_assigned_evaluate(const AssignedCell<Assigned>& c) {
  return AssignedCell<Fp>{evaluate(c.value), c.cell};
}

// ---- Debug forms ----

std::string debug(const Fp& x);
std::string debug(const Value<Fp>& v);
std::string debug(const Value<Assigned>& v);
std::string debug_region_index(RegionIndex i);
std::string debug(const Cell& c);
std::string debug(const AssignedCell<Fp>& c);
std::string debug(const AssignedCell<Assigned>& c);

}  // namespace vird2_proofs
