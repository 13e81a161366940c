/*
 * Turns fractional polynomial values into plain field elements with denominators inverted
 * beforehand, and extracts single chunks of a cyclically rotated vector. The rotation is never
 * built in full; a chunk is copied straight from one or two ranges of the source.
 */
#include "vird2_proofs/poly.hpp"

namespace vird2_proofs {

Polynomial<Fp, LagrangeCoeff> invert_assigned_poly(const Polynomial<Assigned, LagrangeCoeff>& p,
                                                   std::span<const std::optional<Fp>> inv_denoms) {
  assert_eq(inv_denoms.size(), p.values.size(), "vird2_proofs/src/poly:170");
  Polynomial<Fp, LagrangeCoeff> out;
  out.values.reserve(p.values.size());
  for (std::size_t i = 0; i < p.values.size(); ++i) {
    const Fp num = p.values[i].numerator();
    // A missing inverse means the numerator is taken as it is, as for a denominator of one.
    out.values.push_back(inv_denoms[i] ? num * *inv_denoms[i] : num);
  }
  return out;
}

std::vector<Polynomial<Fp, LagrangeCoeff>> invert_assigned_polys(
    std::span<const Polynomial<Assigned, LagrangeCoeff>> polys, std::vector<std::vector<std::optional<Fp>>> inv_denoms) {
  std::vector<Polynomial<Fp, LagrangeCoeff>> out;
  // Pairs by position up to the shorter list; surplus entries on either side are ignored.
  const std::size_t m = std::min(polys.size(), inv_denoms.size());
  out.reserve(m);
  for (std::size_t i = 0; i < m; ++i) out.push_back(invert_assigned_poly(polys[i], inv_denoms[i]));
  return out;
}

std::vector<Fp> rotated_chunk(std::span<const Fp> values, bool negative, std::size_t a, std::size_t c,
                              std::size_t j) {
  const std::size_t L = values.size();
  // The rotated vector is values[mid..] followed by values[..mid], and kk is the length of the
  // first part. With eight values, a left turn by 3 gives mid = 3 and kk = 5; a right turn by 3
  // gives mid = 5 and kk = 3.
  std::size_t mid = 0, kk = 0;
  if (!negative) {
    BRELM_ASSERT(a <= L, "mid <= self.len()");
    mid = a;
    kk = L - a;
  } else {
    BRELM_ASSERT(a <= L, "k <= self.len()");
    kk = a;
    mid = L - a;
  }
  const std::size_t start = c * j;
  // The last chunk may be short: ten values in chunks of 4 leave 2 for index 2. An index further
  // out puts start past end and panics.
  const std::size_t end = std::min(L, c * (j + 1));
  if (start > end) platform::panic("slice index starts beyond its end (vird2_proofs/src/poly)");
  std::vector<Fp> out;
  out.reserve(end - start);
  if (end < kk) {
    out.assign(values.begin() + static_cast<std::ptrdiff_t>(mid + start),
               values.begin() + static_cast<std::ptrdiff_t>(mid + end));
  } else if (start < kk) {
    // The chunk straddles the wrap. For eight values turned left by 3, chunk 1 of size 4 takes
    // value 7 from the tail, then values 0, 1 and 2.
    out.insert(out.end(), values.begin() + static_cast<std::ptrdiff_t>(mid + start), values.end());
    out.insert(out.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(end - kk));
    BRELM_ASSERT(out.size() <= c, "chunk.len() <= chunk_size");
  } else {
    out.assign(values.begin() + static_cast<std::ptrdiff_t>(start - kk),
               values.begin() + static_cast<std::ptrdiff_t>(end - kk));
  }
  return out;
}

}  // namespace vird2_proofs
