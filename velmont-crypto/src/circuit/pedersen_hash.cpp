#include "velmont_crypto/circuit/pedersen_hash.hpp"

#include "platform/panic.hpp"
#include "support.hpp"

namespace velmont_crypto {

using namespace detail;
using karvel::NumCombination;

namespace {
std::optional<Scalar> known(const NumCombination& n) { return n.value(); }
}  // namespace

R1csResult<MontgomeryPointVar> MontgomeryPointVar::add(ConstraintSystem& cs, const MontgomeryPointVar& other) const {
  const Scalar a = bls12_381::scalar_from_u64(kMontgomeryA);
  auto x1 = known(x_), y1 = known(y_), x2 = known(other.x_), y2 = known(other.y_);
  bool have = x1 && y1 && x2 && y2;
  auto lambda = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (!have) return platform::err(missing());
    return divide(*y2 - *y1, *x2 - *x1);
  });
  if (!lambda) return platform::err(lambda.error());
  Variable l = lambda.value().variable();
  const LinearCombination &lx1 = x_.combination(), &ly1 = y_.combination(), &lx2 = other.x_.combination(),
                          &ly2 = other.y_.combination();
  karvel::enforce_lcs(cs, LinearCombination(lx2).sub_lc(lx1), lc_var(l), LinearCombination(ly2).sub_lc(ly1));
  std::optional<Scalar> lv = lambda.value().value();
  auto x3 = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (!lv) return platform::err(missing());
    return bls12_381::scalar_square(*lv) - a - *x1 - *x2;
  });
  if (!x3) return platform::err(x3.error());
  Variable x3v = x3.value().variable();
  karvel::enforce_lcs(cs, lc_var(l), lc_var(l),
                      lc({{one(), a}}).add_lc(lx1).add_lc(lx2).add(x3v));
  std::optional<Scalar> x3val = x3.value().value();
  auto y3 = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (!x3val) return platform::err(missing());
    return -(*y1 + *lv * (*x3val - *x1));
  });
  if (!y3) return platform::err(y3.error());
  karvel::enforce_lcs(cs, LinearCombination(lx1).sub(x3v), lc_var(l),
                      lc_var(y3.value().variable()).add_lc(ly1));
  return MontgomeryPointVar(NumCombination::from_witness(x3.value()), NumCombination::from_witness(y3.value()));
}

R1csResult<TernakPointVar> MontgomeryPointVar::to_edwards(ConstraintSystem& cs) const {
  const Scalar& scale = montgomery_scale();
  auto x = known(x_), y = known(y_);
  auto u = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (!x || !y) return platform::err(missing());
    return divide(scale * *x, *y);
  });
  if (!u) return platform::err(u.error());
  karvel::enforce_lcs(cs, y_.combination(), lc_var(u.value().variable()), x_.scaled_combination(scale));
  auto v = WitnessNum::allocate(cs, [&]() -> R1csResult<Scalar> {
    if (!x) return platform::err(missing());
    return divide(*x - Scalar::one(), *x + Scalar::one());
  });
  if (!v) return platform::err(v.error());
  karvel::enforce_lcs(cs, LinearCombination(x_.combination()).add(one()), lc_var(v.value().variable()),
                      LinearCombination(x_.combination()).sub(one()));
  return TernakPointVar(u.value(), v.value());
}

R1csResult<TernakPointVar> pedersen_hash_gadget(ConstraintSystem& cs, const PedersenPersonalisation& personalisation,
                                                std::span<const CircuitBool> bits) {
  auto pers = pedersen_personalisation_bits(personalisation);
  std::vector<CircuitBool> stream;
  stream.reserve(pers.size() + bits.size());
  for (bool b : pers) stream.push_back(CircuitBool::fixed(b));
  BRELM_ASSERT(stream.size() == 6, "six personalisation bits");
  stream.insert(stream.end(), bits.begin(), bits.end());

  const auto& windows = pedersen_circuit_windows();
  std::optional<TernakPointVar> result;
  std::size_t pos = 0;
  for (std::size_t seg = 0; pos < stream.size(); ++seg) {
    if (seg >= windows.size()) platform::panic("enough segments");
    const auto& gen_windows = windows[seg];
    std::optional<MontgomeryPointVar> seg_sum;
    for (std::size_t j = 0; j < kPedersenCircuitWindows && pos < stream.size(); ++j) {
      std::array<CircuitBool, 3> w = {stream[pos], CircuitBool::fixed(false), CircuitBool::fixed(false)};
      if (pos + 1 < stream.size()) w[1] = stream[pos + 1];
      if (pos + 2 < stream.size()) w[2] = stream[pos + 2];
      pos += 3;
      auto xy = karvel::lookup_window3_signed(cs, w, gen_windows[j]);
      if (!xy) return platform::err(xy.error());
      MontgomeryPointVar p(std::move(xy.value().first), std::move(xy.value().second));
      if (!seg_sum) {
        seg_sum = std::move(p);
      } else {
        auto s = p.add(cs, *seg_sum);
        if (!s) return platform::err(s.error());
        seg_sum = std::move(s.value());
      }
    }
    if (!seg_sum)
      platform::panic(
          "bits is not exhausted due to while condition;\n                    thus there must be a segment "
          "window;\n                    thus there must be a segment result");
    auto e = seg_sum->to_edwards(cs);
    if (!e) return platform::err(e.error());
    if (!result) {
      result = e.value();
    } else {
      auto r = e.value().add(cs, *result);
      if (!r) return platform::err(r.error());
      result = r.value();
    }
  }
  BRELM_ASSERT(result.has_value(), "the personalisation makes at least one segment");
  return *result;
}

}  // namespace velmont_crypto
