/*
 * Gathers the advice values of one circuit while it is being synthesised, and serves its instance
 * values. Cells start at zero and are kept as Assigned values until advice_values turns the grid
 * into field elements.
 */
#include "vird2_proofs/witness.hpp"

namespace vird2_proofs {

// With k = 4 and a blinding count of 5, usable_end is 16 - 6 = 10, so the last row synthesis can
// reach is 9.
WitnessCollector::WitnessCollector(std::uint32_t k_, const ConstraintSystem& cs,
                                   std::span<const std::span<const Fp>> instance_)
    : k(k_),
      advice(cs.num_advice_columns, std::vector<Assigned>(std::size_t{1} << k_, Assigned::trivial(Fp::zero()))),
      instance(instance_),
      usable_end((std::size_t{1} << k_) - (blinding_count(cs) + 1)) {
  BRELM_ASSERT((std::size_t{1} << k_) > blinding_count(cs) + 1, "n > blinding rows");
}

platform::Result<std::optional<Fp>, PlonkError> WitnessCollector::read_instance(const Column& c, std::size_t row) {
  if (row >= usable_end) return platform::err(PlonkError::not_enough_rows(k));
  if (c.index >= instance.size() || row >= instance[c.index].size())
    return platform::err(PlonkError::of(PlonkError::Kind::BoundsFailure));
  return std::optional<Fp>(instance[c.index][row]);
}

platform::Status<PlonkError> WitnessCollector::record_advice(const Column& c, std::size_t row, const ValueFn& value) {
  // Checked before value is called, so the callback does not run for a reserved row.
  if (row >= usable_end) return platform::err(PlonkError::not_enough_rows(k));
  const std::optional<Assigned> v = value();
  if (!v) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
  if (c.index >= advice.size() || row >= advice[c.index].size())
    return platform::err(PlonkError::of(PlonkError::Kind::BoundsFailure));
  advice[c.index][row] = *v;
  return {};
}

std::vector<Polynomial<Fp, LagrangeCoeff>> WitnessCollector::advice_values() const {
  // Fractions are resolved here for the whole grid together, not at each assignment.
  std::vector<std::vector<Fp>> values = invert_fixed_fractions(advice);
  std::vector<Polynomial<Fp, LagrangeCoeff>> out;
  out.reserve(values.size());
  for (auto& v : values) out.push_back({std::move(v)});
  return out;
}

}  // namespace vird2_proofs
