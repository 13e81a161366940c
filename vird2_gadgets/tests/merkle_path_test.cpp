// The Merkle path chip against the native Tesmara path root.
#include <corvantile/corvantile.hpp>

#include "corvantile_test_support.hpp"

using namespace corv_test;

namespace {

// One sibling per layer, with index 0 next to the leaf.
std::array<Fp, vc::kMerkleDepth> random_path() {
  std::array<Fp, vc::kMerkleDepth> p;
  for (auto& x : p) x = ecc_test::rand_fp();
  return p;
}

// Both Merkle chips are handed over because the walk divides its layers between them: the first 16
// run on merkle1 and the last 16 on merkle2, as the selector counts in the root test confirm.
vc::MerklePath make_path(const corv_test::Config& c, const Value<std::uint32_t>& pos, const Value<std::array<Fp, vc::kMerkleDepth>>& path) {
  return vc::MerklePath{{vc::MerkleChip{c.merkle1}, vc::MerkleChip{c.merkle2}}, vc::CircuitHashDomain::MerkleCrh, pos, path};
}

// Witnesses the leaf (in chip 1's witness column) and walks the path.
corv_test::Synth root_synth(const Value<Fp>& leaf, const Value<std::uint32_t>& pos,
                 const Value<std::array<Fp, vc::kMerkleDepth>>& path, Value<Fp>* root) {
  // Captures by value because the closure outlives this call. The root pointer is copied as a
  // pointer, so the caller's Value has to stay alive until the run is over.
  return [=](const corv_test::Config& c, const vird2_gadgets::ecc::EccChip&, Layouter& l) -> PlonkStatus {
    auto leaf_cell = witness(l, c.corv1.witness_pieces, leaf);
    if (!leaf_cell.ok()) return platform::err(std::move(leaf_cell).error());
    auto r = vc::merkle_path_root(make_path(c, pos, path), l, leaf_cell.value());
    if (!r.ok()) return platform::err(std::move(r).error());
    // Reached only when the walk succeeded; a null pointer means the caller wants the layout and
    // not the root.
    if (root) *root = r.value().value;
    return {};
  };
}

}  // namespace

TEST(MerklePath, RootMatchesTheNativeRoot) {
  const auto siblings = random_path();
  const Fp leaf = ecc_test::rand_fp();
  // Zero swaps at no layer, all ones swaps at all 32, and the third position has 16 of its 32 bits
  // set, so both orders occur within one path.
  for (const std::uint32_t pos : {0u, 0xffffffffu, 0x5a3c96e1u}) {
    Value<Fp> root;
    const corv_test::MockRun r = run_mock(12, root_synth(Value<Fp>::known(leaf), Value<std::uint32_t>::known(pos),
                                             Value<std::array<Fp, vc::kMerkleDepth>>::known(siblings), &root));
    ASSERT_TRUE(r.status.ok()) << vird2_proofs::debug(r.status.error());
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    // Siblings and leaf stay the same across the positions, so the roots differ only through the
    // left and right order at each layer.
    EXPECT_EQ(root.get(), ::corvantile::tesmara_path_root(leaf, siblings, pos)) << pos;
    // 32 swaps and decompositions; layers 0..15 on chip 0's columns, 16..31 on chip 1's.
    EXPECT_EQ(r.mock->selector_rows(r.config.merkle1.cond_swap.q_swap), 16u);
    EXPECT_EQ(r.mock->selector_rows(r.config.merkle2.cond_swap.q_swap), 16u);
    EXPECT_EQ(r.mock->selector_rows(r.config.merkle1.q_decompose), 16u);
    EXPECT_EQ(r.mock->selector_rows(r.config.merkle2.q_decompose), 16u);
    // 52 words per layer.
    EXPECT_EQ(r.mock->selector_rows(r.config.corv1.q_corvantile1), 16u * 52);
  }
}

TEST(MerklePath, SwapFollowsThePositionBit) {
  // Layer 0 alone: position bit 0 keeps the node on the left.
  for (const std::uint32_t pos : {0u, 1u}) {
    // The leaf is a recognisable 7, so it can be found again in the swap cells. The siblings are
    // random and not kept, since no root is compared.
    const corv_test::MockRun r = run_mock(12, root_synth(Value<Fp>::known(Fp::from_u64(7)), Value<std::uint32_t>::known(pos),
                                             Value<std::array<Fp, vc::kMerkleDepth>>::known(random_path()), nullptr));
    ASSERT_TRUE(r.failures.empty());
    const auto& sw = r.config.merkle1.cond_swap;
    // Takes the first enabled swap row on the first chip as layer 0. The scan has no end test and
    // relies on the selector being enabled somewhere, which the walk over 16 layers guarantees.
    std::size_t row = 0;
    while (!r.mock->selectors[sw.q_swap.index][row]) ++row;
    EXPECT_EQ(r.mock->cell(sw.a, row), Fp::from_u64(7));
    EXPECT_EQ(r.mock->cell(sw.swap, row), Fp::from_u64(pos));
    // With a' = b * swap + a * (1 - swap), position 0 leaves 7 in a_swapped, and position 1 moves
    // it to b_swapped while the sibling takes the left side.
    EXPECT_EQ(r.mock->cell(pos ? sw.b_swapped : sw.a_swapped, row), Fp::from_u64(7));
  }
}

TEST(MerklePath, DishonestCellsFailTheirConstraints) {
  // Position 6 is binary 110, so layer 0 does not swap, layers 1 and 2 do, and layer 3 does not.
  const corv_test::MockRun r = run_mock(12, root_synth(Value<Fp>::known(ecc_test::rand_fp()), Value<std::uint32_t>::known(6),
                                           Value<std::array<Fp, vc::kMerkleDepth>>::known(random_path()), nullptr));
  ASSERT_TRUE(r.failures.empty());
  // The run is const but holds its mock through a pointer, so the cells can still be changed in
  // place.
  auto& m = *r.mock;
  // Finds an enabled row of a selector after skipping some. The countdown only moves on enabled
  // rows, because the second condition is not evaluated on the others: skip 3 returns the fourth
  // enabled row. It presumes that many enabled rows exist.
  auto first_row = [&](const vird2_proofs::Selector& s, std::size_t skip) {
    std::size_t row = 0;
    for (;; ++row)
      if (m.selectors[s.index][row] && skip-- == 0) return row;
  };
  // One forged cell, with the gate and the constraint inside it that must notice.
  struct Case {
    vird2_proofs::Column column;
    std::size_t row;
    Fp value;
    const char* gate;
    const char* constraint;
  };
  const auto& mc = r.config.merkle1;
  const std::size_t d3 = first_row(mc.q_decompose, 3);  // layer 3
  const std::size_t s0 = first_row(mc.cond_swap.q_swap, 0);
  // Each value differs from the honest one. Layer 3 is given as 4 for l_check, and a swap flag of
  // 2 is neither 0 nor 1. Such a value may upset further constraints as well, but only the named
  // one is looked for.
  const std::vector<Case> cases = {
      {mc.advices[4], d3 + 1, Fp::from_u64(4), "Decomposition check", "l_check"},
      {mc.advices[3], d3, Fp::one(), "Decomposition check", "left_check"},
      {mc.advices[4], d3, Fp::one(), "Decomposition check", "right_check"},
      {mc.advices[2], d3 + 1, Fp::from_u64(3), "Decomposition check", "b1_b2_check"},
      {mc.cond_swap.swap, s0, Fp::from_u64(2), "a' = b \u22c5 swap + a \u22c5 (1-swap)", "swap is bool"},
      {mc.cond_swap.a_swapped, s0, Fp::from_u64(99), "a' = b \u22c5 swap + a \u22c5 (1-swap)", "a check"},
  };
  for (const Case& c : cases) {
    const auto saved = m.advice[c.column.index][c.row];
    m.advice[c.column.index][c.row] = vird2_proofs::Assigned::trivial(c.value);
    EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, m), c.gate, c.constraint)) << c.constraint;
    // Restoring the cell keeps the cases independent; otherwise a later case could pass because of
    // an earlier forgery.
    m.advice[c.column.index][c.row] = saved;
  }
}

TEST(MerklePath, UnknownPositionAndPathKeepTheLayout) {
  // This run leaves out the flag that the next two pass, so it is compared with them only by its
  // number of copies.
  const corv_test::MockRun known = run_mock(12, root_synth(Value<Fp>::known(Fp::one()), Value<std::uint32_t>::known(3),
                                               Value<std::array<Fp, vc::kMerkleDepth>>::known(random_path()), nullptr));
  // Starts as known on purpose: finding it unknown afterwards shows that the walk really overwrote
  // it.
  Value<Fp> root = Value<Fp>::known(Fp::one());
  const corv_test::MockRun unknown = run_mock(12, root_synth(Value<Fp>(), Value<std::uint32_t>(),
                                                 Value<std::array<Fp, vc::kMerkleDepth>>(), &root), true);
  ASSERT_TRUE(unknown.status.ok());
  EXPECT_FALSE(root.is_known());
  const corv_test::MockRun known_v1 = run_mock(12, root_synth(Value<Fp>::known(Fp::one()), Value<std::uint32_t>::known(3),
                                                  Value<std::array<Fp, vc::kMerkleDepth>>::known(random_path()), nullptr),
                                    true);
  EXPECT_TRUE(known_v1.failures.empty());
  // Selector rows must match exactly, because the keys are made without a witness and the prover
  // must later fill the same rows. Both runs pass the same flag, so they are laid out the same
  // way.
  EXPECT_EQ(unknown.mock->selectors, known_v1.mock->selectors);
  EXPECT_EQ(unknown.mock->copies.size(), known.mock->copies.size());
}

TEST(MerklePath, ProvesAndVerifiesTheRoot) {
  const auto siblings = random_path();
  const Fp leaf = ecc_test::rand_fp();
  const std::uint32_t pos = 0x0f0f1234u;
  corv_test::ProofCircuit circuit;
  // The last parameter tells whether witness values are available. The same regions are laid out
  // either way, with unknown values standing in when it is false.
  circuit.synth = [=](const corv_test::Config& c, const vird2_gadgets::ecc::EccChip&, Layouter& l, bool w) -> PlonkStatus {
    using Path = std::array<Fp, vc::kMerkleDepth>;
    auto leaf_cell = witness(l, c.corv1.witness_pieces, w ? Value<Fp>::known(leaf) : Value<Fp>());
    if (!leaf_cell.ok()) return platform::err(std::move(leaf_cell).error());
    auto r = vc::merkle_path_root(make_path(c, w ? Value<std::uint32_t>::known(pos) : Value<std::uint32_t>(),
                                            w ? Value<Path>::known(siblings) : Value<Path>()),
                                  l, leaf_cell.value());
    if (!r.ok()) return platform::err(std::move(r).error());
    // Ties the computed root to instance row 0, so the proof speaks about one particular public
    // root.
    return l.bind_instance(r.value().cell, c.instance, 0);
  };
  const Fp root = ::corvantile::tesmara_path_root(leaf, siblings, pos);
  // One circuit is checked against two public inputs: the native root must verify, and the root
  // plus one must not.
  EXPECT_EQ(keygen_prove_verify(12, circuit, {{root}, {root + Fp::one()}}), (std::vector<bool>{true, false}));
}

TEST(MerklePath, LayoutErrorsComeBackUnchanged) {
  // Two 32-level paths do not fit 2^11 rows: the planner's error is returned, not raised.
  std::array<Fp, vc::kMerkleDepth> siblings{};
  const corv_test::Synth one = root_synth(Value<Fp>::known(Fp::one()), Value<std::uint32_t>::known(1),
                               Value<std::array<Fp, vc::kMerkleDepth>>::known(siblings), nullptr);
  // Both walks go through one layouter, so their rows add up. The hash words alone take 2 * 16 *
  // 52 = 1664 of the 2048 rows in the first chip's columns, before the other regions there are
  // placed.
  const corv_test::MockRun small = run_mock(11, [one](const corv_test::Config& c, const vird2_gadgets::ecc::EccChip& e, Layouter& l) -> PlonkStatus {
    BRELM_TRY_VOID(one(c, e, l));
    return one(c, e, l);
  });
  ASSERT_FALSE(small.status.ok());
  EXPECT_EQ(small.status.error().kind, vird2_proofs::PlonkError::Kind::NotEnoughRowsAvailable);
  // Loading the generator table twice is the table layouter's error.
  const corv_test::MockRun twice = run_mock(11, [](const corv_test::Config& c, const vird2_gadgets::ecc::EccChip&, Layouter& l) -> PlonkStatus {
    return vc::load_generator_table(l, c.table);
  });
  ASSERT_FALSE(twice.status.ok());
  EXPECT_EQ(twice.status.error().kind, vird2_proofs::PlonkError::Kind::TableError);
}

// Pins the order in which the gate reads its cells, not merely the set, because the vectors are
// compared element by element.
TEST(MerklePath, DecompositionGateRecordsTheLayerCellFirst) {
  vird2_proofs::ConstraintSystem cs;
  const corv_test::Config c = corv_test::configure(cs);
  // Pointers into cs.gates stay valid because the constraint system is not changed after
  // configuration.
  std::vector<const vird2_proofs::Gate*> gates;
  for (const auto& g : cs.gates)
    if (g.name == "Decomposition check") gates.push_back(&g);
  ASSERT_EQ(gates.size(), 2u);
  const vc::MerkleConfig* configs[] = {&c.merkle1, &c.merkle2};
  // Each chip needs its own decomposition selector, so that enabling a row for one does not switch
  // on the other's gate.
  EXPECT_NE(c.merkle1.q_decompose, c.merkle2.q_decompose);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& adv = configs[i]->advices;
    // Each pair is a column and a rotation, 0 for the selector's row and 1 for the next. Five
    // columns over two rows make ten cells, with the layer cell, column 4 on the next row, ahead
    // of the rest.
    const std::vector<vird2_proofs::CellQuery> expected = {
        {adv[4], 1}, {adv[0], 0}, {adv[1], 0}, {adv[2], 0}, {adv[3], 0},
        {adv[4], 0}, {adv[0], 1}, {adv[1], 1}, {adv[2], 1}, {adv[3], 1}};
    EXPECT_EQ(gates[i]->cells_used, expected);
    EXPECT_EQ(gates[i]->constraint_names,
              (std::vector<std::string>{"l_check", "left_check", "right_check", "b1_b2_check"}));
    EXPECT_EQ(gates[i]->selectors_used, std::vector<vird2_proofs::Selector>{configs[i]->q_decompose});
  }
}
