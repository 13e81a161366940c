// The note-commitment gadget: pieces, canonicity bounds, input gates and their regions.
#include "vird2_gadgets/note_commit/gadget.hpp"

#include "expression_helpers.hpp"
#include "platform/panic.hpp"

namespace vird2_gadgets::note_commit {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;


namespace {

// Commits to a note cut into eight message pieces and proves that the field elements were cut in
// their canonical form. Configuration creates the gates; the gadget builds the pieces, commits to
// them and then fills the regions that the gates check. The order matters: the commitment yields
// running-sum cells which the bounds and regions need, and the piece regions yield the single-bit
// cells which the input regions copy. Every bound is decomposed without a zero check, because its
// gate demands zero only when the top bit is set.
AssignedCell<Fp> evaluated(const vird2_proofs::AssignedCell<vird2_proofs::Assigned>& c) {
  return vird2_proofs::value_assigned_evaluate(c);
}

// low + 2^shift * high + 2^bound - t_P, decomposed into num_words words (not strict).
PlonkResult<BoundCells> witness_bound(const LookupRangeCheckConfig& lookup, Layouter& layouter,
                                      const AssignedCell<Fp>& low, const AssignedCell<Fp>& high, unsigned shift,
                                      unsigned bound, std::size_t num_words) {
  const Fp k = pow2(shift);
  // Squaring 2^(bound / 2) gives 2^bound, so bound must be even; 130 and 140 give 2^65 and 2^70.
  const Fp half = pow2(bound / 2);
  const Fp offset = half.square() - base_field_t_p();
  // For t_P below 2^bound, the sum stays under 2^bound exactly when low + 2^shift * high is below
  // t_P. The last running-sum cell is then zero when num_words words cover bound bits.
  const Value<Fp> v = low.value.zip(high.value).map([&](const std::pair<Fp, Fp>& p) {
    return p.first + p.second * k + offset;
  });
  BRELM_TRY(zs, check_witnessed_words(lookup, layouter, v, num_words, false));
  if (zs.size() != num_words + 1) platform::panic("bound decomposition has the wrong number of running-sum cells");
  // The first cell is the bounded value, which the gate recomputes from its parts; the last is
  // what lies above num_words words.
  return BoundCells{zs.front(), zs.back()};
}

InputGates configure_inputs(ConstraintSystem& cs, const std::array<Column, 10>& adv) {
  const Column L = adv[6], M = adv[7], R = adv[8], Z = adv[9];
  const Fp two_4 = pow2(4), two_8 = pow2(8), two_9 = pow2(9), two_58 = pow2(58), two_249 = pow2(249);
  const Fp two_250 = pow2(250), two_254 = pow2(254), two_130 = pow2(130), two_140 = pow2(140);
  // The gates treat the modulus as 2^254 + t_P. Once bit 254 of an element is set, the bits below
  // it must therefore form a number smaller than t_P, or the same element would have a second
  // encoding.
  const Fp t_p = base_field_t_p();
  const std::array<Column, 4> cols{L, M, R, Z};
  InputGates g{};
  g.gd_x = GdXGate{cols, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit input g_d", [&](GateCells& rec) {
    Expression q = rec.use_selector(g.gd_x.q_gd_x);
    Expression x = rec.query_cell(L, 0), b_0 = rec.query_cell(M, 0), b_1 = rec.query_cell(M, 1);
    Expression a = rec.query_cell(R, 0), a_prime = rec.query_cell(R, 1);
    Expression z13_a = rec.query_cell(Z, 0), z13_a_prime = rec.query_cell(Z, 1);
    std::vector<Constraint> out;
    // Bits 0 to 249 are in a, bits 250 to 253 in b_0 and bit 254 in b_1.
    out.emplace_back("decomposition", a + scale(b_0, two_250) + scale(b_1, two_254) - x);
    out.emplace_back("a_prime_check", a + constant(two_130) - constant(t_p) - a_prime);
    // With the top bit set, these three products clear bits 250 to 253, then bits 130 and up of a,
    // and finally require a + 2^130 - t_P to be below 2^130, which means a < t_P. With b_1 = 0
    // they all vanish.
    out.emplace_back("b_1 = 1 => b_0", b_1 * b_0);
    out.emplace_back("b_1 = 1 => z13_a", b_1 * z13_a);
    out.emplace_back("b_1 = 1 => z13_a_prime", b_1 * z13_a_prime);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  g.pkd_x = PkdXGate{cols, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit input pk_d", [&](GateCells& rec) {
    Expression q = rec.use_selector(g.pkd_x.q_pkd_x);
    Expression x = rec.query_cell(L, 0), b_3 = rec.query_cell(M, 0), d_0 = rec.query_cell(M, 1);
    Expression c = rec.query_cell(R, 0), b3_c_prime = rec.query_cell(R, 1);
    Expression z13_c = rec.query_cell(Z, 0), z14_b3_c_prime = rec.query_cell(Z, 1);
    std::vector<Constraint> out;
    // Here the low four bits come from b_3, so c starts at bit 4 and the top bit is d_0.
    out.emplace_back("decomposition", b_3 + scale(c, two_4) + scale(d_0, two_254) - x);
    // A zero z13_c leaves c below 2^130, so b_3 + 2^4 * c can reach 134 bits. The bound is
    // therefore 2^140, the next multiple of ten bits, and takes 14 words.
    out.emplace_back("b3_c_prime_check",
                     b_3 + scale(c, two_4) + constant(two_140) - constant(t_p) - b3_c_prime);
    out.emplace_back("d_0 = 1 => z13_c", d_0 * z13_c);
    out.emplace_back("d_0 = 1 => z14_b3_c_prime", d_0 * z14_b3_c_prime);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  g.value = ValueGate{cols, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit input value", [&](GateCells& rec) {
    Expression q = rec.use_selector(g.value.q_value);
    Expression value = rec.query_cell(L, 0), d_2 = rec.query_cell(M, 0), d_3 = rec.query_cell(R, 0);
    Expression e_0 = rec.query_cell(Z, 0);
    std::vector<Constraint> out;
    // The parts start at bits 0, 8 and 58 of the 64-bit value. It is far below the modulus, so no
    // canonicity check is needed. The gadget cuts the parts from the lowest limb only, and a
    // larger value cell would fail this equation.
    out.emplace_back("value_check", d_2 + scale(d_3, two_8) + scale(e_0, two_58) - value);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  g.rho = RhoGate{cols, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit input rho", [&](GateCells& rec) {
    Expression q = rec.use_selector(g.rho.q_rho);
    Expression rho = rec.query_cell(L, 0), e_1 = rec.query_cell(M, 0), g_0 = rec.query_cell(M, 1);
    Expression f = rec.query_cell(R, 0), e1_f_prime = rec.query_cell(R, 1);
    Expression z13_f = rec.query_cell(Z, 0), z14_e1_f_prime = rec.query_cell(Z, 1);
    std::vector<Constraint> out;
    // Same shape as the pk_d gate: e_1 holds the low four bits, f the next 250 and g_0 the top
    // bit, with the same 140-bit bound.
    out.emplace_back("decomposition", e_1 + scale(f, two_4) + scale(g_0, two_254) - rho);
    out.emplace_back("e1_f_prime_check",
                     e_1 + scale(f, two_4) + constant(two_140) - constant(t_p) - e1_f_prime);
    out.emplace_back("g_0 = 1 => z13_f", g_0 * z13_f);
    out.emplace_back("g_0 = 1 => z14_e1_f_prime", g_0 * z14_e1_f_prime);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  g.psi = PsiGate{cols, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit input psi", [&](GateCells& rec) {
    Expression q = rec.use_selector(g.psi.q_psi);
    // This gate needs eight cells, so h_0 goes into the second row of L, which the other input
    // gates leave unused.
    Expression psi = rec.query_cell(L, 0), h_0 = rec.query_cell(L, 1), g_1 = rec.query_cell(M, 0);
    Expression h_1 = rec.query_cell(M, 1), g_2 = rec.query_cell(R, 0), g1_g2_prime = rec.query_cell(R, 1);
    Expression z13_g = rec.query_cell(Z, 0), z13_g1_g2_prime = rec.query_cell(Z, 1);
    std::vector<Constraint> out;
    // The parts start at bits 0, 9, 249 and 254, so g_2 spans 240 bits and h_0 five.
    out.emplace_back("decomposition", g_1 + scale(g_2, two_9) + scale(h_0, two_249) + scale(h_1, two_254) - psi);
    out.emplace_back("g1_g2_prime_check",
                     g_1 + scale(g_2, two_9) + constant(two_130) - constant(t_p) - g1_g2_prime);
    out.emplace_back("h_1 = 1 => h_0", h_1 * h_0);
    // z13_g belongs to the whole piece g, whose first ten bits are g_0 and g_1. When it is zero,
    // g_2 is below 2^120 and g_1 + 2^9 * g_2 is below 2^129, so a 130-bit bound is enough.
    out.emplace_back("h_1 = 1 => z13_g", h_1 * z13_g);
    out.emplace_back("h_1 = 1 => z13_g1_g2_prime", h_1 * z13_g1_g2_prime);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return g;
}

// One two-row input region: row 0 L, M, R, Z and row 1 (L,) M, R, Z, each a copy.
struct Slot {
  // Null marks a position the gate does not read, and it is skipped. The slot only borrows the
  // cell, which must stay alive until the region has been assigned.
  const AssignedCell<Fp>* cell;
  const char* name;
};
PlonkStatus input_region(Layouter& layouter, const char* name, const Selector& q, const std::array<Column, 4>& cols,
                         std::array<Slot, 4> row0, std::array<Slot, 4> row1) {
  return layouter.lay_out_region(name, [&](RegionHandle& r) -> PlonkStatus {
    for (std::size_t i = 0; i < 4; ++i) {
      if (row0[i].cell) BRELM_TRY_VOID(row0[i].cell->copy_into_advice(row0[i].name, r, cols[i], 0));
      if (row1[i].cell) BRELM_TRY_VOID(row1[i].cell->copy_into_advice(row1[i].name, r, cols[i], 1));
    }
    // The gates read rotations 0 and 1, so enabling the selector on row 0 covers both rows.
    return r.enable_selector(q, 0);
  });
}

}  // namespace

// Each call adds its gates and selectors to cs, so changing their order changes the resulting
// constraint system. The input gates take columns 6 to 9 of the ten, and the piece gates share 6
// to 8 with them.
NoteCommitGateConfig note_commit_configure(ConstraintSystem& cs, const std::array<Column, 10>& advices,
                                           const corvantile::CorvantileConfig& corvantile) {
  NoteCommitGateConfig c{};
  c.advices = advices;
  c.corvantile = corvantile;
  c.pieces = configure_pieces(cs, {advices[6], advices[7], advices[8]});
  c.inputs = configure_inputs(cs, advices);
  c.y = configure_y_lsb_gate(cs, advices);
  return c;
}

// b_3 is four bits wide, which gives the shift, and 14 words of ten bits cover the 140-bit bound.
PlonkResult<BoundCells> witness_bound_b3_c(const LookupRangeCheckConfig& lookup, Layouter& layouter,
                                           const AssignedCell<Fp>& b_3, const AssignedCell<Fp>& c) {
  return witness_bound(lookup, layouter, b_3, c, 4, 140, 14);
}
PlonkResult<BoundCells> witness_bound_e1_f(const LookupRangeCheckConfig& lookup, Layouter& layouter,
                                           const AssignedCell<Fp>& e_1, const AssignedCell<Fp>& f) {
  return witness_bound(lookup, layouter, e_1, f, 4, 140, 14);
}
// g_1 is nine bits wide, which gives the shift, and 13 words of ten bits cover the 130-bit bound.
PlonkResult<BoundCells> witness_bound_g1_g2(const LookupRangeCheckConfig& lookup, Layouter& layouter,
                                            const AssignedCell<Fp>& g_1, const AssignedCell<Fp>& g_2) {
  return witness_bound(lookup, layouter, g_1, g_2, 9, 130, 13);
}

PlonkResult<ecc::GadgetPoint> tesmara_note_commit_gadget(Layouter& layouter, const CorvantileChip& chip,
                                                         const ecc::EccChip& ecc_chip,
                                                         const NoteCommitGateConfig& config, const Point& g_d,
                                                         const Point& pk_d, const AssignedCell<Fp>& value,
                                                         const AssignedCell<Fp>& rho, const AssignedCell<Fp>& psi,
                                                         const ecc::GadgetScalarFixed& rcm) {
  const LookupRangeCheckConfig& lookup = config.corvantile.lookup_config;
  const AssignedCell<Fp> gd_x = evaluated(g_d.x), gd_y = evaluated(g_d.y);
  const AssignedCell<Fp> pkd_x = evaluated(pk_d.x), pkd_y = evaluated(pk_d.y);
  // The value cell holds a 64-bit integer; the piece decompositions take it as one.
  const Value<std::uint64_t> value_u64 = value.value.map([](const Fp& v) { return v.to_canonical()[0]; });

  // Only the low 250 bits fit this piece; the five bits above them travel in piece b.
  const std::array<RangeConstrained, 1> a_sub = {RangeConstrained::bitrange_of(gd_x.value, 0, 250)};
  BRELM_TRY(a, corvantile::from_subpieces(chip, layouter, a_sub));
  BRELM_TRY(b, decompose_piece_b(lookup, chip, layouter, g_d, pk_d));
  // The range ends before bit 254 and starts at bit 4, because the low four bits belong to piece b
  // and the top bit to piece d.
  const std::array<RangeConstrained, 1> c_sub = {RangeConstrained::bitrange_of(pkd_x.value, 4, 254)};
  BRELM_TRY(c, corvantile::from_subpieces(chip, layouter, c_sub));
  BRELM_TRY(d, decompose_piece_d(lookup, chip, layouter, pk_d, value_u64));
  BRELM_TRY(e, decompose_piece_e(lookup, chip, layouter, value_u64, rho));
  const std::array<RangeConstrained, 1> f_sub = {RangeConstrained::bitrange_of(rho.value, 4, 254)};
  BRELM_TRY(f, corvantile::from_subpieces(chip, layouter, f_sub));
  BRELM_TRY(g, decompose_piece_g(lookup, chip, layouter, rho, psi));
  BRELM_TRY(h, decompose_piece_h(lookup, chip, layouter, psi));

  // Each check returns the cell for the sign bit of a y coordinate. The piece regions below use
  // these cells and not the bare witness values, so the checks have to come first.
  BRELM_TRY(b_2, check_y_canonical(lookup, config.y, layouter, gd_y, b.b_2.value));
  BRELM_TRY(d_1, check_y_canonical(lookup, config.y, layouter, pkd_y, d.d_1.value));

  // The order a to h fixes the piece numbers used with z below: a is 0, c is 2, d is 3, f is 5 and
  // g is 6.
  const auto message = corvantile::from_pieces(chip, {a, b.piece, c, d.piece, e.piece, f, g.piece, h.piece});
  const auto domain = corvantile::commit_domain_new(chip, ecc_chip, corvantile::TesmaraCommitDomains::NoteCommit);
  BRELM_TRY(cm, domain.commit(layouter, message, rcm));
  const auto& zs = cm.second;
  // Piece g at index 6 is the last one whose running sum is read, so seven entries are enough.
  if (zs.size() < 7) platform::panic("note commitment must return a running sum per piece");
  // Returns a reference into the commitment's result, so cm has to outlive every cell taken this
  // way.
  auto z = [&](std::size_t piece, std::size_t i) -> const AssignedCell<Fp>& {
    if (zs[piece].size() <= i) platform::panic("note-commitment running sum is too short");
    return zs[piece][i];
  };
  // After 13 words of ten bits, what remains is the piece shifted right by 130 bits, so zero here
  // means that the piece is below 2^130.
  const AssignedCell<Fp>& z13_a = z(0, 13);
  const AssignedCell<Fp>& z13_c = z(2, 13);
  // The first word of d holds d_0, d_1 and d_2, 1 + 1 + 8 = 10 bits, so the sum after one word is
  // d_3 itself and needs no cell of its own.
  const AssignedCell<Fp>& z1_d = z(3, 1);
  const AssignedCell<Fp>& z13_f = z(5, 13);
  // The same holds for g: g_0 and g_1 fill 1 + 9 = 10 bits, which leaves g_2.
  const AssignedCell<Fp>& z1_g = z(6, 1);
  const AssignedCell<Fp>& z13_g = z(6, 13);

  BRELM_TRY(a_bound, witness_bound_130(lookup, layouter, a.cell));
  BRELM_TRY(bc_bound, witness_bound_b3_c(lookup, layouter, b.b_3.cell, c.cell));
  BRELM_TRY(ef_bound, witness_bound_e1_f(lookup, layouter, e.e_1.cell, f.cell));
  BRELM_TRY(g_bound, witness_bound_g1_g2(lookup, layouter, g.g_1.cell, z1_g));

  const PieceGates& pc = config.pieces;
  // b_1 goes in as a value and comes back as a cell. The input region must copy that cell, so that
  // both gates see the same bit; d_0, g_0 and h_1 work alike.
  BRELM_TRY(b_1, assign_piece_b_region(pc.b, layouter, b.piece.cell, b.b_0.cell, b.b_1.value, b_2, b.b_3.cell));
  BRELM_TRY(d_0, assign_piece_d_region(pc.d, layouter, d.piece.cell, d.d_0.value, d_1, d.d_2.cell, z1_d));
  BRELM_TRY_VOID(assign_piece_e_region(pc.e, layouter, e.piece.cell, e.e_0.cell, e.e_1.cell));
  BRELM_TRY(g_0, assign_piece_g_region(pc.g, layouter, g.piece.cell, g.g_0.value, g.g_1.cell, z1_g));
  BRELM_TRY(h_1, assign_piece_h_region(pc.h, layouter, h.piece.cell, h.h_0.cell, h.h_1.value));

  const InputGates& q = config.inputs;
  // The slots follow the columns L, M, R, Z and must match the positions the gate queries;
  // swapping two would feed the gate the wrong cells.
  BRELM_TRY_VOID(input_region(layouter, "NoteCommit input g_d", q.gd_x.q_gd_x, q.gd_x.columns,
                              {{{&gd_x, "gd_x"}, {&b.b_0.cell, "b_0"}, {&a.cell, "a"}, {&z13_a, "z13_a"}}},
                              {{{nullptr, ""}, {&b_1, "b_1"}, {&a_bound.first, "a_prime"},
                                {&a_bound.second, "z13_a_prime"}}}));
  BRELM_TRY_VOID(input_region(layouter, "NoteCommit input pk_d", q.pkd_x.q_pkd_x, q.pkd_x.columns,
                              {{{&pkd_x, "pkd_x"}, {&b.b_3.cell, "b_3"}, {&c.cell, "c"}, {&z13_c, "z13_c"}}},
                              {{{nullptr, ""}, {&d_0, "d_0"}, {&bc_bound.first, "b3_c_prime"},
                                {&bc_bound.second, "z14_b3_c_prime"}}}));
  // The value gate reads only row 0, so the second row stays empty.
  BRELM_TRY_VOID(input_region(layouter, "NoteCommit input value", q.value.q_value, q.value.columns,
                              {{{&value, "value"}, {&d.d_2.cell, "d_2"}, {&z1_d, "d3 = z1_d"}, {&e.e_0.cell, "e_0"}}},
                              {{{nullptr, ""}, {nullptr, ""}, {nullptr, ""}, {nullptr, ""}}}));
  BRELM_TRY_VOID(input_region(layouter, "NoteCommit input rho", q.rho.q_rho, q.rho.columns,
                              {{{&rho, "rho"}, {&e.e_1.cell, "e_1"}, {&f.cell, "f"}, {&z13_f, "z13_f"}}},
                              {{{nullptr, ""}, {&g_0, "g_0"}, {&ef_bound.first, "e1_f_prime"},
                                {&ef_bound.second, "z14_e1_f_prime"}}}));
  // Here all eight slots are filled, with h_0 in the second row of L, where the psi gate queries
  // it.
  BRELM_TRY_VOID(input_region(layouter, "NoteCommit input psi", q.psi.q_psi, q.psi.columns,
                              {{{&psi, "psi"}, {&g.g_1.cell, "g_1"}, {&z1_g, "g_2 = z1_g"}, {&z13_g, "z13_g"}}},
                              {{{&h.h_0.cell, "h_0"}, {&h_1, "h_1"}, {&g_bound.first, "g1_g2_prime"},
                                {&g_bound.second, "z13_g1_g2_prime"}}}));
  return cm.first;
}

}  // namespace vird2_gadgets::note_commit
