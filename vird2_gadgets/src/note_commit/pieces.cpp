// Note-commitment pieces cut from several inputs, their short range checks, gates and regions.
#include "vird2_gadgets/note_commit/pieces.hpp"

namespace vird2_gadgets::note_commit {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;


namespace {

// Point coordinates are stored in Assigned form, so they are evaluated to a plain field value
// before bits can be cut from them.
Value<Fp> coordinate(const AssignedCell<vird2_proofs::Assigned>& c) { return vird2_proofs::evaluate(c.value); }
// Lifts the 64-bit integer into the field, so bit ranges within 0 to 64 of the result are the
// integer's own bits.
Value<Fp> field_of(const Value<std::uint64_t>& v) {
  return v.map([](std::uint64_t x) { return Fp::from_u64(x); });
}
// The range is half open: range(v, 250, 254) takes the four bits 250 to 253. This only computes a
// witness value and its width; it adds no constraint.
RangeConstrained range(const Value<Fp>& v, std::size_t start, std::size_t end) {
  return RangeConstrained::bitrange_of(v, start, end);
}

// Cuts the range out of the value and proves it below 2^(end - start).
PlonkResult<BoundedCell> checked(const LookupRangeCheckConfig& lookup, Layouter& layouter, const Value<Fp>& v,
                                 std::size_t start, std::size_t end) {
  // Only the cut value and its width reach the lookup, so the check bounds the new cell but does
  // not link it to v. That link has to come from other constraints.
  const RangeConstrained r = range(v, start, end);
  BRELM_TRY(cell, check_witnessed_short(lookup, layouter, r.value, r.num_bits));
  return BoundedCell{std::move(cell), r.num_bits};
}

// Drops the cell and keeps value and width. from_subpieces therefore cannot tie a piece to these
// cells; the decomposition gates below do that, through copies of the same cells.
RangeConstrained of(const BoundedCell& c) { return {c.cell.value, c.num_bits}; }

Expression scale(Expression e, std::uint64_t f) { return vird2_proofs::expression_scale(std::move(e), Fp::from_u64(f)); }

}  // namespace

// Builds a 10-bit piece from bits 250 to 254 of the x of g_d, the lowest bit of its y, and the low
// four bits of the x of pk_d. The two single bits come back as bare values without a cell, because
// their constraints are added later.
PlonkResult<PieceB> decompose_piece_b(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                      Layouter& layouter, const Point& g_d, const Point& pk_d) {
  const Value<Fp> gd_x = coordinate(g_d.x), gd_y = coordinate(g_d.y);
  BRELM_TRY(b_0, checked(lookup, layouter, gd_x, 250, 254));
  const RangeConstrained b_1 = range(gd_x, 254, 255);
  const RangeConstrained b_2 = range(gd_y, 0, 1);
  const Value<Fp> pkd_x = coordinate(pk_d.x);
  BRELM_TRY(b_3, checked(lookup, layouter, pkd_x, 0, 4));
  // Sub-pieces are listed from the lowest bits up, and their widths 4, 1, 1, 4 fix the weights 1,
  // 2^4, 2^5 and 2^6 used by the gate for b. Reordering them here without changing that gate makes
  // the proof fail.
  const std::array<RangeConstrained, 4> subs = {of(b_0), b_1, b_2, of(b_3)};
  BRELM_TRY(piece, corvantile::from_subpieces(chip, layouter, subs));
  return PieceB{std::move(piece), std::move(b_0), b_1, b_2, std::move(b_3)};
}

// Builds a 60-bit piece of widths 1, 1, 8 and 50: the top bit of the x of pk_d, the lowest bit of
// its y, then bits 0 to 57 of value. The remaining six bits of value go into piece e.
PlonkResult<PieceD> decompose_piece_d(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                      Layouter& layouter, const Point& pk_d, const Value<std::uint64_t>& value) {
  const Value<Fp> v = field_of(value);
  const RangeConstrained d_0 = range(coordinate(pk_d.x), 254, 255);
  const RangeConstrained d_1 = range(coordinate(pk_d.y), 0, 1);
  BRELM_TRY(d_2, checked(lookup, layouter, v, 0, 8));
  // This 50-bit part gets no lookup and is not returned. The first three parts fill exactly ten
  // bits, so assign_piece_d_region can use the running-sum cell z1_d in its place.
  const RangeConstrained d_3 = range(v, 8, 58);
  const std::array<RangeConstrained, 4> subs = {d_0, d_1, of(d_2), d_3};
  BRELM_TRY(piece, corvantile::from_subpieces(chip, layouter, subs));
  return PieceD{std::move(piece), d_0, d_1, std::move(d_2)};
}

// Joins the last six bits of value, 58 to 63, with the low four bits of rho into a 10-bit piece.
// Both parts are range checked by lookup, so the gate for e needs no boolean check.
PlonkResult<PieceE> decompose_piece_e(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                      Layouter& layouter, const Value<std::uint64_t>& value,
                                      const AssignedCell<Fp>& rho) {
  BRELM_TRY(e_0, checked(lookup, layouter, field_of(value), 58, 64));
  BRELM_TRY(e_1, checked(lookup, layouter, rho.value, 0, 4));
  const std::array<RangeConstrained, 2> subs = {of(e_0), of(e_1)};
  BRELM_TRY(piece, corvantile::from_subpieces(chip, layouter, subs));
  return PieceE{std::move(piece), std::move(e_0), std::move(e_1)};
}

// Builds a 250-bit piece of widths 1, 9 and 240: the top bit of rho, then bits 0 to 248 of psi.
// The first two parts fill one ten-bit word, which lets z1_g stand for g_2 in the region.
PlonkResult<PieceG> decompose_piece_g(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                      Layouter& layouter, const AssignedCell<Fp>& rho, const AssignedCell<Fp>& psi) {
  const RangeConstrained g_0 = range(rho.value, 254, 255);
  BRELM_TRY(g_1, checked(lookup, layouter, psi.value, 0, 9));
  const RangeConstrained g_2 = range(psi.value, 9, 249);
  const std::array<RangeConstrained, 3> subs = {g_0, of(g_1), g_2};
  BRELM_TRY(piece, corvantile::from_subpieces(chip, layouter, subs));
  return PieceG{std::move(piece), g_0, std::move(g_1)};
}

// Takes the bits of psi that piece g leaves over: 249 to 253 as h_0, and bit 254 as h_1.
PlonkResult<PieceH> decompose_piece_h(const LookupRangeCheckConfig& lookup, const CorvantileChip& chip,
                                      Layouter& layouter, const AssignedCell<Fp>& psi) {
  BRELM_TRY(h_0, checked(lookup, layouter, psi.value, 249, 254));
  const RangeConstrained h_1 = range(psi.value, 254, 255);
  // Four zero bits pad the six bits of psi to a ten-bit piece. They add nothing to the sum, so the
  // gate for h has no term for them, and its decomposition is what forces these bits to zero.
  const RangeConstrained zeros = range(Value<Fp>::known(Fp::zero()), 0, 4);
  const std::array<RangeConstrained, 3> subs = {of(h_0), h_1, zeros};
  BRELM_TRY(piece, corvantile::from_subpieces(chip, layouter, subs));
  return PieceH{std::move(piece), std::move(h_0), h_1};
}

// Registers one gate per piece, each with its own selector, over the same three columns. The cell
// offsets queried here must match the columns and rows filled by the assign functions below.
PieceGates configure_pieces(ConstraintSystem& cs, const std::array<Column, 3>& col) {
  PieceGates c{};
  // The polynomial is zero only when x is 0 or 1.
  auto bool_check = [](const Expression& x) { return range_polynomial(x, 2); };
  // The selector has to be stored in c before add_gate is called, because the callback reads it
  // from there by reference. The other four gates follow the same order.
  c.b = PieceBGate{col, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit MessagePiece b", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.b.q_b);
    Expression b = rec.query_cell(col[0], 0), b_0 = rec.query_cell(col[1], 0), b_1 = rec.query_cell(col[2], 0);
    Expression b_2 = rec.query_cell(col[1], 1), b_3 = rec.query_cell(col[2], 1);
    std::vector<Constraint> out;
    out.emplace_back("bool_check b_1", bool_check(b_1));
    out.emplace_back("bool_check b_2", bool_check(b_2));
    // With b_0 = 9, b_1 = 1, b_2 = 0 and b_3 = 5 this demands b = 9 + 16 + 0 + 320 = 345. b_0 and
    // b_3 have no range check in this gate and rely on their lookups.
    out.emplace_back("decomposition", b - (b_0 + scale(b_1, 1 << 4) + scale(b_2, 1 << 5) + scale(b_3, 1 << 6)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  c.d = PieceDGate{col, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit MessagePiece d", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.d.q_d);
    Expression d = rec.query_cell(col[0], 0), d_0 = rec.query_cell(col[1], 0), d_1 = rec.query_cell(col[2], 0);
    Expression d_2 = rec.query_cell(col[1], 1), d_3 = rec.query_cell(col[2], 1);
    std::vector<Constraint> out;
    out.emplace_back("bool_check d_0", bool_check(d_0));
    out.emplace_back("bool_check d_1", bool_check(d_1));
    // With d_0 = 1, d_1 = 0, d_2 = 3 and d_3 = 5 this demands d = 1 + 0 + 12 + 5120 = 5133.
    out.emplace_back("decomposition", d - (d_0 + scale(d_1, 2) + scale(d_2, 4) + scale(d_3, 1 << 10)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  c.e = PieceEGate{col, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit MessagePiece e", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.e.q_e);
    Expression e = rec.query_cell(col[0], 0), e_0 = rec.query_cell(col[1], 0), e_1 = rec.query_cell(col[2], 0);
    std::vector<Constraint> out;
    // With e_0 = 2 and e_1 = 3 this demands e = 2 + 192 = 194.
    out.emplace_back("decomposition", e - (e_0 + scale(e_1, 1 << 6)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  // This gate uses only two columns and spreads its four cells over two rows.
  c.g = PieceGGate{{col[0], col[1]}, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit MessagePiece g", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.g.q_g);
    Expression g = rec.query_cell(col[0], 0), g_0 = rec.query_cell(col[1], 0);
    Expression g_1 = rec.query_cell(col[0], 1), g_2 = rec.query_cell(col[1], 1);
    std::vector<Constraint> out;
    out.emplace_back("bool_check g_0", bool_check(g_0));
    // g_0 takes bit 0 and g_1 bits 1 to 9, so g_2 starts at weight 2^10.
    out.emplace_back("decomposition", g - (g_0 + scale(g_1, 2) + scale(g_2, 1 << 10)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  c.h = PieceHGate{col, cs.new_selector()};
  vird2_proofs::add_gate(cs, "NoteCommit MessagePiece h", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.h.q_h);
    Expression h = rec.query_cell(col[0], 0), h_0 = rec.query_cell(col[1], 0), h_1 = rec.query_cell(col[2], 0);
    std::vector<Constraint> out;
    out.emplace_back("bool_check h_1", bool_check(h_1));
    // The largest value that passes is 31 + 32 = 63, given that h_0 is below 2^5.
    out.emplace_back("decomposition", h - (h_0 + scale(h_1, 1 << 5)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

// Wraps assign_piece_b in a region of its own; the config from piece_b() supplies the selector and
// the three columns.
PlonkResult<AssignedCell<Fp>> assign_piece_b_region(const PieceBGate& gate, Layouter& layouter,
                                                    const AssignedCell<Fp>& b, const AssignedCell<Fp>& b_0,
                                                    const Value<Fp>& b_1, const AssignedCell<Fp>& b_2,
                                                    const AssignedCell<Fp>& b_3) {
  const PieceBConfig config = gate.piece_b();
  return layouter.lay_out_region("NoteCommit MessagePiece b",
                                 [&](RegionHandle& r) { return assign_piece_b(r, config, b, b_0, b_1, b_2, b_3); });
}

// Fills the two rows that the gate for b reads, starting at row 0 of the region, and returns the
// new b_1 cell so that callers can constrain the same bit elsewhere.
PlonkResult<AssignedCell<Fp>> assign_piece_b(RegionHandle& r, const PieceBConfig& config, const AssignedCell<Fp>& b,
                                             const AssignedCell<Fp>& b_0, const Value<Fp>& b_1,
                                             const AssignedCell<Fp>& b_2, const AssignedCell<Fp>& b_3) {
  BRELM_TRY_VOID(r.enable_selector(config.piece_b_selector, 0));
  BRELM_TRY_VOID(b.copy_into_advice("b", r, config.left_column, 0));
  BRELM_TRY_VOID(b_0.copy_into_advice("b_0", r, config.middle_column, 0));
  BRELM_TRY(b_1_cell, r.put_advice("b_1", config.right_column, 0, [&] { return b_1; }));
  // b_2 arrives as a cell although decompose_piece_b yields just a value, so it must be assigned
  // before this region, for example as the lsb cell returned by check_y_canonical.
  BRELM_TRY_VOID(b_2.copy_into_advice("b_2", r, config.middle_column, 1));
  BRELM_TRY_VOID(b_3.copy_into_advice("b_3", r, config.right_column, 1));
  return b_1_cell;
}

// d_0 is first assigned here and its cell is returned; the other inputs are copied, which ties
// them to the cells where they were range checked or decomposed.
PlonkResult<AssignedCell<Fp>> assign_piece_d_region(const PieceDGate& gate, Layouter& layouter,
                                                    const AssignedCell<Fp>& d, const Value<Fp>& d_0,
                                                    const AssignedCell<Fp>& d_1, const AssignedCell<Fp>& d_2,
                                                    const AssignedCell<Fp>& z1_d) {
  return layouter.lay_out_region("NoteCommit MessagePiece d", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    BRELM_TRY_VOID(r.enable_selector(gate.q_d, 0));
    BRELM_TRY_VOID(d.copy_into_advice("d", r, gate.columns[0], 0));
    BRELM_TRY(d_0_cell, r.put_advice("d_0", gate.columns[1], 0, [&] { return d_0; }));
    BRELM_TRY_VOID(d_1.copy_into_advice("d_1", r, gate.columns[2], 0));
    BRELM_TRY_VOID(d_2.copy_into_advice("d_2", r, gate.columns[1], 1));
    // z1_d is what remains of d once its lowest ten-bit word is removed, which is exactly d_3.
    // Passing a later running sum would break the decomposition.
    BRELM_TRY_VOID(z1_d.copy_into_advice("d_3 = z1_d", r, gate.columns[2], 1));
    return d_0_cell;
  });
}

// Both parts already have cells from their lookups, so nothing new is witnessed and only a status
// is returned.
PlonkStatus assign_piece_e_region(const PieceEGate& gate, Layouter& layouter, const AssignedCell<Fp>& e,
                                  const AssignedCell<Fp>& e_0, const AssignedCell<Fp>& e_1) {
  return layouter.lay_out_region("NoteCommit MessagePiece e", [&](RegionHandle& r) -> PlonkStatus {
    BRELM_TRY_VOID(r.enable_selector(gate.q_e, 0));
    BRELM_TRY_VOID(e.copy_into_advice("e", r, gate.columns[0], 0));
    BRELM_TRY_VOID(e_0.copy_into_advice("e_0", r, gate.columns[1], 0));
    BRELM_TRY_VOID(e_1.copy_into_advice("e_1", r, gate.columns[2], 0));
    return {};
  });
}

PlonkResult<AssignedCell<Fp>> assign_piece_g_region(const PieceGGate& gate, Layouter& layouter,
                                                    const AssignedCell<Fp>& g, const Value<Fp>& g_0,
                                                    const AssignedCell<Fp>& g_1, const AssignedCell<Fp>& z1_g) {
  return layouter.lay_out_region("NoteCommit MessagePiece g", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    BRELM_TRY_VOID(r.enable_selector(gate.q_g, 0));
    BRELM_TRY_VOID(g.copy_into_advice("g", r, gate.columns[0], 0));
    BRELM_TRY(g_0_cell, r.put_advice("g_0", gate.columns[1], 0, [&] { return g_0; }));
    // g_1 goes back to the first column, on row 1, as the gate for g queries it.
    BRELM_TRY_VOID(g_1.copy_into_advice("g_1", r, gate.columns[0], 1));
    BRELM_TRY_VOID(z1_g.copy_into_advice("g_2 = z1_g", r, gate.columns[1], 1));
    return g_0_cell;
  });
}

// h_1 is witnessed here for the first time, made boolean by the gate, and returned for use in
// further checks on psi.
PlonkResult<AssignedCell<Fp>> assign_piece_h_region(const PieceHGate& gate, Layouter& layouter,
                                                    const AssignedCell<Fp>& h, const AssignedCell<Fp>& h_0,
                                                    const Value<Fp>& h_1) {
  return layouter.lay_out_region("NoteCommit MessagePiece h", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    BRELM_TRY_VOID(r.enable_selector(gate.q_h, 0));
    BRELM_TRY_VOID(h.copy_into_advice("h", r, gate.columns[0], 0));
    BRELM_TRY_VOID(h_0.copy_into_advice("h_0", r, gate.columns[1], 0));
    BRELM_TRY(h_1_cell, r.put_advice("h_1", gate.columns[2], 0, [&] { return h_1; }));
    return h_1_cell;
  });
}

}  // namespace vird2_gadgets::note_commit
