// The canonical y-coordinate parity check and the shared 130-bit bound.
#include "vird2_gadgets/note_commit/y_canonical.hpp"

#include "expression_helpers.hpp"
#include "platform/panic.hpp"

namespace vird2_gadgets::note_commit {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;


// The field modulus is 2^254 plus this constant, so a value with bit 254 set is canonical only if
// its remaining bits are below it.
Fp base_field_t_p() noexcept { return Fp::from_u128(0x992d30ed00000001ULL, 0x224698fc094cf91bULL); }

// Shifts x to x + 2^130 - t_p and splits that into 13 ten-bit words. The last running sum is zero
// exactly when the shifted value is below 2^130. For x = t_p - 1 it is 0, for x = t_p it is 1.
// Nothing here forces it to zero or links x_prime to x; the caller's gate must do both.
PlonkResult<std::pair<AssignedCell<Fp>, AssignedCell<Fp>>> witness_bound_130(const LookupRangeCheckConfig& lookup,
                                                                              Layouter& layouter,
                                                                              const AssignedCell<Fp>& x) {
  const Fp two_65 = pow2(65);
  const Fp shift = two_65.square() - base_field_t_p();
  const Value<Fp> x_prime = x.value.map([&](const Fp& v) { return v + shift; });
  BRELM_TRY(zs, check_witnessed_words(lookup, layouter, x_prime, 13, false));
  // Thirteen words give the starting value plus one running sum after each word, hence 14 cells.
  if (zs.size() != 14) platform::panic("bound decomposition must have 14 running-sum cells");
  return std::pair{zs[0], zs[13]};
}

// The gate spans two rows of advice columns 5 to 9. It rebuilds y from its parts and, when k_3 is
// 1, also demands that y is below the modulus.
YLsbGate configure_y_lsb_gate(ConstraintSystem& cs, const std::array<Column, 10>& advices) {
  YLsbGate g{cs.new_selector(), advices};
  const Fp two = Fp::from_u64(2), two_10 = pow2(10), two_250 = pow2(250), two_254 = pow2(254);
  const Fp two_130 = pow2(130), t_p = base_field_t_p();
  vird2_proofs::add_gate(cs, "y coordinate checks", [&](GateCells& rec) {
    Expression q = rec.use_selector(g.q_y);
    Expression y = rec.query_cell(advices[5], 0), lsb = rec.query_cell(advices[6], 0);
    Expression k_0 = rec.query_cell(advices[7], 0), k_2 = rec.query_cell(advices[8], 0);
    Expression k_3 = rec.query_cell(advices[9], 0);
    Expression j = rec.query_cell(advices[5], 1), z1_j = rec.query_cell(advices[6], 1);
    Expression z13_j = rec.query_cell(advices[7], 1), j_prime = rec.query_cell(advices[8], 1);
    Expression z13_j_prime = rec.query_cell(advices[9], 1);
    std::vector<Constraint> out;
    out.emplace_back("k3_check", vird2_proofs::range_check_expression(k_3, 2));
    out.emplace_back("j_check", j - (lsb + scale(k_0, two) + scale(z1_j, two_10)));
    out.emplace_back("y_check", y - (j + scale(k_2, two_250) + scale(k_3, two_254)));
    out.emplace_back("j_prime_check", j + constant(two_130) - constant(t_p) - j_prime);
    // With k_3 = 0, y is below 2^254 and already canonical, so these three products vanish. With
    // k_3 = 1, k_2 = 0 and z13_j = 0 leave j below 2^130, and z13_j_prime = 0 then gives j < t_p.
    out.emplace_back("k_3 = 1 => k_2 = 0", k_3 * k_2);
    out.emplace_back("k_3 = 1 => z13_j = 0", k_3 * z13_j);
    out.emplace_back("k_3 = 1 => z13_j_prime = 0", k_3 * z13_j_prime);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return g;
}

// Proves that lsb is the lowest bit of the canonical form of y and returns its cell. The gate does
// not make lsb boolean, so the caller has to constrain the returned cell to 0 or 1.
PlonkResult<AssignedCell<Fp>> check_y_canonical(const LookupRangeCheckConfig& lookup, const YLsbGate& gate,
                                                Layouter& layouter, const AssignedCell<Fp>& y, const Value<Fp>& lsb) {
  auto bits = [&](std::size_t s, std::size_t e) { return RangeConstrained::bitrange_of(y.value, s, e).value; };
  BRELM_TRY(k_0, check_witnessed_short(lookup, layouter, bits(1, 10), 9));
  const Value<Fp> k_1 = bits(10, 250);
  BRELM_TRY(k_2, check_witnessed_short(lookup, layouter, bits(250, 254), 4));
  const Value<Fp> k_3 = bits(254, 255);
  const Fp two = Fp::from_u64(2), two_10 = pow2(10);
  // Built from the given lsb rather than from bit 0 of y, so a wrong lsb breaks y_check. With lsb
  // = 1, k_0 = 3 and k_1 = 2, j is 1 + 6 + 2048 = 2055.
  const Value<Fp> j = lsb + k_0.value.map([&](const Fp& v) { return v * two; }) +
                      k_1.map([&](const Fp& v) { return v * two_10; });
  // Twenty-five ten-bit words bound j below 2^250. That also covers k_1, which has no lookup of
  // its own: z1_j takes its place in the gate.
  BRELM_TRY(zs, check_witnessed_words(lookup, layouter, j, 25, true));
  if (zs.size() < 14) platform::panic("y decomposition must have at least 14 running-sum cells");
  BRELM_TRY(bound, witness_bound_130(lookup, layouter, zs[0]));
  // Named references, not a structured binding: clang 14 cannot capture bindings in the region's lambda.
  const auto& j_prime = std::get<0>(bound);
  const auto& z13_j_prime = std::get<1>(bound);
  const auto& a = gate.advices;
  return layouter.lay_out_region("y coordinate checks", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    BRELM_TRY_VOID(r.enable_selector(gate.q_y, 0));
    BRELM_TRY_VOID(y.copy_into_advice("copy y", r, a[5], 0));
    BRELM_TRY(lsb_cell, r.put_advice("witness LSB", a[6], 0, [&] { return lsb; }));
    BRELM_TRY_VOID(k_0.copy_into_advice("copy k_0", r, a[7], 0));
    BRELM_TRY_VOID(k_2.copy_into_advice("copy k_2", r, a[8], 0));
    BRELM_TRY(k_3_cell, r.put_advice("witness k_3", a[9], 0, [&] { return k_3; }));
    (void)k_3_cell;
    // zs[0] is j itself, and zs[13] is what is left of j above its low 130 bits.
    BRELM_TRY_VOID(zs[0].copy_into_advice("copy j", r, a[5], 1));
    BRELM_TRY_VOID(zs[1].copy_into_advice("copy z1_j", r, a[6], 1));
    BRELM_TRY_VOID(zs[13].copy_into_advice("copy z13_j", r, a[7], 1));
    BRELM_TRY_VOID(j_prime.copy_into_advice("copy j_prime", r, a[8], 1));
    BRELM_TRY_VOID(z13_j_prime.copy_into_advice("copy z13_j_prime", r, a[9], 1));
    return lsb_cell;
  });
}

}  // namespace vird2_gadgets::note_commit
