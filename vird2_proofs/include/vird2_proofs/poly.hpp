/*
 * Wraps a vector of values in a type that carries its basis, so mixing coefficient and Lagrange
 * forms fails to compile although the storage is identical. The arithmetic passes take their first
 * operand by value, change it chunk by chunk on the pool and return it, so a caller can move it in
 * to avoid a copy. For deferred evaluation, polynomials are first stored in an evaluator, and
 * expressions then refer to them by position through handles.
 */
#pragma once
// Polynomials tagged with their basis, and the element-wise passes over them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vird2_proofs/arithmetic.hpp"

namespace vird2_proofs {

struct Coeff {};
struct LagrangeCoeff {};
struct ExtendedLagrangeCoeff {};

using Rotation = std::int32_t;

template <class V, class B>
struct Polynomial {
  std::vector<V> values;

  std::size_t size() const noexcept { return values.size(); }
  // Bounds-checked through at(), so a bad index throws instead of reading past the end.
  const V& operator[](std::size_t i) const { return values.at(i); }
  V& operator[](std::size_t i) { return values.at(i); }
  std::span<const V> view() const noexcept { return values; }
  std::span<V> view_mut() noexcept { return values; }
  friend bool operator==(const Polynomial&, const Polynomial&) = default;
};

// A deferred-division cell value.
struct Assigned {
  // Zero is a kind of its own: numerator() then ignores num, and den keeps its default rather than
  // one.
  enum class Kind : std::uint8_t { Zero, Trivial, Rational } kind = Kind::Zero;
  Fp num{};
  Fp den{};
  static Assigned zero() { return {}; }
  static Assigned trivial(const Fp& x) { return {Kind::Trivial, x, Fp::one()}; }
  // Stores the pair without dividing or checking d.
  static Assigned rational(const Fp& n, const Fp& d) { return {Kind::Rational, n, d}; }
  Fp numerator() const { return kind == Kind::Zero ? Fp::zero() : num; }
};

struct PolyHandle {
  std::size_t index = 0;
  Rotation rotation = 0;
  friend bool operator==(const PolyHandle&, const PolyHandle&) = default;
};

// The same registered polynomial at rotation r; the handle's own rotation is replaced, not added to.
inline PolyHandle rotated(PolyHandle h, Rotation r) noexcept { return PolyHandle{h.index, r}; }

// The list of polynomials a deferred evaluation reads through leaves.
template <class B>
struct PolyEvaluator {
  // Handles are positions in this vector, so removing or reordering entries would make existing
  // handles name other polynomials.
  std::vector<Polynomial<Fp, B>> polys;
};

template <class B>
Polynomial<Fp, B> add_assign_poly(Polynomial<Fp, B> p, const Polynomial<Fp, B>& other) {
  const std::vector<Fp>& rhs = other.values;
  parallel_chunk_apply(p.values, [&rhs](std::span<Fp> chunk, std::uint64_t start) {
    // A shorter other leaves the tail of p unchanged, but a chunk starting beyond its end panics.
    // With sizes 10 and 6 and chunks of 3, the chunk at 6 adds nothing and the one at 9 panics.
    if (start > rhs.size()) platform::panic("range start index out of range (vird2_proofs/src/poly:188)");
    const std::size_t m = std::min<std::size_t>(chunk.size(), rhs.size() - start);
    for (std::size_t i = 0; i < m; ++i) chunk[i] += rhs[start + i];
  });
  return p;
}

template <class B>
Polynomial<Fp, B> scale_poly(Polynomial<Fp, B> p, const Fp& s) {
  // An empty p panics in the chunking, which rejects a zero chunk size.
  parallel_chunk_apply(p.values, [s](std::span<Fp> chunk, std::uint64_t) {
    for (Fp& v : chunk) v *= s;
  });
  return p;
}

Polynomial<Fp, LagrangeCoeff> invert_assigned_poly(const Polynomial<Assigned, LagrangeCoeff>& p,
                                                   std::span<const std::optional<Fp>> inv_denoms);
std::vector<Polynomial<Fp, LagrangeCoeff>> invert_assigned_polys(
    std::span<const Polynomial<Assigned, LagrangeCoeff>> polys, std::vector<std::vector<std::optional<Fp>>> inv_denoms);

// Chunk j (size c) of the polynomial rotated by `amount` (to the left unless negative), without
// building the rotated vector.
std::vector<Fp> rotated_chunk(std::span<const Fp> values, bool negative, std::size_t amount, std::size_t chunk_size,
                              std::size_t chunk_index);
template <class B>
std::vector<Fp> rotated_chunk_of(const Polynomial<Fp, B>& p, Rotation r, std::size_t chunk_size,
                                 std::size_t chunk_index) {
  // Widened before negation because the lowest 32-bit value has no positive counterpart; r = -3
  // passes true and 3.
  const std::int64_t r64 = r;
  return rotated_chunk(p.values, r < 0, static_cast<std::size_t>(r64 < 0 ? -r64 : r64), chunk_size, chunk_index);
}

template <class B>
PolyHandle store_polynomial(PolyEvaluator<B>& ctx, Polynomial<Fp, B> p) {
  // The index is read before the push, so it equals the new entry's position.
  const PolyHandle leaf{ctx.polys.size(), 0};
  ctx.polys.push_back(std::move(p));
  return leaf;
}
template <class B>
std::vector<PolyHandle> store_polynomials(PolyEvaluator<B>& ctx, std::span<const Polynomial<Fp, B>> polys) {
  std::vector<PolyHandle> out;
  out.reserve(polys.size());
  // Each polynomial is copied into the registry; handles follow input order.
  for (const auto& p : polys) out.push_back(store_polynomial(ctx, p));
  return out;
}

}  // namespace vird2_proofs
