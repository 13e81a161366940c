#pragma once
// Groth16 proving: the recording constraint system and the prover.
#include <vector>

#include "groth16/params.hpp"
#include "karvel/multiexp.hpp"
#include "karvel/r1cs.hpp"

namespace groth16 {

using karvel::DensityBits;
using karvel::R1csError;
template <class T>
using R1csResult = karvel::R1csResult<T>;

// Records variable values, the A/B/C evaluations of every constraint and the query densities.
class AssignmentRecorder final : public karvel::R1csConstraintSystem {
 public:
  R1csResult<karvel::Variable> alloc(karvel::NameFn, karvel::ValueFn v) override;
  R1csResult<karvel::Variable> alloc_input(karvel::NameFn, karvel::ValueFn v) override;
  void enforce(karvel::NameFn, karvel::LcFn a, karvel::LcFn b, karvel::LcFn c) override;
  void push_namespace(karvel::NameFn) override {}
  void pop_namespace() override {}

  std::vector<Scalar> a, b, c;
  std::vector<Scalar> input_assignment, aux_assignment;
  DensityBits a_aux_density, b_input_density, b_aux_density;

 private:
  // Each constraint's combinations are built in these, so their storage is reused, not reallocated.
  karvel::LinearCombination scratch_a_, scratch_b_, scratch_c_;
};

Scalar evaluate_combination(const karvel::LinearCombination& lc, DensityBits* input_density,
                            DensityBits* aux_density, const std::vector<Scalar>& inputs,
                            const std::vector<Scalar>& aux);

// Must run on a thread outside the worker pool. The circuit is consumed.
[[nodiscard]] R1csResult<Groth16Proof> prove_groth16_with_randomizers(karvel::R1csCircuit&& circuit,
                                                                      const Groth16Parameters& params,
                                                                      const Scalar& r, const Scalar& s);
[[nodiscard]] R1csResult<Groth16Proof> prove_groth16(karvel::R1csCircuit&& circuit, const Groth16Parameters& params);

}  // namespace groth16
