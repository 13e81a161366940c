/*
 * Selects entries of constant tables by circuit bits, and packs bits into public inputs. A table
 * is first turned into coefficients of a polynomial in the selecting bits, where the coefficient
 * at index i multiplies the product of the bits set in i. Each lookup then allocates its witness
 * coordinates, gets the one product of two bits it needs from CircuitBool::and_, and ties the
 * coordinates to the polynomial with as few multiplications as it can. Table contents enter the
 * circuit only as constants, so the circuit's coefficients depend on them.
 */
#include "karvel/gadgets/lookup.hpp"

#include <array>
#include <string>

#include "platform/panic.hpp"

#include "gadget_errors.hpp"

namespace karvel {

using LC = LinearCombination;

namespace {
// cur = value(i) - a[i]; a[i] = cur; cur added to every later index that has i as a sub-mask.
template <class Get>
void synthesize_into(std::span<Scalar> a, Get value) {
  // Until index i is reached, a[i] collects the coefficients of its proper sub-masks, so the sums
  // must start from zero.
  for (auto& x : a) x = Scalar::zero();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // For values 5, 7, 9, 20 the coefficients come out as 5, 2, 4, 9: index 3 has gathered 5 + 2 +
    // 4 = 11 by its turn, and 20 - 11 = 9. Adding the coefficients of all sub-masks of an index
    // gives its value back.
    Scalar cur = -a[i] + value(i);
    a[i] = cur;
    for (std::size_t j = i + 1; j < a.size(); ++j)
      if ((j & i) == i) a[j] = a[j] + cur;
  }
}
// Fixed-size form for the lookups, which run once per window.
template <std::size_t N, class Get>
std::array<Scalar, N> coefficients_of(Get value) {
  std::array<Scalar, N> a;
  synthesize_into(a, value);
  return a;
}
}  // namespace

// Takes a window of w bits and its 2^w values; any other number of values fails the assertion.
std::vector<Scalar> window_coefficients(std::size_t w, std::span<const Scalar> k) {
  std::size_t n = std::size_t{1} << w;
  BRELM_ASSERT(k.size() == n, "one value per table entry");
  std::vector<Scalar> a(n);
  synthesize_into(a, [&](std::size_t i) { return k[i]; });
  return a;
}

namespace {

// A wrong length is a mistake in the calling code, so it panics instead of returning an R1csError.
void assert_len(const char* what, std::size_t got, std::size_t want) {
  if (got != want)
    platform::panic(std::string("assertion failed: `(left == right)`: ") + what + ": left: " + std::to_string(got) +
                    ", right: " + std::to_string(want));
}
}  // namespace

// Looks up one of eight coordinate pairs, with bits[0] the lowest bit of the index. Besides the
// and of bits[1] and bits[2], each coordinate costs one constraint.
R1csResult<std::pair<WitnessNum, WitnessNum>> window_lookup_xy(R1csConstraintSystem& cs,
                                                               std::span<const CircuitBool> bits,
                                                               std::span<const CoordinatePair> table) {
  assert_len("window bits", bits.size(), 3);
  assert_len("table entries", table.size(), 8);
  // Stays empty unless all three bits are known, and the allocation closures then report a missing
  // assignment.
  std::optional<std::size_t> idx;
  if (bits[0].value() && bits[1].value() && bits[2].value())
    idx = (*bits[0].value() ? 1 : 0) + (*bits[1].value() ? 2 : 0) + (*bits[2].value() ? 4 : 0);
  auto x = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (!idx) return platform::err(detail::missing());
    return table[*idx].first;
  });
  if (!x) return platform::err(x.error());
  auto y = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (!idx) return platform::err(detail::missing());
    return table[*idx].second;
  });
  if (!y) return platform::err(y.error());
  auto a = coefficients_of<8>([&](std::size_t i) { return table[i].first; });
  auto c = coefficients_of<8>([&](std::size_t i) { return table[i].second; });
  auto p = CircuitBool::and_(cs, bits[1], bits[2]);
  if (!p) return platform::err(p.error());
  Variable one = R1csConstraintSystem::one();
  // The polynomial is split on bits[0]: terms with an odd index contain that bit and form the left
  // factor, and those with an even index move to the right side with the output. For bits 1, 0, 1
  // this gives co[1] + co[5] = out - co[0] - co[4], so out is the sum over the sub-masks of 5,
  // which is table[5].
  auto constrain = [&](const std::array<Scalar, 8>& co, const WitnessNum& out) {
    cs.enforce([] { return std::string("lookup"); },
               [&](LC lc) {
                 lc.push(one, co[1]);
                 lc.append(bits[1].scaled_combination(one, co[3]));
                 lc.append(bits[2].scaled_combination(one, co[5]));
                 lc.append(p.value().scaled_combination(one, co[7]));
                 return lc;
               },
               [&](LC) { return bits[0].scaled_combination(one, Scalar::one()); },
               [&](LC lc) {
                 lc.push(out.variable(), Scalar::one());
                 lc.push(one, -co[0]);
                 lc = std::move(lc).sub_lc(bits[1].scaled_combination(one, co[2]));
                 lc = std::move(lc).sub_lc(bits[2].scaled_combination(one, co[4]));
                 lc = std::move(lc).sub_lc(p.value().scaled_combination(one, co[6]));
                 return lc;
               });
  };
  constrain(a, x.value());
  constrain(c, y.value());
  return std::make_pair(x.value(), y.value());
}

// Looks up one of four pairs by bits[0] and bits[1], and negates y when bits[2] is set. The x
// coordinate is linear once the product of the two index bits exists, so it is returned as a
// combination with no variable of its own.
R1csResult<std::pair<NumCombination, NumCombination>> window_lookup_xy_signed(
    R1csConstraintSystem& cs, std::span<const CircuitBool> bits, std::span<const CoordinatePair> table) {
  assert_len("window bits", bits.size(), 3);
  assert_len("table entries", table.size(), 4);
  auto y = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (!(bits[0].value() && bits[1].value() && bits[2].value())) return platform::err(detail::missing());
    std::size_t i = (*bits[0].value() ? 1 : 0) + (*bits[1].value() ? 2 : 0);
    Scalar v = table[i].second;
    // The sign is applied to the witness here and must match the constraint below.
    return *bits[2].value() ? -v : v;
  });
  if (!y) return platform::err(y.error());
  auto a = coefficients_of<4>([&](std::size_t i) { return table[i].first; });
  auto c = coefficients_of<4>([&](std::size_t i) { return table[i].second; });
  auto p = CircuitBool::and_(cs, bits[0], bits[1]);
  if (!p) return platform::err(p.error());
  Variable one = R1csConstraintSystem::one();
  NumCombination x = NumCombination::zero()
                         .add_scaled_bool(one, CircuitBool::fixed(true), a[0])
                         .add_scaled_bool(one, bits[0], a[1])
                         .add_scaled_bool(one, bits[1], a[2])
                         .add_scaled_bool(one, p.value(), a[3]);
  // Y is the unsigned table value, a combination of the index bits and their product.
  LC Y = p.value().scaled_combination(one, c[3]);
  Y.append(bits[1].scaled_combination(one, c[2]));
  Y.append(bits[0].scaled_combination(one, c[1]));
  Y.push(one, c[0]);
  Variable yv = y.value().variable();
  // Enforces 2Y * bits[2] = Y - y. A clear sign bit leaves y = Y; a set one gives y = Y - 2Y = -Y,
  // so for Y = 7 it reads 14 = 7 - y and y = -7.
  cs.enforce([] { return std::string("y-coordinate lookup"); },
             [&](LC lc) {
               lc.append(Y);
               lc.append(Y);
               return lc;
             },
             [&](LC) { return bits[2].scaled_combination(one, Scalar::one()); },
             [&](LC lc) {
               lc.append(Y);
               lc.push(yv, -Scalar::one());
               return lc;
             });
  return std::make_pair(std::move(x), NumCombination::from_witness(y.value()));
}

// Makes one public input for each group of up to CAPACITY bits, the first bit of a group having
// weight 1: bits 1, 0, 1 pack to 5. The last group may be shorter, and no bits means no inputs.
// Whoever supplies the public inputs must use the same grouping and bit order.
R1csStatus pack_bits_into_inputs(R1csConstraintSystem& cs, const std::vector<CircuitBool>& bits) {
  Variable one = R1csConstraintSystem::one();
  for (std::size_t off = 0; off < bits.size(); off += Scalar::CAPACITY) {
    std::size_t end = std::min<std::size_t>(bits.size(), off + Scalar::CAPACITY);
    NumCombination num = NumCombination::zero();
    Scalar coeff = Scalar::one();
    for (std::size_t i = off; i < end; ++i) {
      num = std::move(num).add_scaled_bool(one, bits[i], coeff);
      // Doubling in the field gives the next power of two; the weight restarts at one for each
      // group.
      coeff = bls12_381::scalar_double(coeff);
    }
    auto in = cs.alloc_input([] { return std::string("input"); }, [&]() -> R1csResult<Scalar> {
      if (!num.value()) return platform::err(detail::missing());
      return *num.value();
    });
    if (!in) return platform::err(in.error());
    Variable iv = in.value();
    // Allocating the input alone does not bind it to the bits; this constraint, num * 1 = input,
    // does.
    cs.enforce([] { return std::string("packing constraint"); },
               [&](LC) { return num.scaled_combination(Scalar::one()); },
               [&](LC lc) { return std::move(lc).add(one); }, [&](LC lc) { return std::move(lc).add(iv); });
  }
  return ok();
}

}  // namespace karvel
