// The note-commitment pieces cut from several inputs: their values, their words against the native
// note-commitment message, the commitment against the native one, and their gates.
#include <corvantile/corvantile.hpp>

#include "corvantile_test_support.hpp"

using namespace corv_test;
namespace nc = vird2_gadgets::note_commit;
using vird2_proofs::AssignedCell;
using vird2_gadgets::RangeConstrained;

namespace {

using ecc_test::pow2;

// What one note commitment is made from. g_d, pk_d, value, rho and psi form the message; rcm stays
// out of it and enters as the randomness of the commitment, so native_words doesn't use it.
struct PieceInputs {
  marso_curves::MoraviAffine g_d, pk_d;
  std::uint64_t value;
  Fp rho, psi;
  Fq rcm;
};

// What note_synth hands back to a test. pieces and words run in parallel: words[i] is the number
// of 10-bit words in pieces[i], and piece_words below relies on that pairing. The values are
// unknown when the run had no witness.
struct Outputs {
  std::vector<Value<Fp>> pieces;  // a .. h
  std::vector<std::size_t> words;
  Value<Fp> commit_x;
  Value<Fp> b_1, d_0, g_0, h_1;
  Value<Fp> d_2, e_0, g_1, h_0;
};

// The returned function holds copies of in and known but just the bare out pointer, so the Outputs
// must outlive the run; a null out skips the reporting. The pieces cover the message without gap
// or overlap, each starting at the bit where the one before it ended.
Synth note_synth(const PieceInputs& in, bool known, Outputs* out) {
  return [=](const Config& c, const vird2_gadgets::ecc::EccChip& ecc, Layouter& l) -> PlonkStatus {
    // The chip's names, and the circuit names (Column, Selector, ...) of its enclosing namespace.
    using namespace vird2_gadgets;
    using namespace vird2_gadgets::ecc;
    // Both branches give the same type, so the code below takes the same path with and without a
    // witness. UnknownInputsKeepTheLayout depends on this.
    auto kv = [known](const auto& x) {
      using T = std::decay_t<decltype(x)>;
      return known ? Value<T>::known(x) : Value<T>();
    };
    const vc::CorvantileChip chip{c.corv1};
    const auto& lookup = c.corv1.lookup_config;
    const Column col = c.corv1.witness_pieces;
// Unwraps a result into a variable named var, or leaves the synthesis function with its error. It
// expands to several statements and also declares var_r in the same scope, so it can't be the body
// of an unbraced if.
#define T(var, expr)                                                     \
  auto var##_r = (expr);                                                 \
  if (!var##_r.ok()) return ::platform::err(std::move(var##_r).error()); \
  auto var = std::move(var##_r).value()
    T(g_d, witness_point_non_id(ecc, l, kv(in.g_d)));
    T(pk_d, witness_point_non_id(ecc, l, kv(in.pk_d)));
    T(rho, witness(l, col, kv(in.rho)));
    T(psi, witness(l, col, kv(in.psi)));
    const Value<std::uint64_t> value = kv(in.value);
    auto x_of = [](const EccAssignedNonIdPoint& p) { return vird2_proofs::evaluate(p.x.value); };
    // The message is cut at 10-bit word borders. Bits 0..249 of g_d's x fill 25 words, which
    // leaves bits 250..254 and the y bit, six bits in all, for b.
    const std::array<RangeConstrained, 1> a_sub = {RangeConstrained::bitrange_of(x_of(g_d), 0, 250)};
    T(a, vc::from_subpieces(chip, l, a_sub));
    T(b, nc::decompose_piece_b(lookup, chip, l, g_d, pk_d));
    // Bits 0..3 of pk_d's x went into b to complete its single word (6 + 4 = 10), so this piece
    // starts at bit 4 and again takes 250 bits. Bit 254 and the y bit are left for d. The piece is
    // called cc because c is already the Config.
    const std::array<RangeConstrained, 1> c_sub = {RangeConstrained::bitrange_of(x_of(pk_d), 4, 254)};
    T(cc, vc::from_subpieces(chip, l, c_sub));
    T(d, nc::decompose_piece_d(lookup, chip, l, pk_d, value));
    // The 64 bits of value straddle two pieces. d has 60 bits, two of them left over from pk_d, so
    // it takes the low 58; e takes the upper 6 and fills its word with rho's bits 0..3.
    T(e, nc::decompose_piece_e(lookup, chip, l, value, rho));
    const std::array<RangeConstrained, 1> f_sub = {RangeConstrained::bitrange_of(rho.value, 4, 254)};
    T(f, vc::from_subpieces(chip, l, f_sub));
    // g opens with rho's bit 254 and goes on with psi's bits 0..248, 250 bits in all. h gets psi's
    // bits 249..254, with four zero bits above them.
    T(g, nc::decompose_piece_g(lookup, chip, l, rho, psi));
    T(h, nc::decompose_piece_h(lookup, chip, l, psi));
    // This is the order of the message, and the commitment depends on it. So do the indices 3 and
    // 6 into zs below, which stand for d and g.
    const std::vector<vc::MessagePiece> pieces = {a, b.piece, cc, d.piece, e.piece, f, g.piece, h.piece};
    const auto message = vc::from_pieces(chip, pieces);
    const auto domain = vc::commit_domain_new(chip, ecc, vc::TesmaraCommitDomains::NoteCommit);
    // Besides the x-coordinate of the commitment this returns the zs that the d and g regions take
    // as input, so it has to run before those regions are assigned.
    T(cm, domain.short_commit(l, message, GadgetScalarFixed::from_value(ecc, kv(in.rcm))));
    const auto& zs = cm.second;
    // The caller's cells for the two y-coordinate bits.
    T(b_2, witness(l, col, b.b_2.value));
    T(d_1, witness(l, col, d.d_1.value));
    // b_1, d_0, g_0 and h_1 go in as bare values and come back as the cells that their regions
    // assigned. Both parts of e are cells already, so its region returns nothing to keep.
    T(b_1, nc::assign_piece_b_region(c.pieces.b, l, b.piece.cell, b.b_0.cell, b.b_1.value, b_2, b.b_3.cell));
    T(d_0, nc::assign_piece_d_region(c.pieces.d, l, d.piece.cell, d.d_0.value, d_1, d.d_2.cell, zs.at(3).at(1)));
    BRELM_TRY_VOID(nc::assign_piece_e_region(c.pieces.e, l, e.piece.cell, e.e_0.cell, e.e_1.cell));
    T(g_0, nc::assign_piece_g_region(c.pieces.g, l, g.piece.cell, g.g_0.value, g.g_1.cell, zs.at(6).at(1)));
    T(h_1, nc::assign_piece_h_region(c.pieces.h, l, h.piece.cell, h.h_0.cell, h.h_1.value));
#undef T
    // Reached once all assignments have succeeded, so after an error the Outputs keep their
    // earlier contents. The vectors are cleared because the two-pass layout is given this body
    // twice, and a second append would leave 16 entries in place of 8.
    if (out) {
      out->pieces.clear();
      out->words.clear();
      for (const auto& p : pieces) {
        out->pieces.push_back(p.cell.value);
        out->words.push_back(p.num_words);
      }
      out->commit_x = cm.first.value;
      out->b_1 = b_1.value;
      out->d_0 = d_0.value;
      out->g_0 = g_0.value;
      out->h_1 = h_1.value;
      out->d_2 = d.d_2.cell.value;
      out->e_0 = e.e_0.cell.value;
      out->g_1 = g.g_1.cell.value;
      out->h_0 = h.h_0.cell.value;
    }
    return {};
  };
}

// The words of the pieces, in order.
std::vector<std::uint16_t> piece_words(const Outputs& o) {
  std::vector<std::uint16_t> w;
  for (std::size_t i = 0; i < o.pieces.size(); ++i) {
    const auto pw = vc::piece_words(o.pieces[i].get(), o.words[i]);
    w.insert(w.end(), pw.begin(), pw.end());
  }
  return w;
}

// The native note-commitment message: g_d, pk_d (as encodings), the value, rho and psi.
std::vector<std::uint16_t> native_words(const PieceInputs& in) {
  ::corvantile::Message m;
  const auto gd = in.g_d.to_bytes();
  const auto pkd = in.pk_d.to_bytes();
  m.push_bytes(gd);
  m.push_bytes(pkd);
  m.push_bits(in.value, 64);
  m.push_fp(in.rho);
  // The message has 256 + 256 + 64 + 255 + 255 = 1086 bits. That takes 109 words of 10 bits, the
  // last of which ends in four padding bits.
  m.push_fp(in.psi);
  return {m.words().begin(), m.words().end()};
}

PieceInputs random_inputs() {
  return {ecc_test::rand_point(), ecc_test::rand_point(), ecc_test::rng()(), ecc_test::rand_fp(), ecc_test::rand_fp(),
          ecc_test::rand_fq()};
}

}  // namespace

TEST(CorvantileNotePieces, PiecesFollowTheNativeMessageAndCommitment) {
  std::vector<PieceInputs> cases;
  cases.push_back(random_inputs());
  PieceInputs edge = random_inputs();
  edge.value = ~std::uint64_t{0};
  edge.psi = pow2(254);
  cases.push_back(edge);
  PieceInputs zeros = random_inputs();
  zeros.value = 0;
  zeros.rho = Fp::zero();
  zeros.psi = Fp::zero();
  cases.push_back(zeros);
  PieceInputs high = random_inputs();
  // The 15 lands in e and bit 254 in g_0, while f, which takes bits 4..253, is zero. A cut of rho
  // at a wrong bit would therefore show.
  high.rho = pow2(254) + Fp::from_u64(15);
  high.psi = pow2(254) - pow2(249);  // bits 249..253 set
  cases.push_back(high);
  for (const PieceInputs& in : cases) {
    Outputs o;
    const MockRun r = run_mock(12, note_synth(in, true, &o));
    ASSERT_TRUE(r.status.ok()) << vird2_proofs::debug(r.status.error());
    // The streamed front() is evaluated just when the check fails, so it isn't called on an empty
    // list.
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    EXPECT_EQ(o.words, (std::vector<std::size_t>{25, 1, 25, 6, 1, 25, 25, 1}));
    EXPECT_EQ(piece_words(o), native_words(in));
    // The commitment is the native Tesmara note commitment of the same note.
    const auto native = ::corvantile::tesmara_note_commit(in.g_d.to_bytes(), in.pk_d.to_bytes(), in.value, in.rho,
                                                          in.psi, in.rcm);
    ASSERT_EQ(native.present, 1);
    // The circuit yields just the x-coordinate, so the native point is brought to affine form
    // before its x is compared.
    EXPECT_EQ(o.commit_x.get(), marso_curves::moravi_point_to_affine(native.point).x);
  }
  // Worked values: an all-ones value fills d_2 and e_0; psi = 2^254 makes h = 32.
  Outputs o;
  // cases[1] is edge and cases[3] is high, by the order of the push_back calls above. A case
  // inserted between them would change what the expected numbers refer to.
  ASSERT_TRUE(run_mock(12, note_synth(cases[1], true, &o)).failures.empty());
  EXPECT_EQ(o.d_2.get(), Fp::from_u64(255));
  EXPECT_EQ(o.e_0.get(), Fp::from_u64(63));
  // psi's bits 249..253 take h's bits 0..4, so bit 254 lands on bit 5, and 2^5 = 32.
  EXPECT_EQ(o.pieces[7].get(), Fp::from_u64(32));
  EXPECT_EQ(o.h_1.get(), Fp::one());
  EXPECT_EQ(o.h_0.get(), Fp::zero());
  EXPECT_EQ(o.g_1.get(), Fp::zero());
  // rho with bit 254 set and psi's bits 249..253 set: g_0 = 1, h = 31, e's rho part = 15.
  ASSERT_TRUE(run_mock(12, note_synth(cases[3], true, &o)).failures.empty());
  EXPECT_EQ(o.g_0.get(), Fp::one());
  EXPECT_EQ(o.pieces[7].get(), Fp::from_u64(31));
  // e holds six bits of value below four bits of rho, so the range from 6 to 10 reads rho's bits
  // 0..3.
  EXPECT_EQ(vird2_gadgets::bit_range_value(o.pieces[4].get(), 6, 10), Fp::from_u64(15));
}

// Starts from a run that passes, overwrites one advice cell at a time and verifies again without a
// new synthesis. The named constraint has to be among the failures; others may fail along with it.
TEST(CorvantileNotePieces, GatesRejectWrongSubPieces) {
  Outputs o;
  const MockRun r = run_mock(12, note_synth(random_inputs(), true, &o));
  ASSERT_TRUE(r.failures.empty());
  auto& m = *r.mock;
  const auto& p = r.config.pieces;
  // Finds the first row on which the selector is on, from which a case's row_off is counted. The
  // selector must be enabled somewhere, or the search has no end; note_synth assigns the region of
  // each gate used here.
  auto row_of = [&](const vird2_proofs::Selector& s) {
    std::size_t row = 0;
    while (!m.selectors[s.index][row]) ++row;
    return row;
  };
  struct Case {
    vird2_proofs::Selector sel;
    std::size_t col, row_off;
    Fp value;
    const char* gate;
    const char* constraint;
  };
  // The value 2 is the smallest that isn't a bit, so it breaks a bool_check. The decomposition
  // cases change one term, so that the parts no longer add up to the piece.
  const std::vector<Case> cases = {
      {p.b.q_b, 2, 0, Fp::from_u64(2), "NoteCommit MessagePiece b", "bool_check b_1"},
      {p.b.q_b, 1, 1, Fp::from_u64(2), "NoteCommit MessagePiece b", "bool_check b_2"},
      {p.b.q_b, 1, 0, Fp::from_u64(3), "NoteCommit MessagePiece b", "decomposition"},
      {p.d.q_d, 1, 0, Fp::from_u64(2), "NoteCommit MessagePiece d", "bool_check d_0"},
      {p.d.q_d, 2, 1, Fp::from_u64(7), "NoteCommit MessagePiece d", "decomposition"},
      {p.e.q_e, 0, 0, Fp::from_u64(7), "NoteCommit MessagePiece e", "decomposition"},
      {p.g.q_g, 1, 0, Fp::from_u64(5), "NoteCommit MessagePiece g", "bool_check g_0"},
      {p.g.q_g, 0, 1, Fp::from_u64(5), "NoteCommit MessagePiece g", "decomposition"},
      {p.h.q_h, 2, 0, Fp::from_u64(3), "NoteCommit MessagePiece h", "bool_check h_1"},
  };
  for (const Case& k : cases) {
    const std::size_t row = row_of(k.sel) + k.row_off;
    auto& cell = m.advice[p.b.columns[k.col].index][row];  // the gates share their columns
    // A copy, not a reference, so the write below leaves it intact and the next case starts from
    // the passing assignment again.
    const auto saved = cell;
    // A wrong value must differ from the random witness's own (a 4-bit piece equals 3 one time in 16).
    const Fp wrong = vird2_proofs::assigned_evaluate(saved) == k.value ? k.value + Fp::one() : k.value;
    cell = vird2_proofs::Assigned::trivial(wrong);
    EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, m), k.gate, k.constraint)) << k.gate << " " << k.constraint;
    cell = saved;
  }
}

// Keys are generated without a witness, so a layout that depended on the values wouldn't match the
// one the prover fills. Selectors are compared row by row, copies by their number.
TEST(CorvantileNotePieces, UnknownInputsKeepTheLayout) {
  const PieceInputs in = random_inputs();
  Outputs o;
  const MockRun known = run_mock(12, note_synth(in, true, nullptr), true);
  const MockRun unknown = run_mock(12, note_synth(in, false, &o), true);
  ASSERT_TRUE(unknown.status.ok()) << vird2_proofs::debug(unknown.status.error());
  EXPECT_TRUE(known.failures.empty());
  for (const auto& v : o.pieces) EXPECT_FALSE(v.is_known());
  EXPECT_FALSE(o.commit_x.is_known());
  EXPECT_EQ(known.mock->selectors, unknown.mock->selectors);
  EXPECT_EQ(known.mock->copies.size(), unknown.mock->copies.size());
}

TEST(CorvantileNotePieces, PieceBRegionPlacesTwoRowsUnderItsSelector) {
  using vird2_proofs::Cell;
  using vird2_proofs::LayoutColumn;
  // Arbitrary column and selector indices are enough, because the region is just measured and no
  // constraint system takes part.
  const nc::PieceBConfig config{vird2_proofs::advice_column(4), vird2_proofs::advice_column(5),
                                vird2_proofs::advice_column(6), vird2_proofs::Selector{9, true}};
  auto cell = [](std::size_t row) { return AssignedCell<Fp>{Value<Fp>(), Cell{0, row, vird2_proofs::advice_column(0)}}; };
  // Measured: two rows over the three columns and the selector, nothing else.
  vird2_proofs::RegionShape shape(3);
  vird2_proofs::RegionHandle h(shape);
  // The shape is numbered 3, so the returned cell must be in region 3, at row 0 of the right
  // column. The input cells carry no values, which shows that the assignment needs none.
  auto b_1 = nc::assign_piece_b(h, config, cell(0), cell(1), Value<Fp>(), cell(2), cell(3));
  ASSERT_TRUE(b_1.ok());
  EXPECT_EQ(b_1.value().cell, (Cell{3, 0, config.right_column}));
  EXPECT_FALSE(b_1.value().value.is_known());
  EXPECT_EQ(shape.row_count(), 2u);
  // Compared as vectors, so the order of the columns counts too.
  EXPECT_EQ(shape.columns(), (std::vector<LayoutColumn>{LayoutColumn::of(config.left_column),
                                                         LayoutColumn::of(config.middle_column),
                                                         LayoutColumn::of(config.right_column),
                                                         LayoutColumn::of(config.piece_b_selector)}));
}
