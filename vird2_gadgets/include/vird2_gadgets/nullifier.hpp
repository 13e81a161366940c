#pragma once
// In-circuit derivation of a spent note's nullifier:
//   nf = x( [Poseidon(nk, rho) + psi] * NullifierBase + cm )
// a length-2 Poseidon hash, a one-row field addition, a fixed-base multiplication by a base-field
// element and a complete addition. The regions open in the same order with and without witnesses.
#include "vird2_gadgets/ecc.hpp"
#include "vird2_gadgets/poseidon/hash.hpp"

namespace vird2_gadgets {

using vird2_proofs::AssignedCell;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::Selector;

// Gate "Field element addition: c = a + b" over three advice columns at one row.
struct FieldAddConfig {
  Selector q_field_add{};
  Column a{}, b{}, c{};
  friend bool operator==(const FieldAddConfig&, const FieldAddConfig&) = default;
};
FieldAddConfig field_add_configure(ConstraintSystem& cs, const Column& a, const Column& b, const Column& c);

// One region: the two addends copied in (first, then second) and their sum.
[[nodiscard]] PlonkResult<AssignedCell<Fp>> add_field_elements(Layouter& layouter, const FieldAddConfig& config,
                                                               const AssignedCell<Fp>& first,
                                                               const AssignedCell<Fp>& second);

// The chip's base-field-element fixed base that nullifiers are derived with.
inline constexpr ecc::FixedBase NullifierBase = ecc::EccFixedBases::base_field(0);

// The nullifier cell is the x cell of the final point (evaluated), so constraints on the result bind
// that cell.
[[nodiscard]] PlonkResult<AssignedCell<Fp>> derive_note_nullifier(Layouter& layouter, poseidon::PoseidonChip poseidon_chip,
                                                                  FieldAddConfig add_config, ecc::EccChip ecc_chip,
                                                                  const AssignedCell<Fp>& rho,
                                                                  const AssignedCell<Fp>& psi,
                                                                  const ecc::EccAssignedPoint& cm,
                                                                  const AssignedCell<Fp>& nk);

}  // namespace vird2_gadgets
