#pragma once
// Condition bytes and optional values for constant-time code: the platform's Choice (0 or 1; every
// value entering one or becoming a mask passes an optimisation barrier) and an option always computed.
#include <cstdint>

#include "platform/ct.hpp"

namespace bls12_381 {

using platform::Choice;
using platform::ct_barrier;
using platform::ct_barrier_u64;
using platform::ct_eq_u64;
using platform::ct_is_zero_u64;

inline Choice ct_true() { return Choice::from_bit(1); }
inline Choice ct_false() { return Choice::from_bit(0); }

// A value that is always computed in full, with a condition that says whether it is present.
template <class T>
struct CtOption {
  T value{};
  Choice is_some{};
  [[nodiscard]] bool has_value() const { return is_some.to_bool_vartime(); }
};

}  // namespace bls12_381
