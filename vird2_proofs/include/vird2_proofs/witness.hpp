#pragma once
// The prover's assignment target: advice values and instance reads within the usable rows;
// selectors, fixed cells and copies are key generation's and are ignored here.
#include <span>
#include <vector>

#include "vird2_proofs/keygen.hpp"

namespace vird2_proofs {

class WitnessCollector final : public Assignment {
 public:
  // instance: one slice of public inputs per instance column, as given (not padded).
  WitnessCollector(std::uint32_t k, const ConstraintSystem& cs, std::span<const std::span<const Fp>> instance);

  platform::Status<PlonkError> record_selector(const Selector&, std::size_t) override { return {}; }
  platform::Result<std::optional<Fp>, PlonkError> read_instance(const Column& c, std::size_t row) override;
  platform::Status<PlonkError> record_advice(const Column& c, std::size_t row, const ValueFn& value) override;
  platform::Status<PlonkError> record_fixed(const Column&, std::size_t, const ValueFn&) override { return {}; }
  platform::Status<PlonkError> record_copy(const Column&, std::size_t, const Column&, std::size_t) override {
    return {};
  }
  platform::Status<PlonkError> fill_fixed_from_row(const Column&, std::size_t, std::optional<Assigned>) override {
    return {};
  }

  std::uint32_t k;
  std::vector<std::vector<Assigned>> advice;
  std::span<const std::span<const Fp>> instance;
  std::size_t usable_end;

  // The advice columns as field values, one batch inversion for all of them.
  std::vector<Polynomial<Fp, LagrangeCoeff>> advice_values() const;
};

}  // namespace vird2_proofs
