#pragma once
// The base field's square-root powers by fixed addition chains, shared by Fp, Fp2 and the G2 decoder.
#include "bls12_381/fp.hpp"

namespace bls12_381 {

// a^((p + 1) / 4): p = 3 mod 4, so this is a square root of a square a.
Fp381 fp_pow_p_plus1_over4(const Fp381& a);
// a^((p - 3) / 4), for the Fp2 square root.
Fp381 fp_pow_p_minus3_over4(const Fp381& a);

}  // namespace bls12_381
