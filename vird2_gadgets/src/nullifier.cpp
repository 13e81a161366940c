/*
 * Derives a note's nullifier inside the circuit. derive_note_nullifier hashes nk with rho, adds
 * psi to the hash, multiplies a fixed base by the sum, adds the point cm and returns the
 * x-coordinate of the result. The addition uses a small gate that field_add_configure must
 * register beforehand.
 */
#include "vird2_gadgets/nullifier.hpp"

namespace vird2_gadgets {

using vird2_proofs::GateCells;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;
using vird2_proofs::Value;

FieldAddConfig field_add_configure(ConstraintSystem& cs, const Column& a, const Column& b, const Column& c) {
  FieldAddConfig k{cs.new_selector(), a, b, c};
  // The single constraint a + b - c = 0 works in the field, so a sum past the modulus wraps
  // around.
  vird2_proofs::add_gate(cs, "Field element addition: c = a + b", [&](GateCells& r) {
    vird2_proofs::Expression s = r.use_selector(k.q_field_add);
    vird2_proofs::Expression a_cell = r.query_cell(a, 0);
    vird2_proofs::Expression b_cell = r.query_cell(b, 0);
    vird2_proofs::Expression c_cell = r.query_cell(c, 0);
    return SelectedConstraints{std::move(s), {std::move(a_cell) + std::move(b_cell) - std::move(c_cell)}};
  });
  return k;
}

// Copies both inputs onto row 0, where the selector is enabled, so the returned sum is bound to
// the original cells and not just to their values.
PlonkResult<AssignedCell<Fp>> add_field_elements(Layouter& layouter, const FieldAddConfig& config,
                                                 const AssignedCell<Fp>& first, const AssignedCell<Fp>& second) {
  return layouter.lay_out_region("field addition", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    BRELM_TRY_VOID(r.enable_selector(config.q_field_add, 0));
    auto a = first.copy_into_advice("copy a", r, config.a, 0);
    if (!a.ok()) return a;
    auto b = second.copy_into_advice("copy b", r, config.b, 0);
    if (!b.ok()) return b;
    const Value<Fp> sum = first.value + second.value;
    return r.put_advice("c", config.c, 0, [&] { return sum; });
  });
}

PlonkResult<AssignedCell<Fp>> derive_note_nullifier(Layouter& layouter, poseidon::PoseidonChip poseidon_chip,
                                                    FieldAddConfig add_config, ecc::EccChip ecc_chip,
                                                    const AssignedCell<Fp>& rho, const AssignedCell<Fp>& psi,
                                                    const ecc::EccAssignedPoint& cm, const AssignedCell<Fp>& nk) {
  auto hasher = poseidon::poseidon_hash_init<2>(std::move(poseidon_chip), layouter);
  if (!hasher.ok()) return platform::err(std::move(hasher).error());
  // The order nk, rho is part of the result; swapping them gives a different nullifier.
  auto h = poseidon::poseidon_hash(std::move(hasher).value(), layouter, {nk, rho});
  if (!h.ok()) return h;
  auto s = add_field_elements(layouter, add_config, h.value(), psi);
  if (!s.ok()) return s;
  auto p = ecc::GadgetFixedBaseField{ecc_chip, NullifierBase}.mul(layouter, s.value());
  // Errors are rewrapped where the step's result type differs from the one returned here.
  if (!p.ok()) return platform::err(std::move(p).error());
  auto q = ecc::GadgetPoint{ecc_chip, cm}.add(layouter, p.value());
  if (!q.ok()) return platform::err(std::move(q).error());
  return vird2_proofs::value_assigned_evaluate(q.value().inner.x);
}

}  // namespace vird2_gadgets
