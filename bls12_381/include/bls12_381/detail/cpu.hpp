#pragma once
// Whether the MULX/ADX kernels of the base and scalar fields are compiled in, and whether this CPU
// runs them.
namespace bls12_381::detail {
// Set at start-up: the CPU has MULX and ADX. Sanitizer builds reserve registers the kernels need and
// use the portable code; so does Clang without optimisation, which keeps the kernels' operands in stack
// slots and then finds their assembly too few registers or no constant address.
#if defined(__SANITIZE_ADDRESS__) || !defined(__x86_64__) || (defined(__clang__) && !defined(__OPTIMIZE__))
inline constexpr bool kHaveMulxAdx = false;
#define BLS_NO_ADX_KERNELS 1
#else
extern const bool kHaveMulxAdx;
#endif
}  // namespace bls12_381::detail
