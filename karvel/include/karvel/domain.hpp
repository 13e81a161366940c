#pragma once
// Radix-2 evaluation domain over the scalar field: FFTs (serial and partitioned parallel), cosets,
// element-wise passes and the division by the vanishing polynomial on the coset.
#include <cstdint>
#include <vector>

#include "karvel/multicore.hpp"
#include "karvel/r1cs.hpp"

namespace karvel {

class Radix2Domain {
 public:
  // Pads to the next power of two; more than 2^31 elements is PolynomialDegreeTooLarge.
  [[nodiscard]] static R1csResult<Radix2Domain> from_coefficients(std::vector<Scalar> v);
  std::vector<Scalar> into_coefficients() && { return std::move(coeffs_); }
  std::vector<Scalar>& coefficients() { return coeffs_; }
  const std::vector<Scalar>& coefficients() const { return coeffs_; }
  std::uint32_t exp() const { return exp_; }
  const Scalar& omega() const { return omega_; }

  void forward_fft(const Worker& w);
  void inverse_fft(const Worker& w);
  void coset_forward_fft(const Worker& w);
  void coset_inverse_fft(const Worker& w);
  void scale_by_powers(const Worker& w, const Scalar& g);
  Scalar vanishing_at(const Scalar& tau) const;
  void divide_by_vanishing_on_coset(const Worker& w);
  void pointwise_mul(const Worker& w, const Radix2Domain& other);
  void pointwise_sub(const Worker& w, const Radix2Domain& other);
  void mul_all(const Worker& w, const Scalar& k);

 private:
  // Element i times k * g^i.
  void scale_by_powers_times(const Worker& w, const Scalar& k, const Scalar& g);

  std::vector<Scalar> coeffs_;
  Scalar omega_, omega_inv_, generator_inv_, size_inv_;
  std::uint32_t exp_ = 0;
};

// x^e by square-and-multiply over all 64 bits of e.
Scalar pow_u64(const Scalar& x, std::uint64_t e);
void radix2_fft(std::vector<Scalar>& a, const Worker& w, const Scalar& root, std::uint32_t log_n);
void serial_radix2_fft(std::vector<Scalar>& a, const Scalar& root, std::uint32_t log_n);
void parallel_radix2_fft(std::vector<Scalar>& a, const Worker& w, const Scalar& root, std::uint32_t log_n,
                         std::uint32_t log_parts);

}  // namespace karvel
