#pragma once
// G1: the order-q subgroup of E: y^2 = x^3 + 4 over Fp. Complete formulas, constant time.
#include <array>
#include <span>
#include <vector>

#include "bls12_381/fp.hpp"
#include "bls12_381/scalar.hpp"

namespace bls12_381 {

struct AffineG1 {
  Fp381 x = Fp381::zero(), y = Fp381::one();
  Choice infinity = Choice::from_bit(1);
};
struct ProjectiveG1 {
  Fp381 x = Fp381::zero(), y = Fp381::one(), z = Fp381::zero();
};

AffineG1 g1_identity();
AffineG1 g1_generator();
Choice g1_is_identity(const AffineG1& a);
Choice g1_is_identity(const ProjectiveG1& p);
ProjectiveG1 g1_from_affine(const AffineG1& a);
AffineG1 g1_to_affine(const ProjectiveG1& p);
// Converts n points with one inversion; the lists must have equal length.
void g1_batch_normalize(std::span<const ProjectiveG1> in, std::span<AffineG1> out);
ProjectiveG1 g1_add(const ProjectiveG1& a, const ProjectiveG1& b);
ProjectiveG1 g1_add_mixed(const ProjectiveG1& a, const AffineG1& b);
ProjectiveG1 g1_double(const ProjectiveG1& a);
ProjectiveG1 g1_triple(const ProjectiveG1& a);
ProjectiveG1 g1_neg(const ProjectiveG1& a);
AffineG1 g1_affine_neg(const AffineG1& a);
ProjectiveG1 g1_mul(const ProjectiveG1& p, const Scalar& s);
ProjectiveG1 g1_affine_mul(const AffineG1& a, const Scalar& s);
ProjectiveG1 g1_mul_by_x(const ProjectiveG1& p);
Choice g1_is_on_curve(const AffineG1& a);
Choice g1_is_torsion_free(const AffineG1& a);
Choice g1_ct_eq(const ProjectiveG1& a, const ProjectiveG1& b);
Choice g1_ct_eq(const AffineG1& a, const AffineG1& b);
ProjectiveG1 g1_conditional_select(const ProjectiveG1& a, const ProjectiveG1& b, Choice c);
AffineG1 g1_conditional_select(const AffineG1& a, const AffineG1& b, Choice c);
// Sum of scalar_i * point_i over the first min(n, m) pairs (variable time in the scalars; public data).
ProjectiveG1 g1_multi_scalar_mul(std::span<const ProjectiveG1> points, std::span<const Scalar> scalars);

// Encodings: 48-byte compressed and 96-byte uncompressed, flags in the top three bits of byte 0.
using G1Compressed = std::array<std::uint8_t, 48>;
using G1Uncompressed = std::array<std::uint8_t, 96>;
G1Compressed g1_to_compressed(const AffineG1& a);
G1Uncompressed g1_to_uncompressed(const AffineG1& a);
[[nodiscard]] CtOption<AffineG1> g1_from_compressed(std::span<const std::uint8_t, 48> b);
[[nodiscard]] CtOption<AffineG1> g1_from_compressed_unchecked(std::span<const std::uint8_t, 48> b);
[[nodiscard]] CtOption<AffineG1> g1_from_uncompressed(std::span<const std::uint8_t, 96> b);
[[nodiscard]] CtOption<AffineG1> g1_from_uncompressed_unchecked(std::span<const std::uint8_t, 96> b);

}  // namespace bls12_381
