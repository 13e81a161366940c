// The cell names each gadget region hands to its region object, in the order the region first
// assigns each cell and with the kind of each assignment, and the values some of those cells get.
#include <corvantile/corvantile.hpp>

#include "corvantile_test_support.hpp"
#include "vird2_gadgets/ecc/chip/mul.hpp"
#include "vird2_gadgets/ecc/chip/mul_fixed.hpp"
#include "vird2_gadgets/utilities/lookup_range_check.hpp"
#include "vird2_proofs_test_support/name_log_layouter.hpp"

using namespace corv_test;
using vird2_proofs::Assigned;
using vird2_test::NameLogLayouter;
using Kind = NameLogLayouter::Kind;
namespace ecc = vird2_gadgets::ecc;

namespace {

using Named = std::vector<std::pair<std::string, Kind>>;
using NamedSynth = std::function<PlonkStatus(const Config&, const ecc::EccChip&, Layouter&)>;

// What one named layout leaves behind. A cell stores its region's index and an offset inside it,
// so starts is needed to turn that into a row of the whole circuit.
struct NamedRun {
  std::vector<NameLogLayouter::RegionLog> regions;  // the assigning runs
  std::vector<vird2_proofs::RegionStart> starts;    // first row of each region
  std::vector<std::string> failures;
};

// Lays the synthesis out with the single-pass planner, which runs every region body twice (measure,
// then assign); both runs must hand over the same names. Checks every constraint.
NamedRun run_named(const NamedSynth& synth, bool private_init = false) {
  NamedRun out;
  const MockRun r = run_mock(
      12,
      [&](const Config& c, const ecc::EccChip& chip, Layouter& l) -> PlonkStatus {
        // Wraps the planner's layouter and logs each run of a region body, while the regions
        // themselves are still laid out by the wrapped one.
        NameLogLayouter named(l);
        const PlonkStatus st = synth(c, chip, named);
        // Measuring and assigning give two logs for each region, so the total must be even. An odd
        // count would shift the pairs below against each other.
        EXPECT_EQ(named.regions.size() % 2, 0u);
        // The bound i + 1 keeps the second access in range even when the count is odd, because the
        // expectation above does not stop the test.
        for (std::size_t i = 0; i + 1 < named.regions.size(); i += 2) {
          EXPECT_EQ(NameLogLayouter::first_assignments(named.regions[i]),
                    NameLogLayouter::first_assignments(named.regions[i + 1]));
          // Of each pair the second log is kept, so the result has one entry for each region, in
          // layout order.
          out.regions.push_back(named.regions[i + 1]);
        }
        // Read after the synthesis, when its regions have been placed. The row starts belong to
        // the planner and not to the wrapper, hence the cast of l; being a cast to a reference, it
        // throws if l is another kind of layouter.
        out.starts = dynamic_cast<vird2_proofs::SingleChipLayouter&>(l).regions();
        return st;
      },
      false, private_init);
  // The error is read only when the status is not ok, because the message is evaluated on failure
  // alone.
  EXPECT_TRUE(r.status.ok()) << vird2_proofs::debug(r.status.error());
  out.failures = r.failures;
  return out;
}

// The regions of a synthesis that satisfies every constraint.
std::vector<NameLogLayouter::RegionLog> lay_out_named(const NamedSynth& synth, bool private_init = false) {
  NamedRun run = run_named(synth, private_init);
  EXPECT_TRUE(run.failures.empty()) << run.failures.front();
  // A member of a local object is not moved by a plain return, so the move is written out to avoid
  // copying the logs.
  return std::move(run.regions);
}

// The names of the cells on the row of a failure ("gate / constraint @ row"), in assignment order.
std::vector<std::string> names_on_failing_row(const NamedRun& run, const std::string& failure) {
  // Searching from the end finds the separator before the row number even if a gate or constraint
  // name contained the same characters. For "g / c @ 57" the text after the three separator
  // characters is "57". The failure must have this form.
  const std::size_t at = failure.rfind(" @ ");
  const std::size_t row = std::stoul(failure.substr(at + 3));
  std::vector<std::string> names;
  // The row of a cell is its region's first row plus its offset: a region starting at 40 puts
  // offset 2 on row 42. All regions are searched, since several can use the same row in different
  // columns.
  for (const auto& region : run.regions)
    for (const auto& e : region.cells)
      if (run.starts.at(e.cell.region_index) + e.cell.row_offset == row) names.push_back(e.name);
  return names;
}

// Whether some region assigns exactly these first cells one after the other (and nothing after them
// when `whole`).
bool some_region_assigns(const std::vector<NameLogLayouter::RegionLog>& regions, const Named& expect, bool whole) {
  for (const auto& region : regions) {
    const Named got = NameLogLayouter::first_assignments(region);
    // Tries each position where the expected names still fit. The comparison is an addition on the
    // left and not a subtraction, because the sizes are unsigned and a region shorter than the
    // expectation would wrap around.
    for (std::size_t at = 0; at + expect.size() <= got.size(); ++at) {
      if (!std::equal(expect.begin(), expect.end(), got.begin() + static_cast<std::ptrdiff_t>(at))) continue;
      // With whole set, the match must end where the region ends, though cells before it are still
      // allowed. If it does not, the search goes on, since a later match in the same region may
      // end there.
      if (!whole || at + expect.size() == got.size()) return true;
    }
  }
  return false;
}

// The first assignments of the regions that assign this name, for failure messages.
std::string regions_naming(const std::vector<NameLogLayouter::RegionLog>& regions, const std::string& name) {
  // Lists just the regions that assign the name, with each cell as name and kind number, so a
  // mismatch in order or kind can be read from the message.
  std::string out;
  for (const auto& region : regions) {
    const Named got = NameLogLayouter::first_assignments(region);
    bool has = false;
    for (const auto& g : got) has = has || g.first == name;
    if (!has) continue;
    out += "\n  region:";
    for (const auto& g : got) out += " \"" + g.first + "\"/" + std::to_string(static_cast<int>(g.second));
  }
  return out;
}

// The first cell of that name in any region.
const NameLogLayouter::Entry* find_cell(const std::vector<NameLogLayouter::RegionLog>& regions, const std::string& name) {
  // The result points into the caller's logs, so it is valid only while that vector lives
  // unchanged; it is null when no region has the name.
  for (const auto& region : regions)
    for (const auto& e : region.cells)
      if (e.name == name) return &e;
  return nullptr;
}

Value<Fp> known(const Fp& v) { return Value<Fp>::known(v); }

// Gives a synthesis that witnesses the base, loads a random scalar and multiplies. The scalar is
// drawn before its region is laid out, so the measuring and the assigning run see the same value.
NamedSynth variable_base_mul(const marso_curves::MoraviAffine& base, ecc::EccCircuitVersion version) {
  return [base, version](const Config&, const ecc::EccChip& chip, Layouter& l) -> PlonkStatus {
    BRELM_TRY(b, ecc::witness_point_non_id(chip, l, Value<marso_curves::MoraviAffine>::known(base)));
    BRELM_TRY(a, vird2_gadgets::load_private_value(l, chip.config.advices[0], known(ecc_test::rand_fp())));
    BRELM_TRY_VOID(ecc::mul::variable_base_mul(chip.config.mul, l, a, b, version));
    return {};
  };
}

NamedSynth base_field_mul() {
  return [](const Config&, const ecc::EccChip& chip, Layouter& l) -> PlonkStatus {
    BRELM_TRY(a, vird2_gadgets::load_private_value(l, chip.config.advices[0], known(ecc_test::rand_fp())));
    BRELM_TRY_VOID(ecc::mul_fixed::base_field_elem::base_field_elem_assign(chip.config.mul_fixed_base_field, l, a,
                                                                           ecc::EccFixedBases::base_field(0)));
    return {};
  };
}

// The defaults give the valid scalar -77. The tracing test passes other magnitudes and signs to
// break one constraint at a time.
NamedSynth short_signed_mul(const Fp& magnitude = Fp::from_u64(77), const Fp& sign = -Fp::one()) {
  return [magnitude, sign](const Config&, const ecc::EccChip& chip, Layouter& l) -> PlonkStatus {
    BRELM_TRY(m, vird2_gadgets::load_private_value(l, chip.config.advices[0], known(magnitude)));
    BRELM_TRY(s, vird2_gadgets::load_private_value(l, chip.config.advices[1], known(sign)));
    const ecc::EccScalarFixedShort scalar{m, s, std::nullopt};
    BRELM_TRY_VOID(ecc::mul_fixed::short_signed::ecc_fixed_short_flow(chip.config.mul_fixed_short, l, scalar,
                                                                      ecc::EccFixedBases::short_signed(0)));
    return {};
  };
}

NamedSynth merkle_path() {
  return [](const Config& c, const ecc::EccChip&, Layouter& l) -> PlonkStatus {
    std::array<Fp, vc::kMerkleDepth> siblings;
    // Random siblings will do: no root is compared, so any path satisfies the constraints and only
    // the cell names matter.
    for (auto& s : siblings) s = ecc_test::rand_fp();
    BRELM_TRY(leaf, witness(l, c.corv1.witness_pieces, known(ecc_test::rand_fp())));
    const vc::MerklePath path{{vc::MerkleChip{c.merkle1}, vc::MerkleChip{c.merkle2}},
                              vc::CircuitHashDomain::MerkleCrh,
                              Value<std::uint32_t>::known(0x5a3c96e1u),
                              Value<std::array<Fp, vc::kMerkleDepth>>::known(siblings)};
    BRELM_TRY_VOID(vc::merkle_path_root(path, l, leaf));
    return {};
  };
}

// One piece of two words hashed from the MerkleCRH Q.
NamedSynth hash_one_piece() {
  return [](const Config& c, const ecc::EccChip&, Layouter& l) -> PlonkStatus {
    const vc::CorvantileChip chip{c.corv1};
    // The piece is 5 + 1024 * 9 = 9221, that is the 10-bit words 5 and 9 with the lower one first,
    // which matches the word count of 2.
    BRELM_TRY(piece, vc::from_field_elem(chip, l, known(Fp::from_u64(5 + 1024 * 9)), 2));
    std::vector<vc::MessagePiece> pieces;
    pieces.push_back(std::move(piece));
    BRELM_TRY_VOID(vc::hash_to_point(chip, l, vc::hash_domain_q(vc::CircuitHashDomain::MerkleCrh),
                                     vc::from_pieces(chip, std::move(pieces))));
    return {};
  };
}

NamedSynth short_range_check() {
  return [](const Config& c, const ecc::EccChip&, Layouter& l) -> PlonkStatus {
    // The value 21 is below 2^5 = 32, so the check holds and the layout has no failures.
    BRELM_TRY_VOID(vird2_gadgets::check_witnessed_short(c.ecc.ecc.lookup_config, l, known(Fp::from_u64(21)), 5));
    return {};
  };
}

// Short names for the kinds, so the table of expected cells below stays readable.
constexpr Kind New = Kind::New, Copy = Kind::Copy, Constant = Kind::Constant, Fixed = Kind::Fixed;

}  // namespace

TEST(RegionAnnotations, EachRegionHandsOverItsNamesInOrder) {
  const auto base = ecc_test::rand_point();
  struct Expect {
    Named cells;
    bool whole;  // the region assigns no further names
  };
  // One gadget with the regions it must produce. The flag private_init is passed on to the circuit
  // setup and decides how hashing takes its starting y: a fixed cell when false, an advice cell
  // set from a constant when true.
  struct Case {
    const char* what;
    NamedSynth synth;
    bool private_init;
    std::vector<Expect> regions;
  };
  // The lists name selected regions, not the complete layout, and any region may match. Anchoring
  // shows in the first two cases: with it, x_p and y_p are copied from the base before the first
  // lambda; without it, the loop starts straight with newly witnessed x_p and y_p.
  const std::vector<Case> cases = {
      {"variable-base multiplication, base anchored",
       variable_base_mul(base, ecc::EccCircuitVersion::AnchoredBase),
       false,
       {{{{"z_init = 0", Constant}, {"starting z", Copy}, {"starting x_a", Copy}, {"starting y_a", Copy},
          {"z", New}, {"anchor x_p to base", Copy}, {"anchor y_p to base", Copy}, {"lambda1", New},
          {"lambda2", New}, {"x_a", New}, {"x_p", New}, {"y_p", New}, {"y_a", New},
          {"Copy `z` running sum from incomplete addition", Copy}, {"Copy `base.y`", Copy}, {"z_0", New},
          {"copy base_x", Copy}, {"copy base_y", Copy}, {"x", New}, {"y", New}},
         true},
        {{{"s = alpha + k_254 ⋅ 2^130", New}}, true},
        {{{"z_0", Copy}, {"z_1", New}}, false},
        {{{"copy z_0", Copy}, {"copy z_130", Copy}, {"η = inv0(z_130)", New}, {"copy k_254", Copy},
          {"copy original alpha", Copy}, {"copy s_minus_lo_130", Copy}, {"copy s", Copy}},
         true}}},
      {"variable-base multiplication, base not anchored",
       variable_base_mul(base, ecc::EccCircuitVersion::InsecureUnanchoredBase),
       false,
       {{{{"z_init = 0", Constant}, {"starting z", Copy}, {"starting x_a", Copy}, {"starting y_a", Copy},
          {"z", New}, {"x_p", New}, {"y_p", New}, {"lambda1", New}, {"lambda2", New}, {"x_a", New}, {"y_a", New},
          {"Copy `z` running sum from incomplete addition", Copy}},
         false}}},
      {"fixed-base multiplication by a base-field element",
       base_field_mul(),
       false,
       {{{{"copy z_0 = alpha", Copy}, {"z_1", New}}, false},
        {{{"Copy α", Copy}, {"Copy z_84_alpha", Copy}, {"Copy α_0 + 2^130 - t_p", Copy},
          {"α_1 = α[252..=253]", New}, {"α_2 = α[254]", New}, {"Copy z_13_alpha_0_prime", Copy},
          {"Copy z_44_alpha", Copy}, {"Copy z_43_alpha", Copy}},
         true}}},
      {"fixed-base multiplication by a short signed scalar",
       short_signed_mul(),
       false,
       {{{{"sign", Copy}, {"last_window", Copy}, {"y_var", New}}, true}}},
      {"Merkle path",
       merkle_path(),
       false,
       {{{{"copy a", Copy}, {"witness b", New}, {"swap", New}, {"a_swapped", New}, {"b_swapped", New}}, true},
        {{{"copy a", Copy}, {"copy b", Copy}, {"copy c", Copy}, {"left", Copy}, {"right", Copy}, {"z1_a", Copy},
          {"z1_b", Copy}, {"b_1", Copy}, {"b_2", Copy}},
         false},
        {{{"witness message piece", New}}, true}}},
      {"hash-to-point from a fixed Q",
       hash_one_piece(),
       false,
       // "q_s2 for final piece" and "z_1" are the chip's selector row and running sum, named as they go.
       {{{{"fixed y_q", Fixed}, {"variable x_q", Constant}, {"q_s2 = 1", Fixed}, {"q_s2 for final piece", Fixed},
          {"z_0 (copy of message piece)", Copy}, {"z_1", New}, {"x_p", New}, {"lambda_1", New}, {"lambda_2", New},
          {"x_a", New}, {"y_a", New}, {"dummy lambda2", New}, {"dummy x_p", New}},
         true}}},
      {"hash-to-point from a Q in a cell",
       hash_one_piece(),
       true,
       {{{{"variable y_q", Constant}, {"variable x_q", Constant}, {"q_s2 = 1", Fixed}}, false}}},
      {"short lookup range check", short_range_check(), false, {{{{"Witness element", New}}, false}}},
  };
  for (const Case& c : cases) {
    const auto regions = lay_out_named(c.synth, c.private_init);
    // The gadgets give their selectors no name, so each logged selector name must be empty.
    for (const auto& region : regions)
      for (const auto& s : region.selector_names) EXPECT_EQ(s, "") << c.what;
    // On a mismatch the message shows the regions that contain the first expected name, which is
    // usually enough to see where the order or the kind differs.
    for (const Expect& e : c.regions)
      EXPECT_TRUE(some_region_assigns(regions, e.cells, e.whole)) << c.what << regions_naming(regions, e.cells.front().first);
  }
}

TEST(RegionAnnotations, CopiesKeepTheSourceFormAndDummiesAreZero) {
  const auto regions = lay_out_named(variable_base_mul(ecc_test::rand_point(), ecc::EccCircuitVersion::AnchoredBase));
  // The accumulator comes out of a complete addition as a fraction; its copy stays one.
  for (const char* name : {"starting x_a", "starting y_a"}) {
    // Looks at the first cell with this name in layout order, so a later cell of the same name
    // would not be checked.
    const auto* e = find_cell(regions, name);
    ASSERT_NE(e, nullptr) << name;
    ASSERT_TRUE(e->value.is_known()) << name;
    // A fraction keeps numerator and denominator apart so that the inversion can wait. Evaluating
    // it before the copy would give the same field value but the kind would be trivial, which this
    // check tells apart.
    EXPECT_EQ(e->value.get().kind, Assigned::Kind::Rational) << name;
  }
  // A plain field element reaches the region as a trivial value.
  const auto* base_x = find_cell(regions, "copy base_x");
  ASSERT_NE(base_x, nullptr);
  EXPECT_EQ(base_x->value.get().kind, Assigned::Kind::Trivial);

  const auto hashed = lay_out_named(hash_one_piece());
  for (const char* name : {"dummy lambda2", "dummy x_p"}) {
    const auto* e = find_cell(hashed, name);
    ASSERT_NE(e, nullptr) << name;
    ASSERT_TRUE(e->value.is_known()) << name;
    // The cell is evaluated first, so zero is recognised whether it is stored as a plain value or
    // as a fraction.
    EXPECT_TRUE(vird2_proofs::assigned_evaluate(e->value.get()).is_zero().to_bool_vartime()) << name;
  }
}

TEST(RegionAnnotations, GeneratorTableFillsItsRowsInOrder) {
  // The synthesis is empty, so the table rows checked below come from the circuit setup and not
  // from a gadget.
  const MockRun r = run_mock(12, [](const Config&, const ecc::EccChip&, Layouter&) -> PlonkStatus { return {}; });
  ASSERT_TRUE(r.status.ok());
  const auto s = ::corvantile::s_table();
  const auto& t = r.config.table;
  // The first two rows and the last one, 1023 = 2^10 - 1. Each must hold its own number and the
  // matching generator's coordinates.
  for (const std::size_t row : {std::size_t{0}, std::size_t{1}, std::size_t{1023}}) {
    EXPECT_EQ(r.mock->cell(t.table_idx.inner, row), Fp::from_u64(row)) << row;
    EXPECT_EQ(r.mock->cell(t.table_x.inner, row), s[row].x) << row;
    EXPECT_EQ(r.mock->cell(t.table_y.inner, row), s[row].y) << row;
  }
  // 1024 rows: the padding after them repeats row 0.
  EXPECT_EQ(r.mock->cell(t.table_idx.inner, 1024), Fp::zero());
  // The padding repeats the x of entry 0 and not zero. Otherwise index 0 would also be paired in
  // the table with a point that is no generator.
  EXPECT_EQ(r.mock->cell(t.table_x.inner, 1024), s[0].x);
}

// A failing constraint leads, through its row, to the names of the cells it was checked on.
TEST(RegionAnnotations, AFailingConstraintIsTracedToItsNamedCells) {
  // A scalar for the short signed multiplication and the constraint it must break, along with the
  // cells expected on that row.
  struct Case {
    const char* what;
    Fp magnitude, sign;
    std::string failure;  // "gate / constraint", or empty when the synthesis is sound
    std::vector<std::string> row;  // the names of the cells on the failing row
  };
  // The sign row: the complete addition's sum, then the sign, the last window and the signed y.
  const std::vector<std::string> sign_row = {"x_r", "y_r", "sign", "last_window", "y_var"};
  // In each failing case one input is wrong and the other is valid: sign 2 is neither 1 nor -1,
  // and 2^64 is the first magnitude that no longer fits in 64 bits. Both are caught on the same
  // row, so they share the expected names.
  const std::vector<Case> cases = {
      {"sound", Fp::from_u64(77), -Fp::one(), "", {}},
      {"sign 2", Fp::from_u64(5), Fp::from_u64(2), "Short fixed-base mul gate / sign_check", sign_row},
      {"magnitude 2^64", Fp::from_u128(0, 1), Fp::one(), "Short fixed-base mul gate / last_window_check", sign_row},
  };
  for (const Case& c : cases) {
    // Uses run_named because lay_out_named expects no failures. The layout itself must succeed
    // even with a wrong witness; the fault shows up only when the constraints are verified.
    const NamedRun run = run_named(short_signed_mul(c.magnitude, c.sign));
    if (c.failure.empty()) {
      EXPECT_TRUE(run.failures.empty()) << c.what;
      continue;
    }
    bool traced = false;
    for (const auto& f : run.failures) {
      // The prefix includes the separator before the row, so a constraint whose name merely begins
      // the same way is skipped.
      if (f.rfind(c.failure + " @ ", 0) != 0) continue;
      // One matching failure is enough, because a wrong scalar may break other constraints too.
      // The names must agree completely and in assignment order.
      traced = traced || names_on_failing_row(run, f) == c.row;
    }
    EXPECT_TRUE(traced) << c.what << ": " << ::testing::PrintToString(run.failures);
  }
}
