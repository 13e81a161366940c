/*
 * Hashes a bit string to a curve point inside the circuit, three bits at a time. Each window picks
 * a signed table point; the windows of a segment are summed in Montgomery form, and the segment
 * sums are converted to Edwards form and added there. When all bits are known, precompute first
 * works out the same sums natively and hands the results to the gadgets as hints, which replaces
 * one division per step by a few batch inversions. The hints change just how witness values are
 * obtained: the variables and constraints are the same with or without them.
 */
#include "velmont_crypto/circuit/pedersen_hash.hpp"

#include "platform/panic.hpp"
#include "point_detail.hpp"
#include "support.hpp"

namespace velmont_crypto {

using namespace circuit_detail;
using karvel::NumCombination;

namespace {

std::optional<Scalar> known(const NumCombination& n) { return n.value(); }

// Witness values of one Montgomery addition, known in advance.
struct AddValues {
  // Slope of the chord, then the coordinates of the sum, in the order montgomery_add allocates
  // them.
  Scalar lambda, x3, y3;
};

R1csResult<MontgomeryPointVar> montgomery_add(R1csConstraintSystem& cs, const MontgomeryPointVar& self,
                                              const MontgomeryPointVar& other, const AddValues* pre);
R1csResult<TernakPointVar> montgomery_to_edwards(R1csConstraintSystem& cs, const MontgomeryPointVar& p,
                                                 const ternak::TernakAffinePoint* pre);

}  // namespace

// Passes no precomputed values, so the slope is found by a division; the two points must have
// different x coordinates, as montgomery_add explains.
R1csResult<MontgomeryPointVar> MontgomeryPointVar::add(R1csConstraintSystem& cs, const MontgomeryPointVar& other) const {
  return montgomery_add(cs, *this, other, nullptr);
}

R1csResult<TernakPointVar> MontgomeryPointVar::to_edwards(R1csConstraintSystem& cs) const {
  return montgomery_to_edwards(cs, *this, nullptr);
}

namespace {

// Adds two points by the chord rule, with one witness and one constraint each for lambda, x3 and
// y3. The x coordinates must differ, and this is not checked here: for equal points the first
// constraint reads 0 * lambda = 0 and no longer fixes the slope. The Pedersen gadget meets the
// condition through the spacing of its windows.
R1csResult<MontgomeryPointVar> montgomery_add(R1csConstraintSystem& cs, const MontgomeryPointVar& self,
                                              const MontgomeryPointVar& other, const AddValues* pre) {
  const Scalar a = bls12_381::scalar_from_u64(kMontgomeryA);
  auto x1 = known(self.x()), y1 = known(self.y()), x2 = known(other.x()), y2 = known(other.y());
  bool have = x1 && y1 && x2 && y2;
  auto lambda = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (pre) return pre->lambda;
    if (!have) return platform::err(missing());
    return divide(*y2 - *y1, *x2 - *x1);
  });
  if (!lambda) return platform::err(lambda.error());
  Variable l = lambda.value().variable();
  const LinearCombination &lx1 = self.x().combination(), &ly1 = self.y().combination(),
                          &lx2 = other.x().combination(), &ly2 = other.y().combination();
  // States lambda = (y2 - y1) / (x2 - x1) without a division, as (x2 - x1) * lambda = y2 - y1.
  karvel::enforce_lcs(cs, LinearCombination(lx2).sub_lc(lx1), lc_var(l), LinearCombination(ly2).sub_lc(ly1));
  std::optional<Scalar> lv = lambda.value().value();
  auto x3 = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (pre) return pre->x3;
    if (!lv) return platform::err(missing());
    // Once pre is ruled out, a known lambda implies that all four input coordinates are known, so
    // x1 and x2 can be dereferenced. The missing factor on lambda^2 means the curve has
    // coefficient 1 on y^2, which is the form montgomery_scale maps into.
    return bls12_381::scalar_square(*lv) - a - *x1 - *x2;
  });
  if (!x3) return platform::err(x3.error());
  Variable x3v = x3.value().variable();
  // The x3 equation rearranged so that the single product is lambda * lambda = A + x1 + x2 + x3.
  karvel::enforce_lcs(cs, lc_var(l), lc_var(l), lc({{one(), a}}).add_lc(lx1).add_lc(lx2).add(x3v));
  std::optional<Scalar> x3val = x3.value().value();
  auto y3 = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (pre) return pre->y3;
    if (!x3val) return platform::err(missing());
    return -(*y1 + *lv * (*x3val - *x1));
  });
  if (!y3) return platform::err(y3.error());
  // The y3 equation as (x1 - x3) * lambda = y3 + y1, again with one product.
  karvel::enforce_lcs(cs, LinearCombination(lx1).sub(x3v), lc_var(l), lc_var(y3.value().variable()).add_lc(ly1));
  return MontgomeryPointVar(NumCombination::from_witness(x3.value()), NumCombination::from_witness(y3.value()));
}

// Inverts montgomery_from_edwards: u = scale * x / y and v = (x - 1) / (x + 1). It needs y != 0
// and x != -1, since at those values a constraint below loses its hold on u or v.
R1csResult<TernakPointVar> montgomery_to_edwards(R1csConstraintSystem& cs, const MontgomeryPointVar& p,
                                                 const ternak::TernakAffinePoint* pre) {
  const Scalar& scale = montgomery_scale();
  auto x = known(p.x()), y = known(p.y());
  auto u = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (pre) return pre->u;
    if (!x || !y) return platform::err(missing());
    return divide(scale * *x, *y);
  });
  if (!u) return platform::err(u.error());
  // y * u = scale * x; the scale sits in the linear combination and costs no extra constraint.
  karvel::enforce_lcs(cs, p.y().combination(), lc_var(u.value().variable()), p.x().scaled_combination(scale));
  auto v = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (pre) return pre->v;
    if (!x) return platform::err(missing());
    return divide(*x - Scalar::one(), *x + Scalar::one());
  });
  if (!v) return platform::err(v.error());
  // (x + 1) * v = x - 1.
  karvel::enforce_lcs(cs, LinearCombination(p.x().combination()).add(one()), lc_var(v.value().variable()),
                      LinearCombination(p.x().combination()).sub(one()));
  return TernakPointVar(u.value(), v.value());
}

// Every witness value of a hash with known bits, computed outside the circuit: the partial sums of
// each segment in Edwards form, all normalised together, then their Montgomery forms and the slopes
// with two batch inversions. For valid tables no denominator is zero (partial sums are distinct,
// non-opposite multiples below the group order); should one be, the hash runs without them.
struct HashValues {
  std::vector<std::vector<AddValues>> adds;          // [segment][window - 1]
  std::vector<ternak::TernakAffinePoint> segments;   // each segment's sum
  std::vector<ternak::TernakAffinePoint> combined;   // [k - 1]: the result after segment k
};

// Replays the gadget's additions natively and returns nothing if a bit is unknown, if there are
// too many segments or if an inversion fails. The caller then lets each gadget compute its own
// values, so an empty result is no error.
std::optional<HashValues> precompute(const std::vector<CircuitBool>& stream) {
  std::vector<bool> bits;
  bits.reserve(stream.size());
  for (const auto& b : stream) {
    auto v = b.value();
    if (!v) return std::nullopt;
    bits.push_back(*v);
  }
  const auto& mont = pedersen_circuit_windows();
  const auto& edw = pedersen_circuit_windows_edwards();
  // Both counts round up. A stream of 6 + 576 = 582 bits gives (582 + 2) / 3 = 194 chunks, and a
  // partly filled last segment counts as one.
  std::size_t chunks = (bits.size() + 2) / 3;
  std::size_t segments = (chunks + kPedersenCircuitWindows - 1) / kPedersenCircuitWindows;
  if (segments > kPedersenCircuitGenerators) return std::nullopt;  // the gadget stops first
  // Positions past the end read as zero, the same padding the gadget applies with fixed false
  // bits.
  auto bit = [&](std::size_t i) { return i < bits.size() && bits[i]; };

  // Lookup points (Montgomery) and partial sums (Edwards), segment after segment.
  std::vector<CoordinatePair> looked;  // [chunk]
  std::vector<ternak::ExtendedPoint> sums;  // [chunk]: partial sum of its segment up to it
  std::vector<ternak::ExtendedPoint> results;  // [segment - 1]
  looked.reserve(chunks);
  sums.reserve(chunks + segments);
  ternak::ExtendedPoint total = ternak::ExtendedPoint::identity();
  for (std::size_t c = 0; c < chunks; ++c) {
    std::size_t seg = c / kPedersenCircuitWindows, j = c % kPedersenCircuitWindows;
    // The first two bits select the entry and the third the sign: bits 1, 1, 0 give m = 3 and the
    // point [4] times the window base, while 1, 1, 1 give its negative.
    std::size_t m = (bit(3 * c) ? 1 : 0) + (bit(3 * c + 1) ? 2 : 0);
    bool neg = bit(3 * c + 2);
    CoordinatePair xy = mont[seg][j][m];
    ternak::TernakAffinePoint e = edw[seg][j][m];
    // Negation flips y in Montgomery form but u in Edwards form; both copies must be flipped to
    // remain the same point.
    if (neg) {
      xy.second = -xy.second;
      e.u = -e.u;
    }
    looked.push_back(xy);
    // Window 0 starts a new sum, so sums.back() is read just when the previous entry belongs to
    // the same segment.
    ternak::ExtendedPoint s = j == 0 ? ternak::ExtendedPoint::from_affine(e)
                                     : ternak::ternak_point_add_affine_niels(sums.back(), ternak::ternak_affine_to_niels(e));
    sums.push_back(s);
    bool last_of_segment = j + 1 == kPedersenCircuitWindows || c + 1 == chunks;
    if (last_of_segment) {
      total = seg == 0 ? s : ternak::ternak_point_add(s, total);
      // The first segment has nothing to be added to, which is why combined is indexed by segment
      // - 1.
      if (seg > 0) results.push_back(total);
    }
  }
  // Layout after normalising: indices below chunks are the partial sums and those from chunks on
  // are the combined results.
  std::vector<ternak::ExtendedPoint> all = sums;
  all.insert(all.end(), results.begin(), results.end());
  std::vector<ternak::TernakAffinePoint> aff(all.size());
  ternak::ternak_point_batch_normalize(all, aff);

  // Montgomery forms of the partial sums: x = (1 + v) / (1 - v), y = scale x / u.
  std::vector<Scalar> den(2 * chunks);
  for (std::size_t c = 0; c < chunks; ++c) {
    den[2 * c] = Scalar::one() - aff[c].v;
    den[2 * c + 1] = aff[c].u;
  }
  if (!batch_invert(den)) return std::nullopt;
  std::vector<CoordinatePair> msum(chunks);
  for (std::size_t c = 0; c < chunks; ++c) {
    Scalar x = (Scalar::one() + aff[c].v) * den[2 * c];
    msum[c] = {x, montgomery_scale() * x * den[2 * c + 1]};
  }
  // Slopes of the additions P_j + S_(j-1).
  std::vector<Scalar> dx;
  // One difference for each chunk that is not the first of its segment. The loop that fills
  // out.adds skips the same chunks, so its counter k stays aligned with dx.
  for (std::size_t c = 0; c < chunks; ++c)
    if (c % kPedersenCircuitWindows != 0) dx.push_back(msum[c - 1].first - looked[c].first);
  if (!batch_invert(dx)) return std::nullopt;

  HashValues out;
  out.adds.resize(segments);
  std::size_t k = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    std::size_t seg = c / kPedersenCircuitWindows;
    if (c % kPedersenCircuitWindows == 0) continue;
    // Same operand order as the gadget's call, where the looked-up point is the first point and
    // the running sum the second: lambda = (y2 - y1) / (x2 - x1).
    Scalar lambda = (msum[c - 1].second - looked[c].second) * dx[k++];
    out.adds[seg].push_back({lambda, msum[c].first, msum[c].second});
  }
  for (std::size_t seg = 0; seg < segments; ++seg) {
    // The segment's total is its last partial sum; the minimum covers a final segment that ends
    // early.
    std::size_t last = std::min(chunks, (seg + 1) * kPedersenCircuitWindows) - 1;
    out.segments.push_back(aff[last]);
  }
  out.combined.assign(aff.begin() + static_cast<std::ptrdiff_t>(chunks), aff.end());
  return out;
}

}  // namespace

// Returns the hash of the personalisation bits followed by the given bits. Both parts share one
// stream, so the message begins at window 2, after the six prefix bits, and a message that does
// not fill its last window is padded with zeros. Input that needs more segments than there are
// generators panics.
R1csResult<TernakPointVar> pedersen_hash_gadget(R1csConstraintSystem& cs, const PedersenPersonalisation& personalisation,
                                                std::span<const CircuitBool> bits) {
  auto pers = pedersen_personalisation_bits(personalisation);
  std::vector<CircuitBool> stream;
  stream.reserve(pers.size() + bits.size());
  for (bool b : pers) stream.push_back(CircuitBool::fixed(b));
  BRELM_ASSERT(stream.size() == 6, "six personalisation bits");
  stream.insert(stream.end(), bits.begin(), bits.end());

  const auto& windows = pedersen_circuit_windows();
  std::optional<HashValues> pre = precompute(stream);
  std::optional<TernakPointVar> result;
  std::size_t pos = 0;
  for (std::size_t seg = 0; pos < stream.size(); ++seg) {
    if (seg >= windows.size()) platform::panic("enough segments");
    const auto& gen_windows = windows[seg];
    std::optional<MontgomeryPointVar> seg_sum;
    for (std::size_t j = 0; j < kPedersenCircuitWindows && pos < stream.size(); ++j) {
      // The first bit exists by the loop condition; the other two stay fixed at false when the
      // stream ends, which adds no variables for them.
      std::array<CircuitBool, 3> w = {stream[pos], CircuitBool::fixed(false), CircuitBool::fixed(false)};
      if (pos + 1 < stream.size()) w[1] = stream[pos + 1];
      if (pos + 2 < stream.size()) w[2] = stream[pos + 2];
      // pos may step past the end here, so the loops compare with < and not with equality.
      pos += 3;
      auto xy = karvel::window_lookup_xy_signed(cs, w, gen_windows[j]);
      if (!xy) return platform::err(xy.error());
      MontgomeryPointVar p(std::move(xy.value().first), std::move(xy.value().second));
      if (!seg_sum) {
        seg_sum = std::move(p);
      } else {
        // Window j makes the segment's addition number j - 1, because window 0 just sets the
        // starting sum.
        auto s = montgomery_add(cs, p, *seg_sum, pre ? &pre->adds[seg][j - 1] : nullptr);
        if (!s) return platform::err(s.error());
        seg_sum = std::move(s.value());
      }
    }
    if (!seg_sum)
      platform::panic(
          "bits is not exhausted due to while condition;\n                    thus there must be a segment "
          "window;\n                    thus there must be a segment result");
    // Segments use different generators, so their sums have no window spacing to keep the x
    // coordinates apart. The Edwards addition used next also covers equal points and the identity.
    auto e = montgomery_to_edwards(cs, *seg_sum, pre ? &pre->segments[seg] : nullptr);
    if (!e) return platform::err(e.error());
    if (!result) {
      result = e.value();
    } else {
      // The new segment goes first and the running result second, as in precompute; swapping them
      // would change the constraints that are emitted.
      auto r = circuit_detail::edwards_add(cs, e.value(), *result, pre ? &pre->combined[seg - 1] : nullptr);
      if (!r) return platform::err(r.error());
      result = r.value();
    }
  }
  BRELM_ASSERT(result.has_value(), "the personalisation makes at least one segment");
  return *result;
}

}  // namespace velmont_crypto
