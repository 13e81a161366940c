/*
 * Sums, doublings and scalar multiples of points over Fp2 come out in projective form, which
 * postpones division; encoding, decoding and the curve and subgroup checks work on the affine
 * form. g2_from_affine and g2_to_affine, or g2_batch_normalize for a list, convert between the
 * two.
 */
#pragma once
// G2: the order-q subgroup of E': y^2 = x^3 + 4(1 + u) over Fp2. Complete formulas, constant time.
#include <array>
#include <span>

#include "bls12_381/fp2.hpp"
#include "bls12_381/scalar.hpp"

namespace bls12_381 {

struct AffineG2 {
  Fp2 x = Fp2::zero(), y = Fp2::one();
  // Set by default, so a fresh point is the identity. Its x = 0, y = 1 is not on the curve (1
  // against 4 + 4u): the flag decides, not the coordinates.
  Choice infinity = Choice::from_bit(1);
};
struct ProjectiveG2 {
  // z = 0 is the identity, so no flag is kept.
  Fp2 x = Fp2::zero(), y = Fp2::one(), z = Fp2::zero();
};

AffineG2 g2_identity();
AffineG2 g2_generator();
Choice g2_is_identity(const AffineG2& a);
Choice g2_is_identity(const ProjectiveG2& p);
ProjectiveG2 g2_from_affine(const AffineG2& a);
AffineG2 g2_to_affine(const ProjectiveG2& p);
// out is a view that cannot grow; the caller sizes its storage beforehand.
void g2_batch_normalize(std::span<const ProjectiveG2> in, std::span<AffineG2> out);
ProjectiveG2 g2_add(const ProjectiveG2& a, const ProjectiveG2& b);
ProjectiveG2 g2_add_mixed(const ProjectiveG2& a, const AffineG2& b);
ProjectiveG2 g2_double(const ProjectiveG2& a);
ProjectiveG2 g2_triple(const ProjectiveG2& a);
ProjectiveG2 g2_neg(const ProjectiveG2& a);
AffineG2 g2_affine_neg(const AffineG2& a);
ProjectiveG2 g2_mul(const ProjectiveG2& p, const Scalar& s);
ProjectiveG2 g2_affine_mul(const AffineG2& a, const Scalar& s);
ProjectiveG2 g2_mul_by_x(const ProjectiveG2& p);
ProjectiveG2 g2_psi(const ProjectiveG2& p);
Choice g2_is_on_curve(const AffineG2& a);
Choice g2_is_torsion_free(const AffineG2& a);
// Different (x, y, z) triples can represent one point, so comparing fields directly would miss
// equal points.
Choice g2_ct_eq(const ProjectiveG2& a, const ProjectiveG2& b);
Choice g2_ct_eq(const AffineG2& a, const AffineG2& b);
ProjectiveG2 g2_conditional_select(const ProjectiveG2& a, const ProjectiveG2& b, Choice c);
AffineG2 g2_conditional_select(const AffineG2& a, const AffineG2& b, Choice c);

using G2Compressed = std::array<std::uint8_t, 96>;
using G2Uncompressed = std::array<std::uint8_t, 192>;
G2Compressed g2_to_compressed(const AffineG2& a);
G2Uncompressed g2_to_uncompressed(const AffineG2& a);
// The input length is part of the parameter type.
[[nodiscard]] CtOption<AffineG2> g2_from_compressed(std::span<const std::uint8_t, 96> b);
[[nodiscard]] CtOption<AffineG2> g2_from_compressed_unchecked(std::span<const std::uint8_t, 96> b);
[[nodiscard]] CtOption<AffineG2> g2_from_uncompressed(std::span<const std::uint8_t, 192> b);
[[nodiscard]] CtOption<AffineG2> g2_from_uncompressed_unchecked(std::span<const std::uint8_t, 192> b);

}  // namespace bls12_381
