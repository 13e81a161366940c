// The action circuit: configuration, synthesis, public inputs and keys.
#include "vird2_gadgets/action/circuit.hpp"

#include <algorithm>

#include "marso_curves/moravi_affine.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "tesmara/value.hpp"
#include "vird2_gadgets/ecc.hpp"
#include "vird2_gadgets/utilities/lookup_range_check.hpp"
#include "vird2_proofs/circuit/floor_planner/v1.hpp"
#include "vird2_proofs/verifier.hpp"

namespace vird2_gadgets::action {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;
using vird2_proofs::Value;


namespace {

// An absent witness becomes an unknown Value instead of an error. Key generation relies on this,
// because it lays out a circuit whose optionals are still empty.
template <class T>
Value<T> opt(const std::optional<T>& o) {
  return o ? Value<T>::known(*o) : Value<T>();
}
// Made affine in constant time: the points are witnesses.
Value<MoraviAffine> affine_of(const std::optional<marso_curves::MoraviPoint>& p) {
  return opt(p).map([](const marso_curves::MoraviPoint& q) { return marso_curves::moravi_affine_from_jacobian(q); });
}
// A 64-bit amount is far below the 255-bit field modulus, so the conversion never wraps.
Value<Fp> fp_of(const std::optional<std::uint64_t>& v) {
  return opt(v).map([](std::uint64_t x) { return Fp::from_u64(x); });
}

// Two points equal coordinate by coordinate, in one region.
PlonkStatus constrain_points_equal(Layouter& l, const ecc::EccAssignedPoint& a, const ecc::EccAssignedPoint& b) {
  // Two copy constraints and no gate: both coordinates are bound, since two points sharing only x
  // may still differ in the sign of y.
  return l.lay_out_region("constrain equal", [&](RegionHandle& r) -> PlonkStatus {
    BRELM_TRY_VOID(r.bind_equal(a.x.cell, b.x.cell));
    return r.bind_equal(a.y.cell, b.y.cell);
  });
}

}  // namespace

// Columns, selectors and gates are numbered as they are created, so moving a line here changes the
// constraint system, and keys built from the former order no longer fit. The chips configured
// below share the same advice and fixed columns.
ActionConfig ActionCircuit::configure(ConstraintSystem& cs) {
  ActionConfig c{};
  for (auto& a : c.advices) a = cs.new_advice_column();
  const auto& adv = c.advices;
  c.q_action_checks = cs.new_selector();
  // This gate is enabled in two places: once for the value, root and enable-flag checks, and in
  // circuit version 2 on four more rows that reuse it for address equality. A change to a
  // constraint or a column here must hold for both uses.
  vird2_proofs::add_gate(cs, "Tesmara circuit checks", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_action_checks);
    Expression v_old = rec.query_cell(adv[0], 0), v_new = rec.query_cell(adv[1], 0);
    Expression magnitude = rec.query_cell(adv[2], 0), sign = rec.query_cell(adv[3], 0);
    Expression root = rec.query_cell(adv[4], 0), anchor = rec.query_cell(adv[5], 0);
    Expression enable_spend = rec.query_cell(adv[6], 0), enable_output = rec.query_cell(adv[7], 0);
    const Expression one = Expression::constant(Fp::one());
    std::vector<Constraint> out;
    // With v_old = 5 and v_new = 8, magnitude 3 and sign -1 satisfy it: 5 - 8 - 3 * (-1) = 0.
    out.emplace_back("v_old - v_new = magnitude * sign", v_old - v_new - magnitude * sign);
    // A product that must be zero expresses the "or". A spent note of value 0 may therefore carry
    // a path to some other root, while a non-zero value forces root to equal anchor.
    out.emplace_back("Either v_old = 0, or root = anchor", v_old * (root - anchor));
    out.emplace_back("v_old = 0 or enable_spend = 1", v_old * (one - enable_spend));
    out.emplace_back("v_new = 0 or enable_output = 1", v_new * (one - enable_output));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  c.add = field_add_configure(cs, adv[7], adv[8], adv[6]);
  // The first of these columns, table_idx, also serves the 10-bit range check, so both lookup
  // users depend on the one table loaded at the start of synthesis.
  c.table = {cs.new_table_column(), cs.new_table_column(), cs.new_table_column()};
  c.instance = cs.new_instance_column();
  cs.enable_copy_constraints(c.instance);
  // Copy constraints need equality on both ends. Synthesis copies cells between regions in many of
  // these columns and binds several to the instance column.
  for (const auto& a : adv) cs.enable_copy_constraints(a);
  std::array<Column, 8> lagrange;
  for (auto& l : lagrange) l = cs.new_fixed_column();
  // Constants assigned to advice cells, such as the zeros and ones of the cross-address rows, are
  // backed by this fixed column. The Poseidon round constants below stay off it by using columns 2
  // to 7.
  cs.allow_constants(lagrange[0]);
  const LookupRangeCheckConfig range = setup_lookup_range_check(cs, adv[9], c.table.table_idx);
  c.ecc = ecc::EccChip::configure(cs, adv, lagrange, range);
  c.poseidon = poseidon::configure_poseidon_chip(cs, {adv[6], adv[7], adv[8]}, adv[5], {lagrange[2], lagrange[3], lagrange[4]},
                                        {lagrange[5], lagrange[6], lagrange[7]});
  // Two instances of the hash chip split the advice columns, 0 to 4 here and 5 to 9 for the
  // second, with separate fixed columns but the same table and range check. The Merkle path uses
  // both; the first also serves the ivk and the old note commitment, the second the new note
  // commitment.
  c.corv1 = corvantile::corvantile_configure(cs, {adv[0], adv[1], adv[2], adv[3], adv[4]}, adv[6], lagrange[0],
                                             c.table, range);
  c.merkle1 = corvantile::merkle_path_configure(cs, c.corv1);
  c.corv2 = corvantile::corvantile_configure(cs, {adv[5], adv[6], adv[7], adv[8], adv[9]}, adv[7], lagrange[1],
                                             c.table, range);
  c.merkle2 = corvantile::merkle_path_configure(cs, c.corv2);
  c.commit_ivk = commit_ivk_configure(cs, adv);
  c.note_commit_old = note_commit::note_commit_configure(cs, adv, c.corv1);
  c.note_commit_new = note_commit::note_commit_configure(cs, adv, c.corv2);
  return c;
}

// Hands the circuit to the planner, which drives synthesize. The constant columns are passed on by
// move.
PlonkStatus ActionCircuit::lay_out(const Config& config, vird2_proofs::Assignment& a,
                                   std::vector<Column> constants) const {
  return vird2_proofs::v1_lay_out_circuit(a, *this, config, std::move(constants));
}

// Which regions are opened here depends on circuit_version and never on whether a witness is
// present, so that keys made from an empty circuit match a proof made from a full one. Cells are
// deliberately reused between steps: passing the same cell to two gadgets is what ties their
// statements together.
PlonkStatus ActionCircuit::synthesize(const Config& c, Layouter& l) const {
  // Both hash chips and the range checks look up in this table, so no separate range table is
  // loaded.
  BRELM_TRY_VOID(corvantile::load_generator_table(l, c.table));
  const ecc::EccChip chip = ecc::EccChip::construct(
      c.ecc, circuit_version == 0 ? ecc::EccCircuitVersion::InsecureUnanchoredBase : ecc::EccCircuitVersion::AnchoredBase);
  const auto& adv = c.advices;

  // Private inputs of the spent note and the keys.
  BRELM_TRY(psi_old_c, load_private_value(l, adv[0], opt(psi_old)));
  // This one cell feeds both the nullifier and the recomputed note commitment, so the two cannot
  // use different rho values. The same holds for psi_old_c.
  BRELM_TRY(rho_old_c, load_private_value(l, adv[0], opt(rho_old)));
  // The commitment is only claimed at this point. The Merkle path and the nullifier use it at
  // once, and the equality constraint after the old note commitment later binds it to the note's
  // fields.
  BRELM_TRY(cm_old_p, ecc::witness_point(chip, l, affine_of(cm_old)));
  BRELM_TRY(g_d_old_p, ecc::witness_point_non_id(chip, l, affine_of(g_d_old)));
  // ak is stored in affine form already, so it takes opt rather than affine_of.
  BRELM_TRY(ak_p, ecc::witness_point_non_id(chip, l, opt(ak)));
  BRELM_TRY(nk_c, load_private_value(l, adv[0], opt(nk)));
  BRELM_TRY(v_old_c, load_private_value(l, adv[0], fp_of(v_old)));
  BRELM_TRY(v_new_c, load_private_value(l, adv[0], fp_of(v_new)));

  // Merkle path from the spent note's extracted commitment.
  const corvantile::MerklePath merkle{{corvantile::MerkleChip{c.merkle1}, corvantile::MerkleChip{c.merkle2}},
                                      corvantile::CircuitHashDomain::MerkleCrh,
                                      opt(pos),
                                      opt(path).map([](const auto& hashes) {
                                        std::array<Fp, corvantile::kMerkleDepth> nodes{};
                                        for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = hashes[i].inner;
                                        return nodes;
                                      })};
  // The leaf is the x coordinate of the commitment alone. The root is not compared here: it goes
  // to the main check, where a zero v_old lifts the comparison with the anchor.
  BRELM_TRY(root, corvantile::merkle_path_root(merkle, l, vird2_proofs::value_assigned_evaluate(cm_old_p.x)));

  // Value commitment: [magnitude * sign] V + [rcv] R.
  std::optional<tesmara::ValueSum> v_net;
  // The net value stays empty unless both amounts are known. For 5 spent and 8 created it is -3.
  if (v_old && v_new) v_net = tesmara::NoteValue::from_raw(*v_old) - tesmara::NoteValue::from_raw(*v_new);
  const auto form = tesmara::value_sum_circuit_form(v_net);
  const Value<Fp> magnitude = form ? Value<Fp>::known(form->first) : Value<Fp>();
  const Value<Fp> sign = form ? Value<Fp>::known(form->second) : Value<Fp>();
  // The magnitude and sign cells go both into the multiplication by V and into the main check, so
  // the value commitment and the equation v_old - v_new = magnitude * sign speak of the same
  // number.
  BRELM_TRY(magnitude_c, load_private_value(l, adv[9], magnitude));
  BRELM_TRY(sign_c, load_private_value(l, adv[9], sign));
  const ecc::GadgetFixedBaseShort vbase{chip, ecc::EccFixedBases::short_signed(0)};
  BRELM_TRY(cv_v, vbase.mul(l, ecc::GadgetScalarFixedShort::from_cells(chip, magnitude_c, sign_c)));
  const ecc::GadgetFixedBaseFull rbase{chip, ecc::EccFixedBases::full_width(2)};
  BRELM_TRY(cv_r, rbase.mul(l, ecc::GadgetScalarFixed::from_value(chip, opt(rcv))));
  BRELM_TRY(cv_net, cv_v.first.add(l, cv_r.first));
  // Instance rows follow the order of instance_to_public_inputs: 0 anchor, 1 and 2 cv_net, 3
  // nullifier, 4 and 5 rk, 6 cmx, 7 and 8 the enable flags, 9 the cross-address flag. Changing an
  // index on one side requires the same change on the other.
  BRELM_TRY_VOID(l.bind_instance(cv_net.inner.x.cell, c.instance, 1));
  BRELM_TRY_VOID(l.bind_instance(cv_net.inner.y.cell, c.instance, 2));

  // Nullifier of the spent note.
  BRELM_TRY(nf_old, derive_note_nullifier(l, poseidon::PoseidonChip{c.poseidon}, c.add, chip, rho_old_c, psi_old_c,
                                          cm_old_p, nk_c));
  // The cell is made public here and is passed again below as the output note's rho, which chains
  // the new note to this spend.
  BRELM_TRY_VOID(l.bind_instance(nf_old.cell, c.instance, 3));

  // Spend authority: rk = [alpha] G + ak.
  const ecc::GadgetFixedBaseFull gbase{chip, ecc::EccFixedBases::full_width(3)};
  BRELM_TRY(alpha_g, gbase.mul(l, ecc::GadgetScalarFixed::from_value(chip, opt(alpha))));
  const ecc::GadgetNonIdPoint ak_point{chip, ak_p};
  // The ak added here is the point whose x coordinate enters the ivk below, so rk and the spent
  // note's address come from the same key.
  BRELM_TRY(rk, alpha_g.first.add(l, ak_point));
  BRELM_TRY_VOID(l.bind_instance(rk.inner.x.cell, c.instance, 4));
  BRELM_TRY_VOID(l.bind_instance(rk.inner.y.cell, c.instance, 5));

  // Diversified address: pk_d_old = [ivk] g_d_old.
  const corvantile::CorvantileChip corv1{c.corv1}, corv2{c.corv2};
  // nk_c is the cell the nullifier was derived from. Loading nk a second time would let the
  // address and the nullifier rest on different keys.
  BRELM_TRY(ivk, tesmara_commit_ivk_gadget(corv1, chip, c.commit_ivk, l, vird2_proofs::value_assigned_evaluate(ak_p.x), nk_c,
                                        ecc::GadgetScalarFixed::from_value(chip, opt(rivk))));
  const ecc::GadgetNonIdPoint g_d_old_point{chip, g_d_old_p};
  BRELM_TRY(derived, g_d_old_point.mul(l, ecc::GadgetScalarVar::from_base(chip, ivk)));
  // pk_d_old is witnessed on its own because the note commitment takes a non-identity point, while
  // the multiplication yields a general one. The equality on the next line makes the witness equal
  // to [ivk] g_d_old.
  BRELM_TRY(pk_d_old_p, ecc::witness_point_non_id(chip, l, affine_of(pk_d_old)));
  BRELM_TRY_VOID(constrain_points_equal(l, derived.first.inner, pk_d_old_p.to_point()));

  // The spent note's commitment is cm_old.
  BRELM_TRY(cm_old_again, note_commit::tesmara_note_commit_gadget(l, corv1, chip, c.note_commit_old, g_d_old_p, pk_d_old_p,
                                                               v_old_c, rho_old_c, psi_old_c,
                                                               ecc::GadgetScalarFixed::from_value(chip, opt(rcm_old))));
  // Closes the loop on the cm_old witnessed at the start: without this constraint the Merkle path
  // and the nullifier could use a commitment unrelated to the note's address, value, rho and psi.
  BRELM_TRY_VOID(constrain_points_equal(l, cm_old_again.inner, cm_old_p));

  // The output note, whose rho is the spent note's nullifier.
  BRELM_TRY(g_d_new_p, ecc::witness_point_non_id(chip, l, affine_of(g_d_new)));
  BRELM_TRY(pk_d_new_p, ecc::witness_point_non_id(chip, l, affine_of(pk_d_new)));
  BRELM_TRY(psi_new_c, load_private_value(l, adv[0], opt(psi_new)));
  // nf_old takes the place of rho, so there is no witness for a new rho. A prover whose output
  // note was built with another rho gets a commitment that differs from that note's own.
  BRELM_TRY(cm_new, note_commit::tesmara_note_commit_gadget(l, corv2, chip, c.note_commit_new, g_d_new_p, pk_d_new_p,
                                                         v_new_c, nf_old, psi_new_c,
                                                         ecc::GadgetScalarFixed::from_value(chip, opt(rcm_new))));
  // Only the x coordinate is published; y stays private to the circuit.
  BRELM_TRY_VOID(l.bind_instance(cm_new.inner.x.cell, c.instance, 6));

  // The main checks.
  BRELM_TRY_VOID(l.lay_out_region("Tesmara circuit checks", [&](RegionHandle& r) -> PlonkStatus {
    // Columns 0 to 7 must be filled in the order in which the gate queries them. Values computed
    // earlier come in as copies, which keeps them equal to their source cells.
    BRELM_TRY_VOID(v_old_c.copy_into_advice("v_old", r, adv[0], 0));
    BRELM_TRY_VOID(v_new_c.copy_into_advice("v_new", r, adv[1], 0));
    BRELM_TRY_VOID(magnitude_c.copy_into_advice("v_net magnitude", r, adv[2], 0));
    BRELM_TRY_VOID(sign_c.copy_into_advice("v_net sign", r, adv[3], 0));
    BRELM_TRY_VOID(root.copy_into_advice("calculated root", r, adv[4], 0));
    // The anchor and the two enable flags are read from instance rows 0, 7 and 8, so the prover
    // cannot choose them apart from the public inputs.
    BRELM_TRY(anchor, r.put_advice_from_instance("pub input anchor", c.instance, 0, adv[5], 0));
    BRELM_TRY(spend, r.put_advice_from_instance("enable spend", c.instance, 7, adv[6], 0));
    BRELM_TRY(output, r.put_advice_from_instance("enable output", c.instance, 8, adv[7], 0));
    (void)anchor;
    (void)spend;
    (void)output;
    return r.enable_selector(c.q_action_checks, 0);
  }));

  // Versions 0 and 1 end here. The rows below belong to version 2 only, so the version changes the
  // circuit's shape and must match that of the keys.
  if (circuit_version != 2) return {};
  // Cross-address rows: with the flag set, the output's address equals the spent note's.
  const std::array<std::pair<const vird2_proofs::AssignedCell<vird2_proofs::Assigned>*,
                             const vird2_proofs::AssignedCell<vird2_proofs::Assigned>*>,
                   4>
      pairs = {{{&g_d_old_p.x, &g_d_new_p.x},
                {&g_d_old_p.y, &g_d_new_p.y},
                {&pk_d_old_p.x, &pk_d_new_p.x},
                {&pk_d_old_p.y, &pk_d_new_p.y}}};
  static constexpr std::array<const char*, 4> coordinate_names = {"g_d x", "g_d y", "pk_d x", "pk_d y"};
  // Each row feeds the main gate v_old = flag, v_new = 0, magnitude = flag, sign = 1, root = old
  // coordinate, anchor = new coordinate and both enables = 1. The first constraint becomes flag -
  // 0 - flag * 1 = 0, the last two vanish, and what remains is flag * (old - new) = 0. With flag 1
  // the coordinates must agree; with flag 0 they are free.
  return l.lay_out_region("cross-address check", [&](RegionHandle& r) -> PlonkStatus {
    for (std::size_t i = 0; i < 4; ++i) {
      BRELM_TRY(flag, r.put_advice_from_instance("disableCrossAddress", c.instance, 9, adv[0], i));
      BRELM_TRY(zero, r.put_advice_constant("zero", adv[1], i, Fp::zero()));
      BRELM_TRY_VOID(flag.copy_into_advice("disableCrossAddress magnitude", r, adv[2], i));
      BRELM_TRY(one_a, r.put_advice_constant("positive sign", adv[3], i, Fp::one()));
      BRELM_TRY_VOID(pairs[i].first->copy_into_advice([&] { return "old " + std::string(coordinate_names[i]); }, r, adv[4], i));
      BRELM_TRY_VOID(pairs[i].second->copy_into_advice([&] { return "new " + std::string(coordinate_names[i]); }, r, adv[5], i));
      BRELM_TRY(one_b, r.put_advice_constant("one (neutralize enable_spend check)", adv[6], i, Fp::one()));
      BRELM_TRY(one_c, r.put_advice_constant("one (neutralize enable_output check)", adv[7], i, Fp::one()));
      // The gate does not read columns 8 and 9; the copies only fill out the row.
      BRELM_TRY_VOID(flag.copy_into_advice("disableCrossAddress padding", r, adv[8], i));
      BRELM_TRY_VOID(flag.copy_into_advice("disableCrossAddress padding", r, adv[9], i));
      (void)zero;
      (void)one_a;
      (void)one_b;
      (void)one_c;
      BRELM_TRY_VOID(r.enable_selector(c.q_action_checks, i));
    }
    return {};
  });
}

// Collects the witnesses without testing that output.rho is the spent note's nullifier, which the
// caller must ensure. psi_new is derived from output.rho while the circuit hashes the nullifier as
// rho, so with a mismatch the proved commitment is not the output note's. A spend without a Merkle
// path panics.
ActionCircuit circuit_from_action_context_unchecked(const ActionSpend& spend, const tesmara::Note& output,
                                                    const Fq& alpha, const tesmara::ValueCommitTrapdoor& rcv,
                                                    std::uint8_t circuit_version) {
  if (!spend.merkle_path) platform::panic("a spend used as a circuit witness carries a Merkle path");
  const tesmara::Note& old = spend.note;
  ActionCircuit c;
  c.path = spend.merkle_path->auth_path;
  c.pos = spend.merkle_path->position;
  c.g_d_old = old.recipient.g_d();
  c.pk_d_old = old.recipient.pk_d();
  c.v_old = old.value.inner();
  c.rho_old = old.rho.inner;
  c.psi_old = tesmara::tesmara_note_psi(old.rseed, old.rho);
  c.rcm_old = tesmara::tesmara_note_rcm(old);
  c.cm_old = tesmara::tesmara_note_commitment(old);
  c.alpha = alpha;
  c.ak = marso_curves::moravi_affine_from_jacobian(spend.fvk.ak().point());
  c.nk = spend.fvk.nk();
  // The scope selects which rivk is used; it has to be the one the spent note's address belongs
  // to, or the circuit's derived pk_d_old will not match.
  c.rivk = spend.fvk.scope_rivk(spend.scope);
  c.g_d_new = output.recipient.g_d();
  c.pk_d_new = output.recipient.pk_d();
  c.v_new = output.value.inner();
  c.psi_new = tesmara::tesmara_note_psi(output.rseed, output.rho);
  c.rcm_new = tesmara::tesmara_note_rcm(output);
  c.rcv = rcv.inner();
  c.circuit_version = circuit_version;
  return c;
}

// Recomputes the nullifier and returns nullopt when output.rho differs from it, comparing the
// encodings in constant time. A missing Merkle path is not reported this way: it still panics in
// the function called at the end.
std::optional<ActionCircuit> circuit_from_action_context(const ActionSpend& spend, const tesmara::Note& output,
                                                         const Fq& alpha, const tesmara::ValueCommitTrapdoor& rcv,
                                                         std::uint8_t circuit_version) {
  const tesmara::Nullifier nf = tesmara::tesmara_note_nullifier_with_nk(spend.note, spend.fvk.nk());
  const auto a = nf.inner.to_bytes(), b = output.rho.inner.to_bytes();
  if (!platform::ct_equal(a.data(), b.data(), a.size())) return std::nullopt;
  return circuit_from_action_context_unchecked(spend, output, alpha, rcv, circuit_version);
}

// Builds the ten instance values in the row order that synthesize binds. The identity has no
// affine coordinates, so an identity cv_net is encoded as (0, 0), whereas an identity rk panics.
std::vector<Fp> instance_to_public_inputs(const ActionInstance& i) {
  if (i.rk.is_identity_vartime()) platform::panic("rk is non-identity by construction");
  const bool cv_id = i.cv_net.is_identity_vartime();
  auto flag = [](bool b) { return b ? Fp::one() : Fp::zero(); };
  return {i.anchor,
          cv_id ? Fp::zero() : i.cv_net.x,
          cv_id ? Fp::zero() : i.cv_net.y,
          i.nf_old,
          i.rk.x,
          i.rk.y,
          i.cmx,
          flag(i.enable_spend),
          flag(i.enable_output),
          flag(i.disable_cross_address)};
}

// The key depends on the circuit's shape alone, so a circuit without witnesses is enough, but its
// version must be set first because version 2 adds a region. An unknown version or a failed
// generation panics instead of returning an error.
vird2_proofs::ActionVerifyingKey tesmara_verifying_key_build(std::uint8_t circuit_version) {
  if (circuit_version > 2) platform::panic("action circuit version " + std::to_string(circuit_version) + " is unknown");
  vird2_proofs::CommitmentParams params = vird2_proofs::new_commitment_params(kCircuitK);
  ActionCircuit empty;
  empty.circuit_version = circuit_version;
  auto vk = vird2_proofs::generate_verifying_key(params, empty);
  if (!vk.ok()) platform::panic("action circuit verifying key generation failed: " + vird2_proofs::debug(vk.error()));
  return vird2_proofs::ActionVerifyingKey{std::move(vk).value(), std::move(params), circuit_version};
}

ActionKeys tesmara_proving_key_build(std::uint8_t circuit_version) {
  vird2_proofs::ActionVerifyingKey v = tesmara_verifying_key_build(circuit_version);
  ActionCircuit empty;
  empty.circuit_version = circuit_version;
  // Uses the parameters and verifying key just built, together with an empty circuit of the same
  // version, so the three parts of the result belong together.
  auto pk = vird2_proofs::generate_proving_key(v.params, v.vk, empty);
  if (!pk.ok()) platform::panic("action circuit proving key generation failed: " + vird2_proofs::debug(pk.error()));
  return ActionKeys{std::move(v.params), std::move(v.vk), std::move(pk).value(), circuit_version};
}

// Copies the key and parameters, leaving the ActionKeys usable.
vird2_proofs::ActionVerifyingKey action_verifying_key(const ActionKeys& keys) {
  return vird2_proofs::ActionVerifyingKey{keys.vk, keys.params, keys.circuit_version};
}

vird2_proofs::ActionPublicInputs action_public_inputs(const ActionInstance& instance) {
  const std::vector<Fp> v = instance_to_public_inputs(instance);
  vird2_proofs::ActionPublicInputs out{};
  // std::copy does not look at the destination's size, so the array must have room for all ten
  // values. Adding a public input means changing both.
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

bool verify_action_proof(const ActionKeys& keys, std::span<const std::uint8_t> proof,
                         const std::vector<ActionInstance>& instances) {
  std::vector<std::vector<Fp>> columns;
  for (const ActionInstance& i : instances) columns.push_back(instance_to_public_inputs(i));
  // The entries are spans into columns, so they are taken only after that vector has stopped
  // growing, and columns must outlive the verification call.
  std::vector<vird2_proofs::InstanceEntry> entries;
  for (const auto& c : columns) entries.push_back({std::span<const Fp>(c)});
  vird2_proofs::TranscriptReader r(proof);
  return vird2_proofs::verify_plonk_proof(keys.params, keys.vk, vird2_proofs::Msm(keys.params), entries, r).ok();
}

// Copies the proof bytes and converts the instances at once, so the caller's buffer need not
// outlive this call.
void ActionBatchVerifier::add_to_batch(std::span<const std::uint8_t> proof, std::vector<ActionInstance> instances) {
  Item item{{proof.begin(), proof.end()}, {}};
  for (const ActionInstance& i : instances) item.columns.push_back(instance_to_public_inputs(i));
  items_.push_back(std::move(item));
}

// An empty batch is accepted without using the key. Otherwise a single result covers the whole
// batch, so false does not tell which proof failed. The items are kept, and a later call verifies
// them again.
bool ActionBatchVerifier::finalize(const vird2_proofs::ActionVerifyingKey& key) const {
  if (items_.empty()) return true;
  // Sized once up front so that no inner vector moves while the batch is being assembled from
  // them. The spans inside point into items_, which this const method leaves unchanged.
  std::vector<std::vector<vird2_proofs::InstanceEntry>> entries(items_.size());
  std::vector<vird2_proofs::BatchItem> batch;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    for (const auto& c : items_[i].columns) entries[i].push_back({std::span<const Fp>(c)});
    batch.push_back({entries[i], items_[i].proof});
  }
  return vird2_proofs::verify_plonk_proofs_batch(key.params, key.vk, batch).ok();
}

}  // namespace vird2_gadgets::action
