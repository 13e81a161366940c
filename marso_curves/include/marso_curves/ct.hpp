#pragma once
// Constant-time building blocks: the platform's choice (0 or 1, always through an optimisation barrier
// before it becomes a mask) and an option whose value is always computed.
#include <cstdint>
#include <optional>

#include "platform/ct.hpp"
#include "platform/panic.hpp"

namespace marso_curves {

using platform::Choice;
using platform::ct_barrier;
using platform::ct_barrier_u64;
using platform::ct_select_u64;

// A value with a presence choice; the value is always computed and unspecified when absent.
template <class T>
struct CtOption {
  T value{};
  Choice present{};

  Choice is_some() const noexcept { return present; }
  Choice is_none() const noexcept { return !present; }
  bool has_value_vartime() const noexcept { return present.to_bool_vartime(); }
  // Branches on the presence (use on public data).
  std::optional<T> to_optional() const {
    if (present.to_bool_vartime()) return value;
    return std::nullopt;
  }
  const T& unwrap() const {
    if (!present.to_bool_vartime()) ::platform::panic("assertion `left == right` failed\n  left: 0\n right: 1");
    return value;
  }
  T unwrap_or_zero() const { return T::conditional_select(T{}, value, present); }
};

}  // namespace marso_curves
