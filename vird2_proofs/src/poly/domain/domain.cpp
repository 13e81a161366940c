/*
 * Holds the roots of unity for a domain of 2^k points and for a larger coset domain, and converts
 * polynomials between values and coefficients on both. The constructor computes every root,
 * inverse and vanishing value once, and the conversions only read them. A typical path goes from
 * values to coefficients, on to the extended coset, through divide_by_vanishing and back to
 * coefficients. The conversions own their argument's buffer, check its length and transform it in
 * place.
 */
#include "vird2_proofs/domain.hpp"

#include "marso_curves/arithmetic/fields.hpp"

namespace vird2_proofs {

namespace {
constexpr std::string_view kModule = "vird2_proofs/src/poly/domain";
namespace fc = marso_curves::fp_consts;
}  // namespace

// Picks the smallest extended size that holds n·(j - 1) coefficients. For j = 4 and k = 3 that is
// 24, so extended_k_ grows from 3 to 5, giving 32 points.
EvaluationDomain::EvaluationDomain(std::uint32_t j, std::uint32_t k) : k_(k) {
  // Sizes beyond the field's two-adicity are refused before anything is shifted.
  BRELM_ASSERT(k <= fc::kS, "extended_k <= F::S");
  quotient_degree_ = static_cast<std::uint64_t>(j) - 1;  // j = 0 wraps, as the degree is never 0
  n_ = std::uint64_t{1} << k;
  extended_k_ = k;
  // The 128-bit product of two 64-bit factors cannot overflow. A request that is too large ends
  // the loop one step above kS and is refused by the assertion that follows.
  while (extended_k_ <= fc::kS &&
         static_cast<unsigned __int128>(1) << extended_k_ <
             static_cast<unsigned __int128>(n_) * quotient_degree_)
    ++extended_k_;
  BRELM_ASSERT(extended_k_ <= fc::kS, "extended_k <= F::S");

  // Squaring a root of unity of order 2^m halves its order, so the first loop goes down to the
  // extended domain and the second continues to the small one. As a result omega_ equals
  // extended_omega_ raised to 2^(extended_k_ - k).
  extended_omega_ = fc::kRootOfUnity;
  for (std::uint32_t i = extended_k_; i < fc::kS; ++i) extended_omega_ = extended_omega_.square();
  omega_ = extended_omega_;
  for (std::uint32_t i = k; i < extended_k_; ++i) omega_ = omega_.square();
  // The coset generator is a cube root of unity, so its square is also its inverse. This is what
  // lets the coset powers repeat with period three.
  coset_gen_ = fc::kZeta;
  coset_gen_inv_ = fc::kZeta2;

  // On the coset, X^n takes few distinct values, because extended_omega_^n has order
  // 2^(extended_k_ - k). For k = 3 and extended_k_ = 5 the list has four entries, which then
  // repeat.
  const Fp start = coset_gen_.pow_u64_vartime(n_);
  const Fp step = extended_omega_.pow_u64_vartime(n_);
  const std::size_t expect = std::size_t{1} << (extended_k_ - k);
  Fp cur = start;
  // The test comes after the push since the first value equals start; the size bound ends the loop
  // should the cycle not close as expected.
  do {
    vanishing_inverse_evals_.push_back(cur);
    cur *= step;
  } while (cur != start && vanishing_inverse_evals_.size() <= expect);
  assert_eq(vanishing_inverse_evals_.size(), expect, kModule);
  // The entries become values of X^n - 1. They are inverted only by the batch call at the end of
  // the constructor.
  for (Fp& e : vanishing_inverse_evals_) e -= Fp::one();

  // This and the next few members hold the plain values until the batch inversion replaces them.
  inv_n_ = Fp::from_u64(n_);
  inv_extended_n_ = Fp::from_u64(std::uint64_t{1} << extended_k_);
  barycentric_weight_ = Fp::from_u64(n_);
  omega_inv_ = omega_;
  extended_omega_inv_ = extended_omega_;
  // Collecting pointers lets a single batch inversion update the members in place. The vanishing
  // vector must not grow while these pointers are in use.
  std::vector<Fp*> all;
  all.reserve(vanishing_inverse_evals_.size() + 5);
  for (Fp& e : vanishing_inverse_evals_) all.push_back(&e);
  for (Fp* p : {&omega_inv_, &extended_omega_inv_, &barycentric_weight_, &inv_extended_n_, &inv_n_}) all.push_back(p);
  marso_curves::batch_invert_field_ptrs<Fp>(all);
}

Polynomial<Fp, LagrangeCoeff> EvaluationDomain::lagrange_form_from_values(std::vector<Fp> values) const {
  assert_eq(values.size(), n_, kModule);
  return {std::move(values)};
}
Polynomial<Fp, Coeff> EvaluationDomain::coeff_form_from_values(std::vector<Fp> values) const {
  assert_eq(values.size(), n_, kModule);
  return {std::move(values)};
}
Polynomial<Fp, Coeff> EvaluationDomain::zero_coeff_form() const { return {std::vector<Fp>(n_, Fp::zero())}; }
Polynomial<Fp, ExtendedLagrangeCoeff> EvaluationDomain::zero_extended_form() const {
  return {std::vector<Fp>(extended_len(), Fp::zero())};
}

// An inverse transform: running the FFT with the inverse root gives n times the coefficients, so
// each is multiplied by 1/n.
Polynomial<Fp, Coeff> EvaluationDomain::lagrange_to_coeff_form(Polynomial<Fp, LagrangeCoeff> p) const {
  assert_eq(p.values.size(), n_, kModule);
  radix2_fft(p.values, omega_inv_, k_);
  const Fp s = inv_n_;
  parallel_chunk_apply(p.values, [s](std::span<Fp> c, std::uint64_t) {
    for (Fp& v : c) v *= s;
  });
  return {std::move(p.values)};
}

void EvaluationDomain::distribute_powers(std::vector<Fp>& v, const Fp& c1, const Fp& c2) const {
  parallel_chunk_apply(v, [c1, c2](std::span<Fp> chunk, std::uint64_t start) { coset_power_chunk(chunk, start, c1, c2); });
}

// Multiplies entry i by the i-th power of the coset generator, using just two factors because the
// powers cycle as 1, c1, c2. The global index decides, so chunk borders don't matter: a chunk
// starting at 4 begins with c1, then c2, then an untouched entry.
void coset_power_chunk(std::span<Fp> chunk, std::uint64_t start, const Fp& c1, const Fp& c2) {
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const std::uint64_t r = (start + i) % 3;
    if (r == 1) chunk[i] *= c1;
    else if (r == 2) chunk[i] *= c2;
  }
}

// Scaling the coefficients turns p(X) into p(g·X), so a plain FFT then yields values on the coset.
// Scaling runs before the zero padding, which spares it the added entries.
Polynomial<Fp, ExtendedLagrangeCoeff> EvaluationDomain::coeff_to_extended_form(Polynomial<Fp, Coeff> p) const {
  assert_eq(p.values.size(), n_, kModule);
  distribute_powers(p.values, coset_gen_, coset_gen_inv_);
  p.values.resize(extended_len(), Fp::zero());
  radix2_fft(p.values, extended_omega_, extended_k_);
  return {std::move(p.values)};
}

std::vector<Fp> EvaluationDomain::extended_to_coeff_form(Polynomial<Fp, ExtendedLagrangeCoeff> p) const {
  assert_eq(p.values.size(), extended_len(), kModule);
  radix2_fft(p.values, extended_omega_inv_, extended_k_);
  const Fp s = inv_extended_n_;
  parallel_chunk_apply(p.values, [s](std::span<Fp> c, std::uint64_t) {
    for (Fp& v : c) v *= s;
  });
  // Swapping the two factors multiplies by inverse powers, undoing the shift. It must follow the
  // inverse FFT, because it acts on coefficients.
  distribute_powers(p.values, coset_gen_inv_, coset_gen_);
  // Keeps n·(j - 1) coefficients, 24 of 32 for j = 4 and k = 3. The cut-off ones are not checked
  // for being zero.
  const std::size_t keep = static_cast<std::size_t>(n_ * quotient_degree_);
  if (p.values.size() >= keep) p.values.resize(keep);
  return std::move(p.values);
}

// Division is done as multiplication by the stored inverses, whose short list repeats over the
// whole coset; the modulo on the global index selects the entry.
Polynomial<Fp, ExtendedLagrangeCoeff> EvaluationDomain::divide_by_vanishing(
    Polynomial<Fp, ExtendedLagrangeCoeff> p) const {
  assert_eq(p.values.size(), extended_len(), kModule);
  const std::vector<Fp>& t = vanishing_inverse_evals_;
  parallel_chunk_apply(p.values, [&t](std::span<Fp> chunk, std::uint64_t start) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] *= t[(start + i) % t.size()];
  });
  return p;
}

std::vector<Fp> EvaluationDomain::rotated_chunk_extended(const Polynomial<Fp, ExtendedLagrangeCoeff>& p, Rotation r,
                                                         std::size_t chunk_size, std::size_t chunk_index) const {
  // Widening before negation keeps the lowest 32-bit value from overflowing.
  const std::int64_t r64 = r;
  // One step in the small domain spans 2^(extended_k_ - k_) extended positions: with k = 3 and
  // extended_k = 5, a rotation of -2 moves 8 places backwards.
  const std::size_t amount = (std::size_t{1} << (extended_k_ - k_)) * static_cast<std::size_t>(r64 < 0 ? -r64 : r64);
  return rotated_chunk(p.values, r < 0, amount, chunk_size, chunk_index);
}

std::vector<Polynomial<Fp, Coeff>> EvaluationDomain::polys_to_coeff(
    std::span<const Polynomial<Fp, LagrangeCoeff>> ps) const {
  std::vector<Polynomial<Fp, Coeff>> out;
  out.reserve(ps.size());
  // The conversion takes its argument by value, so the caller's polynomials are copied and stay as
  // they were.
  for (const auto& p : ps) out.push_back(lagrange_to_coeff_form(p));
  return out;
}
std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> EvaluationDomain::polys_to_extended(
    std::span<const Polynomial<Fp, Coeff>> ps) const {
  std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> out;
  out.reserve(ps.size());
  for (const auto& p : ps) out.push_back(coeff_to_extended_form(p));
  return out;
}
std::vector<Polynomial<Fp, Coeff>> EvaluationDomain::values_to_coeff_via_lagrange(
    std::span<const std::vector<Fp>> vs) const {
  std::vector<Polynomial<Fp, Coeff>> out;
  out.reserve(vs.size());
  for (const auto& v : vs) out.push_back(lagrange_to_coeff_form(lagrange_form_from_values(v)));
  return out;
}
// Appends to out and keeps what it already holds.
void EvaluationDomain::vectors_to_lagrange(std::vector<std::vector<Fp>> vs,
                                           std::vector<Polynomial<Fp, LagrangeCoeff>>& out) const {
  out.reserve(out.size() + vs.size());
  for (auto& v : vs) out.push_back(lagrange_form_from_values(std::move(v)));
}
// Each chunk must have exactly n_ values, which coeff_form_from_values enforces. A short tail is
// ignored: with n_ = 4, ten values give two polynomials and the last two are left out.
std::vector<Polynomial<Fp, Coeff>> EvaluationDomain::chunks_to_coeff(std::span<const Fp> flat,
                                                                      std::size_t chunk) const {
  if (chunk == 0) platform::panic("chunk size must be non-zero");
  std::vector<Polynomial<Fp, Coeff>> out;
  for (std::size_t off = 0; off + chunk <= flat.size(); off += chunk)
    out.push_back(coeff_form_from_values(std::vector<Fp>(flat.begin() + static_cast<std::ptrdiff_t>(off),
                                                         flat.begin() + static_cast<std::ptrdiff_t>(off + chunk))));
  return out;
}

std::string PinnedEvaluationDomain::debug() const {
  return "PinnedEvaluationDomain { k: " + std::to_string(k) + ", extended_k: " + std::to_string(extended_k) +
         ", omega: " + omega.to_hex() + " }";
}

}  // namespace vird2_proofs
