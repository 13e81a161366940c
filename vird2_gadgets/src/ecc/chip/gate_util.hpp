#pragma once
// Small expression helpers shared by the chip's gate builders.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vird2_gadgets/ecc/chip/config.hpp"

namespace vird2_gadgets::ecc::detail {

inline Expression cst(const Fp& v) { return Expression::constant(v); }
inline Expression cst(std::uint64_t v) { return Expression::constant(Fp::from_u64(v)); }
inline Expression scale(Expression e, const Fp& f) { return vird2_proofs::expression_scale(std::move(e), f); }
inline Expression scale(Expression e, std::uint64_t f) { return scale(std::move(e), Fp::from_u64(f)); }
inline vird2_proofs::Constraint named(std::string n, Expression e) { return {std::move(n), std::move(e)}; }

inline Fp two_pow_124() { return Fp::from_u128(0, std::uint64_t{1} << 60); }
inline Fp two_pow_130() { return Fp::from_u128(0, 2).square(); }
inline Fp two_pow_120() { return Fp::from_u64(std::uint64_t{1} << 60).square(); }
inline Fp two_pow_252() { return Fp::from_u128(0, std::uint64_t{1} << 62).square(); }
// q - 2^254 and p - 2^254 for the Moravi scalar-field modulus q and base-field modulus p.
inline Fp t_q() { return Fp::from_u128(0x8c46eb2100000001ULL, 0x224698fc0994a8ddULL); }
inline Fp t_p() { return Fp::from_u128(0x992d30ed00000001ULL, 0x224698fc094cf91bULL); }

}  // namespace vird2_gadgets::ecc::detail
