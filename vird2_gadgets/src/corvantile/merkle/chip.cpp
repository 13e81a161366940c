// The Merkle path chip: conditional swap, layer hash with its decomposition gate, and the walk.
#include <corvantile/corvantile.hpp>

#include <string>
#include <vector>

#include "platform/panic.hpp"
#include "vird2_gadgets/corvantile/merkle.hpp"

namespace vird2_gadgets::corvantile {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;


namespace {

// Entry i of a list the layer built itself; a shorter list is a broken invariant and stops the program.
template <class T>
const T& element(const std::vector<T>& list, std::size_t i) {
  // Checked before indexing, because operator[] on a vector past its end is undefined behaviour.
  if (i >= list.size())
    platform::panic("index out of bounds: the len is " + std::to_string(list.size()) + " but the index is " +
                    std::to_string(i));
  return list[i];
}

}  // namespace

// Maps the circuit's domain to the native table index and rebuilds the stored point from its
// coordinates. A value outside the enum or a point off the curve stops the program, so the caller
// always gets a valid curve point.
MoraviAffine hash_domain_q(CircuitHashDomain d) {
  // The native table domains are ordered MerkleCRH, NoteCommit-M, CommitIvk-M.
  ::corvantile::TableDomain native = 0;
  switch (d) {
    case CircuitHashDomain::NoteCommit: native = 1; break;
    case CircuitHashDomain::CommitIvk: native = 2; break;
    case CircuitHashDomain::MerkleCrh: native = 0; break;
    default: platform::panic("unknown circuit hash domain");
  }
  const MoraviAffine q = ::corvantile::stored_q(native);
  const auto p = marso_curves::moravi_affine_from_coordinates(q.x, q.y);
  if (!p.is_some().to_bool_vartime()) platform::panic("stored domain point is not on the curve");
  return p.unwrap();
}

CondSwapConfig cond_swap_configure(ConstraintSystem& cs, const std::array<Column, 5>& advices) {
  // Only a is enabled here, as the target of the node's copy. The swapped outputs are copied too,
  // in layer_hash, which relies on corvantile_configure having enabled the same five columns.
  cs.enable_copy_constraints(advices[0]);
  const Selector q_swap = cs.new_selector();
  CondSwapConfig c{advices[0], advices[1], advices[2], advices[3], advices[4], q_swap};
  vird2_proofs::add_gate(cs, "a' = b \u22c5 swap + a \u22c5 (1-swap)", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_swap);
    Expression a = rec.query_cell(c.a, 0);
    Expression b = rec.query_cell(c.b, 0);
    Expression a_swapped = rec.query_cell(c.a_swapped, 0);
    Expression b_swapped = rec.query_cell(c.b_swapped, 0);
    Expression swap = rec.query_cell(c.swap, 0);
    std::vector<Constraint> cons;
    // With swap = 0 the pair passes through; with swap = 1 each output takes the other input.
    cons.emplace_back("a check", a_swapped - vird2_proofs::conditional_select_expression(swap, b, a));
    cons.emplace_back("b check", b_swapped - vird2_proofs::conditional_select_expression(swap, a, b));
    // Without this check swap = 2 would satisfy the gate with a' = 2b - a, a value that is neither
    // input.
    cons.emplace_back("swap is bool", vird2_proofs::range_check_expression(swap, 2));
    return SelectedConstraints{std::move(q), std::move(cons)};
  });
  return c;
}

// Reuses the hash chip's five advice columns for both the swap and the decomposition gate, so no
// new advice columns are needed. The decomposition gate proves that pieces a, b and c are exactly
// the layer number followed by 255 bits of left and 255 bits of right.
MerkleConfig merkle_path_configure(ConstraintSystem& cs, const CorvantileConfig& corvantile) {
  const DoubleAndAdd& d = corvantile.double_and_add;
  const std::array<Column, 5> advices = {d.x_a, d.x_p, corvantile.bits, d.lambda_1, d.lambda_2};
  MerkleConfig c;
  c.advices = advices;
  c.cond_swap = cond_swap_configure(cs, advices);
  c.q_decompose = cs.new_selector();
  c.corvantile = corvantile;
  const Fp two_5 = Fp::from_u64(32);
  const Fp two_10 = two_5.square();
  const Fp two_240 = Fp::from_u128(0, std::uint64_t{1} << 56).square();  // (2^120)^2
  vird2_proofs::add_gate(cs, "Decomposition check", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_decompose);
    // l is queried first: the gate's recorded cells start with it.
    Expression l = rec.query_cell(advices[4], 1);
    Expression a = rec.query_cell(advices[0], 0);
    Expression b = rec.query_cell(advices[1], 0);
    Expression cc = rec.query_cell(advices[2], 0);
    Expression left = rec.query_cell(advices[3], 0);
    Expression right = rec.query_cell(advices[4], 0);
    Expression z1_a = rec.query_cell(advices[0], 1);
    Expression z1_b = rec.query_cell(advices[1], 1);
    Expression b_1 = rec.query_cell(advices[2], 1);
    Expression b_2 = rec.query_cell(advices[3], 1);
    using vird2_proofs::expression_scale;
    // z1 is a piece without its first ten-bit word, so subtracting 2^10 * z1 leaves that word. If
    // a = 3 + 1024 * 7 then z1_a = 7 and a_0 = 3. This recovers the layer number from a and b_0
    // from b without extra cells.
    Expression a_0 = a - expression_scale(z1_a, two_10);
    Expression b_0 = b - expression_scale(z1_b, two_10);
    std::vector<Constraint> cons;
    cons.emplace_back("l_check", a_0 - l);
    // z1_a holds left's low 240 bits, b_0 the next ten and b_1 the top five: 240 + 10 + 5 = 255.
    cons.emplace_back("left_check",
                      z1_a + expression_scale(b_0 + expression_scale(b_1, two_10), two_240) - left);
    // b_2 holds right's low five bits and c the other 250.
    cons.emplace_back("right_check", b_2 + expression_scale(cc, two_5) - right);
    // The second word of b holds b_1 in its low five bits and b_2 in its high five. With b_1 = 3
    // and b_2 = 2 it is 3 + 64 = 67.
    cons.emplace_back("b1_b2_check", z1_b - (b_1 + expression_scale(b_2, two_5)));
    return SelectedConstraints{std::move(q), std::move(cons)};
  });
  return c;
}

// Orders the running node and its sibling for hashing: the first returned cell is the left input,
// which is the node when swap is false and the sibling when it is true. The node is copied from
// its cell, while the sibling is a free witness that only the final root comparison, if the caller
// makes one, can pin down.
PlonkResult<std::pair<AssignedCell<Fp>, AssignedCell<Fp>>> MerkleChip::swap_pair(Layouter& layouter,
                                                                                  const AssignedCell<Fp>& node,
                                                                                  const Value<Fp>& sibling,
                                                                                  const Value<bool>& swap) const {
  const CondSwapConfig& c = config.cond_swap;
  using Pair = std::pair<AssignedCell<Fp>, AssignedCell<Fp>>;
  return layouter.lay_out_region("swap", [&](RegionHandle& r) -> PlonkResult<Pair> {
    BRELM_TRY_VOID(r.enable_selector(c.q_swap, 0));
    BRELM_TRY(a, node.copy_into_advice("copy a", r, c.a, 0));
    BRELM_TRY(b, r.put_advice("witness b", c.b, 0, [&] { return sibling; }));
    const Value<Fp> bit = swap.map([](bool s) { return s ? Fp::one() : Fp::zero(); });
    BRELM_TRY(sw, r.put_advice("swap", c.swap, 0, [&] { return bit; }));
    (void)sw;
    // Unknown inputs give unknown outputs here, and the gate rather than this selection is what
    // binds the results to a, b and swap.
    const auto ab = a.value.zip(b.value);
    const Value<Fp> a_swapped = ab.zip(swap).map([](const auto& p) { return p.second ? p.first.second : p.first.first; });
    const Value<Fp> b_swapped = ab.zip(swap).map([](const auto& p) { return p.second ? p.first.first : p.first.second; });
    BRELM_TRY(as, r.put_advice("a_swapped", c.a_swapped, 0, [&] { return a_swapped; }));
    BRELM_TRY(bs, r.put_advice("b_swapped", c.b_swapped, 0, [&] { return b_swapped; }));
    return Pair{std::move(as), std::move(bs)};
  });
}

// Hashes 10 + 255 + 255 = 520 bits as pieces of 25, 2 and 25 words, then proves in a second region
// that the pieces came from l, left and right. The layer number must fit in ten bits, as only bits
// 0 to 9 of it enter piece a while the gate compares against the whole of l.
PlonkResult<AssignedCell<Fp>> MerkleChip::layer_hash(Layouter& layouter, const MoraviAffine& q, std::size_t l,
                                                     const AssignedCell<Fp>& left,
                                                     const AssignedCell<Fp>& right) const {
  const CorvantileChip chip{config.corvantile};
  const Value<Fp> l_value = Value<Fp>::known(Fp::from_u64(l));
  // a = l (10 bits) || left[0..240]
  const std::array<RangeConstrained, 2> a_parts = {RangeConstrained::bitrange_of(l_value, 0, 10),
                                                   RangeConstrained::bitrange_of(left.value, 0, 240)};
  BRELM_TRY(a, from_subpieces(chip, layouter, a_parts));
  // b = left[240..250] || left[250..255] || right[0..5]
  const RangeConstrained b_0 = RangeConstrained::bitrange_of(left.value, 240, 250);
  const RangeConstrained b_1v = RangeConstrained::bitrange_of(left.value, 250, 255);
  // b_1 and b_2 share one ten-bit word, so the hash lookup bounds only their sum and each needs
  // its own five-bit check. b_0 fills a whole word and is already bounded by the lookup.
  BRELM_TRY(b_1, check_witnessed_short(config.corvantile.lookup_config, layouter, b_1v.value, 5));
  const RangeConstrained b_2v = RangeConstrained::bitrange_of(right.value, 0, 5);
  BRELM_TRY(b_2, check_witnessed_short(config.corvantile.lookup_config, layouter, b_2v.value, 5));
  const std::array<RangeConstrained, 3> b_parts = {b_0, RangeConstrained{b_1.value, 5},
                                                   RangeConstrained{b_2.value, 5}};
  BRELM_TRY(b, from_subpieces(chip, layouter, b_parts));
  // c = right[5..255]
  const std::array<RangeConstrained, 1> c_parts = {RangeConstrained::bitrange_of(right.value, 5, 255)};
  BRELM_TRY(c, from_subpieces(chip, layouter, c_parts));

  // The order decides the message and the running-sum indices used below, where a is 0 and b is 1.
  const CorvantileMessage message = from_pieces(chip, {a, b, c});
  BRELM_TRY(h, hash_to_point(chip, layouter, q, message));
  // Only the x coordinate is the layer's output. It is turned from a possible fraction into a
  // plain field value so that it can serve as a node in the next layer.
  const AssignedCell<Fp> hash = vird2_proofs::value_assigned_evaluate(h.point.x);
  // Entry 1 is the piece with its first word removed. It exists because a has 25 words and b has
  // two.
  const AssignedCell<Fp>& z1_a = element(element(h.running_sums, 0), 1);
  const AssignedCell<Fp>& z1_b = element(element(h.running_sums, 1), 1);

  const std::array<Column, 5>& adv = config.advices;
  BRELM_TRY_VOID(layouter.lay_out_region("Decomposition check", [&](RegionHandle& r) -> PlonkStatus {
    BRELM_TRY_VOID(r.enable_selector(config.q_decompose, 0));
    // l is a constant of the circuit and not a witness, so a prover cannot present one layer's
    // hash as another's.
    BRELM_TRY_VOID(r.put_advice_constant([l] { return "l " + std::to_string(l); }, adv[4], 1, Fp::from_u64(l)));
    BRELM_TRY_VOID(a.cell.copy_into_advice("copy a", r, adv[0], 0));
    BRELM_TRY_VOID(b.cell.copy_into_advice("copy b", r, adv[1], 0));
    BRELM_TRY_VOID(c.cell.copy_into_advice("copy c", r, adv[2], 0));
    BRELM_TRY_VOID(left.copy_into_advice("left", r, adv[3], 0));
    BRELM_TRY_VOID(right.copy_into_advice("right", r, adv[4], 0));
    BRELM_TRY_VOID(z1_a.copy_into_advice("z1_a", r, adv[0], 1));
    BRELM_TRY_VOID(z1_b.copy_into_advice("z1_b", r, adv[1], 1));
    BRELM_TRY_VOID(b_1.copy_into_advice("b_1", r, adv[2], 1));
    BRELM_TRY_VOID(b_2.copy_into_advice("b_2", r, adv[3], 1));
    return {};
  }));
  return hash;
}

// Walks from the leaf upwards, swapping and hashing once per layer, with each output becoming the
// next layer's node. It returns the computed root without comparing it to anything, which is left
// to the caller.
PlonkResult<AssignedCell<Fp>> merkle_path_root(const MerklePath& path, Layouter& layouter,
                                               const AssignedCell<Fp>& leaf) {
  const MoraviAffine q = hash_domain_q(path.domain);
  // Turns one value holding the whole path into one value per layer. The length is passed
  // separately because an unknown path cannot supply it.
  const auto siblings = vird2_proofs::transpose_values(
      path.path.map([](const std::array<Fp, kMerkleDepth>& a) { return std::vector<Fp>(a.begin(), a.end()); }),
      kMerkleDepth);
  AssignedCell<Fp> node = leaf;
  for (std::size_t l = 0; l < kMerkleDepth; ++l) {
    // Consecutive layers share a chip and the next group moves to the next one, so path.chips must
    // cover the last layer divided by kLayersPerChip.
    const MerkleChip& chip = path.chips[l / kLayersPerChip];
    // Bit l of the position tells whether the node is the right child at layer l, lowest bit at
    // the leaf. Position 5 is 101 in binary, so layers 0 and 2 swap and layer 1 does not. The
    // position has 32 bits, so the shift is defined only for l below 32.
    const Value<bool> bit = path.position.map([l](std::uint32_t p) { return ((p >> l) & 1u) != 0; });
    BRELM_TRY(pair, chip.swap_pair(layouter, node, siblings[l], bit));
    BRELM_TRY(h, chip.layer_hash(layouter, q, l, pair.first, pair.second));
    node = std::move(h);
  }
  return node;
}

}  // namespace vird2_gadgets::corvantile
