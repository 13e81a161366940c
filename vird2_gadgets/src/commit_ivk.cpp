// The commit-ivk gadget: pieces, the commitment, the canonicity bounds and the gate's region.
#include "vird2_gadgets/commit_ivk.hpp"

#include "platform/panic.hpp"
#include "vird2_gadgets/note_commit/y_canonical.hpp"
#include "vird2_gadgets/utilities/lookup_range_check.hpp"

namespace vird2_gadgets {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;
using vird2_proofs::Value;


namespace {

// Builds the power by repeated doubling in the field, so pow2(0) is one and pow2(5) is 32. The
// largest exponent used here is 254.
Fp pow2(unsigned e) {
  Fp acc = Fp::one();
  for (unsigned i = 0; i < e; ++i) acc = acc.dbl();
  return acc;
}
Expression scale(Expression e, const Fp& f) { return vird2_proofs::expression_scale(std::move(e), f); }
Expression constant(const Fp& f) { return Expression::constant(f); }

}  // namespace

// The gate spans two rows, ak and its parts on row 0 and nk and its parts on row 1, so the
// selector is enabled on the first row only. It ties pieces a, b, c and d to the bits of ak and
// nk, then rules out a second 255-bit encoding of the same field element. The cell positions must
// match the copies made in tesmara_commit_ivk_gadget.
CommitIvkConfig commit_ivk_configure(ConstraintSystem& cs, const std::array<Column, 10>& adv) {
  CommitIvkConfig c{cs.new_selector(), adv};
  const Fp two_4 = pow2(4), two_5 = pow2(5), two_9 = pow2(9), two_245 = pow2(245), two_250 = pow2(250);
  const Fp two_254 = pow2(254), two_130 = pow2(130), two_140 = pow2(140);
  const Fp t_p = note_commit::base_field_t_p();
  vird2_proofs::add_gate(cs, "CommitIvk canonicity check", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_commit_ivk_canon);
    auto bool_check = [](const Expression& x) { return vird2_proofs::range_check_expression(x, 2); };
    Expression ak = rec.query_cell(adv[0], 0), nk = rec.query_cell(adv[0], 1);
    Expression a = rec.query_cell(adv[1], 0), b = rec.query_cell(adv[2], 0);
    Expression cc = rec.query_cell(adv[1], 1), d = rec.query_cell(adv[2], 1);
    Expression b_0 = rec.query_cell(adv[3], 0), b_1 = rec.query_cell(adv[4], 0), b_2 = rec.query_cell(adv[5], 0);
    Expression d_0 = rec.query_cell(adv[3], 1), d_1 = rec.query_cell(adv[4], 1);
    std::vector<Constraint> out;
    out.emplace_back("b1_bool_check", bool_check(b_1));
    out.emplace_back("d1_bool_check", bool_check(d_1));
    // Piece b packs ten bits: b_0 in bits 0 to 3, b_1 in bit 4, b_2 in bits 5 to 9. With b_0 = 3,
    // b_1 = 1 and b_2 = 2 it equals 3 + 16 + 64 = 83.
    out.emplace_back("b_decomposition_check", b - (b_0 + scale(b_1, two_4) + scale(b_2, two_5)));
    out.emplace_back("d_decomposition_check", d - (d_0 + scale(d_1, two_9)));
    // The 250 bits of a, four of b_0 and one of b_1 make 255 bits. The equality holds only modulo
    // the field's modulus, so by itself it would also accept the bits of ak plus the modulus; the
    // checks that follow exclude that.
    out.emplace_back("ak_decomposition_check", a + scale(b_0, two_250) + scale(b_1, two_254) - ak);
    out.emplace_back("nk_decomposition_check",
                     b_2 + scale(cc, two_5) + scale(d_0, two_245) + scale(d_1, two_254) - nk);
    Expression z13_a = rec.query_cell(adv[6], 0);
    Expression a_prime = rec.query_cell(adv[7], 0);
    Expression z13_a_prime = rec.query_cell(adv[8], 0);
    // The modulus is treated as 2^254 + t_p. If b_1 is 0 the value is already below 2^254 and
    // these products vanish. If b_1 is 1, the lower bits must stay below t_p, which starts with
    // b_0 = 0 and z13_a = 0, leaving a under 2^130.
    out.emplace_back("b0_canon_check", b_1 * b_0);
    out.emplace_back("z13_a_check", b_1 * z13_a);
    // Shifting by 2^130 - t_p turns a < t_p into a 130-bit range check. If t_p were 5, a = 4 would
    // give 2^130 - 1, whose z13 is 0, while a = 5 would give 2^130, whose z13 is 1 and fails when
    // b_1 is set.
    out.emplace_back("a_prime_check", a + constant(two_130) - constant(t_p) - a_prime);
    out.emplace_back("z13_a_prime", b_1 * z13_a_prime);
    Expression z13_c = rec.query_cell(adv[6], 1);
    Expression b2_c_prime = rec.query_cell(adv[7], 1);
    Expression z14_b2_c_prime = rec.query_cell(adv[8], 1);
    // The same argument for nk, whose low part is b_2 + 2^5 * c. Here z13_c = 0 leaves c under
    // 2^130 and the low part under 2^135, so the shifted value is checked over 14 words, 140 bits,
    // instead of 13.
    out.emplace_back("c0_canon_check", d_1 * d_0);
    out.emplace_back("z13_c_check", d_1 * z13_c);
    out.emplace_back("b2_c_prime_check", b_2 + scale(cc, two_5) + constant(two_140) - constant(t_p) - b2_c_prime);
    out.emplace_back("z14_b2_c_prime", d_1 * z14_b2_c_prime);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

// Witnesses b_2 + 2^5 * c + 2^140 - t_p as 14 ten-bit words and returns the value itself (z_0)
// with what is left above 140 bits (z_14). Nothing here links the value to b_2 and c; the gate's
// b2_c_prime_check does that once both cells are copied in.
PlonkResult<std::pair<AssignedCell<Fp>, AssignedCell<Fp>>> witness_bound_b2_c(const LookupRangeCheckConfig& lookup,
                                                                               Layouter& layouter,
                                                                               const AssignedCell<Fp>& b_2,
                                                                               const AssignedCell<Fp>& c) {
  const Fp two_5 = pow2(5), offset = pow2(70).square() - note_commit::base_field_t_p();
  const Value<Fp> v =
      b_2.value.zip(c.value).map([&](const std::pair<Fp, Fp>& p) { return p.first + p.second * two_5 + offset; });
  BRELM_TRY(zs, check_witnessed_words(lookup, layouter, v, 14, false));
  // z_0 to z_14 make 15 cells, and the return below indexes the last one.
  if (zs.size() != 15) platform::panic("bound decomposition must have 15 running-sum cells");
  return std::pair{zs[0], zs[14]};
}

PlonkResult<AssignedCell<Fp>> tesmara_commit_ivk_gadget(const corvantile::CorvantileChip& chip,
                                                        const ecc::EccChip& ecc_chip, const CommitIvkConfig& config,
                                                        Layouter& layouter, const AssignedCell<Fp>& ak,
                                                        const AssignedCell<Fp>& nk,
                                                        const ecc::GadgetScalarFixed& rivk) {
  const LookupRangeCheckConfig& lookup = chip.config.lookup_config;
  // Ranges are half-open: bits(ak, 250, 254) covers the four bits 250 to 253.
  auto bits = [](const AssignedCell<Fp>& x, std::size_t s, std::size_t e) {
    return RangeConstrained::bitrange_of(x.value, s, e);
  };
  const std::array<RangeConstrained, 1> a_sub = {bits(ak, 0, 250)};
  BRELM_TRY(a, corvantile::from_subpieces(chip, layouter, a_sub));
  // The hash only bounds whole ten-bit words, not how b is split inside one. Without this 4-bit
  // check a prover could move weight between b_0, b_1 and b_2. The single bits b_1 and d_1 get
  // their boolean check in the gate instead.
  BRELM_TRY(b_0, check_witnessed_short(lookup, layouter, bits(ak, 250, 254).value, 4));
  const RangeConstrained b_1 = bits(ak, 254, 255);
  BRELM_TRY(b_2, check_witnessed_short(lookup, layouter, bits(nk, 0, 5).value, 5));
  const std::array<RangeConstrained, 3> b_sub = {RangeConstrained{b_0.value, 4}, b_1, RangeConstrained{b_2.value, 5}};
  BRELM_TRY(b, corvantile::from_subpieces(chip, layouter, b_sub));
  const std::array<RangeConstrained, 1> c_sub = {bits(nk, 5, 245)};
  BRELM_TRY(c, corvantile::from_subpieces(chip, layouter, c_sub));
  BRELM_TRY(d_0, check_witnessed_short(lookup, layouter, bits(nk, 245, 254).value, 9));
  const RangeConstrained d_1 = bits(nk, 254, 255);
  const std::array<RangeConstrained, 2> d_sub = {RangeConstrained{d_0.value, 9}, d_1};
  BRELM_TRY(d, corvantile::from_subpieces(chip, layouter, d_sub));

  // The order fixes both the hashed message and the index of each running sum: a is 0 and c is 2.
  // The pieces take 25, 1, 24 and 1 words.
  const auto message = corvantile::from_pieces(chip, {a, b, c, d});
  const auto domain =
      corvantile::commit_domain_new(chip, ecc_chip, corvantile::TesmaraCommitDomains::CommitIvk);
  BRELM_TRY(commit, domain.short_commit(layouter, message, rivk));
  const auto& zs = commit.second;
  // Entry 13 is what remains of a piece after 13 words, or 130 bits, are removed, so at least 14
  // entries are needed.
  if (zs.size() != 4 || zs[0].size() < 14 || zs[2].size() < 14)
    platform::panic("commit-ivk running sums are shorter than expected");
  const AssignedCell<Fp>& z13_a = zs[0][13];
  const AssignedCell<Fp>& z13_c = zs[2][13];
  BRELM_TRY(a_bound, note_commit::witness_bound_130(lookup, layouter, a.cell));
  BRELM_TRY(c_bound, witness_bound_b2_c(lookup, layouter, b_2, c.cell));

  const auto& adv = config.advices;
  BRELM_TRY(done, layouter.lay_out_region("CommitIvk canonicity check", [&](RegionHandle& r) -> PlonkResult<bool> {
    BRELM_TRY_VOID(r.enable_selector(config.q_commit_ivk_canon, 0));
    BRELM_TRY_VOID(ak.copy_into_advice("ak", r, adv[0], 0));
    BRELM_TRY_VOID(a.cell.copy_into_advice("a", r, adv[1], 0));
    BRELM_TRY_VOID(b.cell.copy_into_advice("b", r, adv[2], 0));
    BRELM_TRY_VOID(b_0.copy_into_advice("b_0", r, adv[3], 0));
    // b_1 has no cell yet, so it is witnessed here; b_decomposition_check and
    // ak_decomposition_check bind it to b and ak. The other parts are copied so that the gate sees
    // the very cells that were hashed or range-checked.
    BRELM_TRY(b_1_cell, r.put_advice("Witness b_1", adv[4], 0, [&] { return b_1.value; }));
    BRELM_TRY_VOID(b_2.copy_into_advice("b_2", r, adv[5], 0));
    BRELM_TRY_VOID(z13_a.copy_into_advice("z13_a", r, adv[6], 0));
    BRELM_TRY_VOID(a_bound.first.copy_into_advice("a_prime", r, adv[7], 0));
    BRELM_TRY_VOID(a_bound.second.copy_into_advice("z13_a_prime", r, adv[8], 0));
    BRELM_TRY_VOID(nk.copy_into_advice("nk", r, adv[0], 1));
    BRELM_TRY_VOID(c.cell.copy_into_advice("c", r, adv[1], 1));
    BRELM_TRY_VOID(d.cell.copy_into_advice("d", r, adv[2], 1));
    BRELM_TRY_VOID(d_0.copy_into_advice("d_0", r, adv[3], 1));
    BRELM_TRY(d_1_cell, r.put_advice("Witness d_1", adv[4], 1, [&] { return d_1.value; }));
    BRELM_TRY_VOID(z13_c.copy_into_advice("z13_c", r, adv[6], 1));
    BRELM_TRY_VOID(c_bound.first.copy_into_advice("b2_c_prime", r, adv[7], 1));
    BRELM_TRY_VOID(c_bound.second.copy_into_advice("z14_b2_c_prime", r, adv[8], 1));
    (void)b_1_cell;
    (void)d_1_cell;
    return true;
  }));
  (void)done;
  return commit.first;
}

}  // namespace vird2_gadgets
