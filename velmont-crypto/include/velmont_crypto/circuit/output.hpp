#pragma once
// The Velmont Output circuit. Public inputs after ONE: cv.u, cv.v, epk.u, epk.v, cmu. The recipient's
// pk_d enters only as 256 witnessed bits of its encoding. The order of allocations and constraints fixes
// the Output proving key.
#include <array>
#include <optional>

#include "velmont_crypto/circuit/spend.hpp"

namespace velmont_crypto {

class OutputCircuit final : public karvel::R1csCircuit {
 public:
  std::optional<ValueCommitmentOpening> value_commitment_opening;
  std::optional<PaymentAddress> payment_address;
  std::optional<ternak::TernakScalar> commitment_randomness;  // rcm
  std::optional<ternak::TernakScalar> esk;

  OutputCircuit() = default;
  OutputCircuit(const OutputCircuit&) = default;
  OutputCircuit& operator=(const OutputCircuit&) = default;
  // rcm and esk are wiped.
  ~OutputCircuit() override;

  [[nodiscard]] R1csStatus synthesize(R1csConstraintSystem& cs) && override;
};

// The five public inputs of an output proof, in circuit order.
std::array<karvel::Scalar, 5> output_public_inputs(const ternak::ExtendedPoint& cv, const ternak::ExtendedPoint& epk,
                                                   const ternak::TernakBase& cmu);

}  // namespace velmont_crypto
