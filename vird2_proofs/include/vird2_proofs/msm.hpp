#pragma once
// The verifier's accumulator of scalar-times-point terms. Nothing is added or multiplied on the
// curve while a proof is read: every group check lands here and the whole sum is computed once,
// by one multi-scalar multiplication, whose result must be the identity.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vird2_proofs/commitment.hpp"

namespace vird2_proofs {

// A point's x-coordinate with its canonical encoding, kept so that ordering needs no reduction.
struct TermKey {
  Fq x;
  std::array<std::uint8_t, 32> encoding{};
};
// Ascending numeric order of x: encodings compared from byte 31 down.
struct TermKeyLess {
  bool operator()(const TermKey& a, const TermKey& b) const noexcept {
    for (std::size_t i = 32; i-- > 0;)
      if (a.encoding[i] != b.encoding[i]) return a.encoding[i] < b.encoding[i];
    return false;
  }
};
struct PointTerm {
  Fp scalar;
  Fq y;  // the y of the first point added for this x
};

class Msm {
 public:
  // Empty, bound to params, which must outlive the accumulator.
  explicit Msm(const CommitmentParams& params) : params_(&params) {}

  // scalar * point; the identity adds nothing. A point with a known x merges into its entry,
  // subtracting for the opposite y.
  void add_term(const Fp& scalar, const SornaAffine& point);
  // Every term and part of other, which is left unchanged.
  void add_msm(const Msm& other);
  // A full list of n scalars of the generators G_0 .. G_(n-1).
  void add_generator_scalars(std::vector<Fp> scalars);
  // Multiplies every scalar held.
  void scale(const Fp& factor);
  // True exactly when the sum of all terms is the identity; consumes the accumulator.
  [[nodiscard]] bool evaluate() &&;

  const CommitmentParams& params() const noexcept { return *params_; }
  const std::optional<Fp>& blinding_scalar() const noexcept { return blinding_; }
  const std::optional<Fp>& inner_product_scalar() const noexcept { return inner_product_; }
  // The scalars of W and U, for the opening verifier to set or add to.
  std::optional<Fp>& blinding_scalar() noexcept { return blinding_; }
  std::optional<Fp>& inner_product_scalar() noexcept { return inner_product_; }
  const std::optional<std::vector<Fp>>& generator_scalars() const noexcept { return generators_; }
  const std::map<TermKey, PointTerm, TermKeyLess>& point_terms() const noexcept { return terms_; }

 private:
  void merge_term(const TermKey& key, const Fp& scalar, const Fq& y);

  std::optional<Fp> blinding_, inner_product_;
  std::optional<std::vector<Fp>> generators_;
  const CommitmentParams* params_;
  std::map<TermKey, PointTerm, TermKeyLess> terms_;
};

}  // namespace vird2_proofs
