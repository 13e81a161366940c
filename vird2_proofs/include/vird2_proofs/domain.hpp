#pragma once
// The evaluation domain of a circuit: the 2^k rows, the extended coset and the conversions
// between the three polynomial bases.
#include <cstdint>
#include <string>
#include <vector>

#include "vird2_proofs/poly.hpp"

namespace vird2_proofs {

// Multiplies the element of global index i by c1 when i = 1 mod 3 and by c2 when i = 2 mod 3;
// start is the global index of chunk[0], so any chunking gives the same result.
void coset_power_chunk(std::span<Fp> chunk, std::uint64_t start, const Fp& c1, const Fp& c2);

// The part of a domain printed into the verifying key; it borrows the domain's own values.
struct PinnedEvaluationDomain {
  const std::uint32_t& k;
  const std::uint32_t& extended_k;
  const Fp& omega;
  std::string debug() const;
};

class EvaluationDomain {
 public:
  // j: constraint degree; k: log2 of the row count.
  EvaluationDomain(std::uint32_t j, std::uint32_t k);

  std::uint32_t k() const noexcept { return k_; }
  std::uint32_t extended_k() const noexcept { return extended_k_; }
  std::uint64_t n() const noexcept { return n_; }
  std::uint64_t quotient_degree() const noexcept { return quotient_degree_; }
  const Fp& omega() const noexcept { return omega_; }
  const Fp& omega_inv() const noexcept { return omega_inv_; }
  const Fp& extended_omega() const noexcept { return extended_omega_; }
  const Fp& extended_omega_inv() const noexcept { return extended_omega_inv_; }
  const Fp& coset_gen() const noexcept { return coset_gen_; }
  const Fp& coset_gen_inv() const noexcept { return coset_gen_inv_; }
  const Fp& inv_n() const noexcept { return inv_n_; }
  const Fp& inv_extended_n() const noexcept { return inv_extended_n_; }
  const Fp& barycentric_weight() const noexcept { return barycentric_weight_; }
  const std::vector<Fp>& vanishing_inverse_evals() const noexcept { return vanishing_inverse_evals_; }
  std::size_t extended_len() const noexcept { return std::size_t{1} << extended_k_; }

  Polynomial<Fp, LagrangeCoeff> lagrange_form_from_values(std::vector<Fp> values) const;
  Polynomial<Fp, Coeff> coeff_form_from_values(std::vector<Fp> values) const;
  Polynomial<Fp, Coeff> zero_coeff_form() const;
  Polynomial<Fp, ExtendedLagrangeCoeff> zero_extended_form() const;

  Polynomial<Fp, Coeff> lagrange_to_coeff_form(Polynomial<Fp, LagrangeCoeff> p) const;
  Polynomial<Fp, ExtendedLagrangeCoeff> coeff_to_extended_form(Polynomial<Fp, Coeff> p) const;
  // n * quotient_degree coefficients.
  std::vector<Fp> extended_to_coeff_form(Polynomial<Fp, ExtendedLagrangeCoeff> p) const;
  Polynomial<Fp, ExtendedLagrangeCoeff> divide_by_vanishing(Polynomial<Fp, ExtendedLagrangeCoeff> p) const;
  std::vector<Fp> rotated_chunk_extended(const Polynomial<Fp, ExtendedLagrangeCoeff>& p, Rotation r,
                                         std::size_t chunk_size, std::size_t chunk_index) const;

  std::vector<Polynomial<Fp, Coeff>> polys_to_coeff(std::span<const Polynomial<Fp, LagrangeCoeff>> ps) const;
  std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> polys_to_extended(std::span<const Polynomial<Fp, Coeff>> ps) const;
  std::vector<Polynomial<Fp, Coeff>> values_to_coeff_via_lagrange(std::span<const std::vector<Fp>> vs) const;
  void vectors_to_lagrange(std::vector<std::vector<Fp>> vs, std::vector<Polynomial<Fp, LagrangeCoeff>>& out) const;
  std::vector<Polynomial<Fp, Coeff>> chunks_to_coeff(std::span<const Fp> flat, std::size_t chunk) const;

  PinnedEvaluationDomain pinned_view() const noexcept { return {k_, extended_k_, omega_}; }

 private:
  void distribute_powers(std::vector<Fp>& v, const Fp& c1, const Fp& c2) const;

  std::uint32_t k_, extended_k_;
  std::uint64_t n_, quotient_degree_;
  Fp omega_, omega_inv_, extended_omega_, extended_omega_inv_;
  Fp coset_gen_, coset_gen_inv_;
  Fp inv_n_, inv_extended_n_, barycentric_weight_;
  std::vector<Fp> vanishing_inverse_evals_;
};

}  // namespace vird2_proofs
