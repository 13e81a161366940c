#pragma once
// Optimal ate pairing of BLS12-381, raised to the power 3: the final exponent is 3 (p^12 - 1) / r, so
// every Gt value is the cube of the usual pairing value.
#include <vector>

#include "bls12_381/fp12.hpp"
#include "bls12_381/g1.hpp"
#include "bls12_381/g2.hpp"

namespace bls12_381 {

struct LineCoeffs {
  Fp2 l0, l1, l2;
};

struct PreparedG2 {
  std::vector<LineCoeffs> coefficients;  // exactly 68, in loop order
  Choice infinity;
  bool normalized = false;
};

struct MillerLoopOutput {
  Fp12 value;
};

struct Gt {
  Fp12 value = Fp12::one();
  static Gt identity() { return Gt{}; }
};

// Line accumulator in homogeneous coordinates (X/Z, Y/Z) over Fp2.
struct G2Projective {
  Fp2 x, y, z;
};

LineCoeffs doubling_step(G2Projective& r);
LineCoeffs addition_step(G2Projective& r, const AffineG2& q);
PreparedG2 prepare_g2(const AffineG2& q);
// Scales every line so that l2 = 1 (one variable-time inversion; public points only).
PreparedG2 prepare_g2_normalized(const AffineG2& q);
Fp12 evaluate_line(const Fp12& f, const LineCoeffs& l, const AffineG1& p);
Fp12 evaluate_line_normalized(const Fp12& f, const LineCoeffs& l, const AffineG1& p);

struct MillerTerm {
  const AffineG1* p;
  const PreparedG2* q;
};
MillerLoopOutput multi_miller_loop(std::span<const MillerTerm> terms);

Fp12 cyclotomic_pow_x(const Fp12& y);
// Pairing inputs are public, so the final exponentiation is variable time (an Fp inversion by
// binary Euclid, compressed cyclotomic squarings with a batched decompression).
Gt final_exponentiation_vartime(const MillerLoopOutput& f);
// Same value in constant time (fixed-step inversions, compressed cyclotomic squarings with a
// constant-time decompression), for Miller values that depend on a secret.
Gt final_exponentiation(const MillerLoopOutput& f);
// e(p, q) through the variable-time final exponentiation: public points only.
Gt pairing_vartime(const AffineG1& p, const AffineG2& q);
inline Choice gt_ct_eq(const Gt& a, const Gt& b) { return fp12_ct_eq(a.value, b.value); }

}  // namespace bls12_381
