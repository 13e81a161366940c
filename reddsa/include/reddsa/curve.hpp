#pragma once
// The two curves RedDSA runs on, as the generic scheme sees them: scalars with canonical 32-byte
// encodings, points with strict 32-byte encodings, and the two base points of each curve.
//
// Timing: scalar arithmetic, base-point multiplication and the encoding of points are constant time
// (they meet signing keys and nonces). Routines named _vartime are for public data only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "marso_curves/curves.hpp"
#include "reddsa/signature.hpp"
#include "ternak/point.hpp"

namespace reddsa {

using Bytes64 = std::array<std::uint8_t, 64>;

// Spend-authorisation keys may be randomised; binding keys are the sums of value-commitment trapdoors.
enum class KeyKind : std::uint8_t { SpendAuth, Binding };

// Ternak (RedTernak): twisted Edwards points, cofactor 8; the bases are the Velmont generators
// GEN_SPENDING_KEY and GEN_VALUE_COMMIT_RANDOMNESS.
struct TernakCurve {
  using Scalar = ternak::TernakScalar;
  using Point = ternak::ExtendedPoint;
  static constexpr std::string_view kName = "RedTernak";
  static constexpr std::string_view kPersonalization = "Dravo_RedTernakH";
  static constexpr unsigned kCofactorDoublings = 3;
  static constexpr std::size_t kNafLength = 253;

  static const Bytes32& base_bytes(KeyKind k);
  static const Point& base(KeyKind k);

  // Present exactly for values below the order; constant time up to the returned decision.
  [[nodiscard]] static std::optional<Scalar> scalar_from_bytes(const Bytes32& b);
  static Bytes32 scalar_to_bytes(const Scalar& s);
  static std::array<std::uint64_t, 4> scalar_to_limbs(const Scalar& s);
  static Scalar scalar_from_wide(const Bytes64& b);
  static Scalar scalar_from_u128(std::uint64_t lo, std::uint64_t hi);
  static Scalar scalar_add(const Scalar& a, const Scalar& b) { return ternak::ternak_scalar_add(a, b); }
  static Scalar scalar_sub(const Scalar& a, const Scalar& b) { return ternak::ternak_scalar_sub(a, b); }
  static Scalar scalar_mul(const Scalar& a, const Scalar& b) { return ternak::ternak_scalar_mul(a, b); }
  static Scalar scalar_neg(const Scalar& a) { return ternak::ternak_scalar_neg(a); }
  static Scalar scalar_zero() { return Scalar::zero(); }
  static bool scalar_eq_vartime(const Scalar& a, const Scalar& b) { return a == b; }

  // Any point of the curve (small-order components included), strict encoding.
  [[nodiscard]] static std::optional<Point> point_from_bytes(const Bytes32& b);
  // Each entry as point_from_bytes gives it, with one field inversion for all of them.
  static void points_from_bytes(std::span<const Bytes32> in, std::span<std::optional<Point>> out);
  static Bytes32 point_to_bytes(const Point& p);
  // [s] base(k), constant time (signed radix-16 comb over a table built on first use).
  static Point mul_base(KeyKind k, const Scalar& s);
  static Point point_add(const Point& a, const Point& b) { return ternak::ternak_point_add(a, b); }
  // The Edwards addition is complete and branch-free already.
  static Point point_add_ct(const Point& a, const Point& b) { return ternak::ternak_point_add(a, b); }
  static Point point_sub(const Point& a, const Point& b) {
    return ternak::ternak_point_sub_niels(a, ternak::ternak_point_to_niels(b));
  }
  static Point point_double(const Point& a) { return ternak::ternak_point_double(a); }
  static bool point_eq_vartime(const Point& a, const Point& b) { return a == b; }
  static bool is_identity_vartime(const Point& p) { return ternak::ternak_point_is_identity(p).to_bool_vartime(); }
};

// Moravi (RedMoravi): short Weierstrass points in Jacobian form, prime order; the bases are the
// Tesmara spend-authorisation generator and the value-commitment randomness base.
struct MoraviCurve {
  using Scalar = marso_curves::Fq;
  using Point = marso_curves::MoraviPoint;
  static constexpr std::string_view kName = "RedMoravi";
  static constexpr std::string_view kPersonalization = "Dravo_RedMoraviH";
  static constexpr unsigned kCofactorDoublings = 0;
  static constexpr std::size_t kNafLength = 255;

  static const Bytes32& base_bytes(KeyKind k);
  static const Point& base(KeyKind k);

  [[nodiscard]] static std::optional<Scalar> scalar_from_bytes(const Bytes32& b);
  static Bytes32 scalar_to_bytes(const Scalar& s) { return s.to_bytes(); }
  static std::array<std::uint64_t, 4> scalar_to_limbs(const Scalar& s) { return s.to_canonical(); }
  static Scalar scalar_from_wide(const Bytes64& b) { return Scalar::from_uniform_bytes(b); }
  static Scalar scalar_from_u128(std::uint64_t lo, std::uint64_t hi) { return Scalar::from_u128(lo, hi); }
  static Scalar scalar_add(const Scalar& a, const Scalar& b) { return a + b; }
  static Scalar scalar_sub(const Scalar& a, const Scalar& b) { return a - b; }
  static Scalar scalar_mul(const Scalar& a, const Scalar& b) { return a * b; }
  static Scalar scalar_neg(const Scalar& a) { return -a; }
  static Scalar scalar_zero() { return Scalar::zero(); }
  static bool scalar_eq_vartime(const Scalar& a, const Scalar& b) { return a == b; }

  // Any point of the curve, the identity (32 zero bytes) included.
  [[nodiscard]] static std::optional<Point> point_from_bytes(const Bytes32& b);
  static void points_from_bytes(std::span<const Bytes32> in, std::span<std::optional<Point>> out);
  // Constant time (the affine conversion uses the constant-time inversion).
  static Bytes32 point_to_bytes(const Point& p);
  static Point mul_base(KeyKind k, const Scalar& s);
  // Variable time (branches on identity and equal operands): public points only.
  static Point point_add(const Point& a, const Point& b) { return marso_curves::point_add(a, b); }
  // Complete homogeneous addition, for sums with secret-derived points.
  static Point point_add_ct(const Point& a, const Point& b);
  static Point point_sub(const Point& a, const Point& b) { return a - b; }
  static Point point_double(const Point& a) { return a.dbl(); }
  static bool point_eq_vartime(const Point& a, const Point& b);
  static bool is_identity_vartime(const Point& p) { return p.is_identity_vartime(); }
};

// The stored base encodings.
const Bytes32& redternak_spend_auth_base_bytes();
const Bytes32& redternak_binding_base_bytes();
const Bytes32& redmoravi_spend_auth_base();  // the 32-byte encoding of the generator G
const Bytes32& redmoravi_binding_base_bytes();

// The decoded bases (decoded once; a stored encoding that does not decode is a broken invariant).
const ternak::ExtendedPoint& redternak_spend_auth_base();
const ternak::ExtendedPoint& redternak_binding_base();
const marso_curves::MoraviPoint& redmoravi_spend_auth_base_point();
const marso_curves::MoraviPoint& redmoravi_binding_base();

}  // namespace reddsa
