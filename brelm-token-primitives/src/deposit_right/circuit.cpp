// The deposit-right circuit: configuration, its two gates, the region bodies and the synthesis on the
// single-pass floor planner.
#include "brelm_token_primitives/deposit_right_circuit.hpp"

#include "platform/secure.hpp"
#include "vird2_gadgets/ecc.hpp"
#include "vird2_gadgets/poseidon/hash.hpp"
#include "vird2_gadgets/utilities/lookup_range_check.hpp"
#include "vird2_proofs/circuit/floor_planner/single_pass.hpp"

namespace brelm_token_primitives {

using vird2_proofs::AssignedCell;
using vird2_proofs::Column;
using vird2_proofs::Constraint;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;
namespace ecc = vird2_gadgets::ecc;
namespace poseidon = vird2_gadgets::poseidon;

namespace {

// Six 10-bit words: both differences must lie below 2^60.
constexpr std::size_t kRangeWords = 6;

// An absent witness becomes an unknown value instead of an error, which lets the same synthesis
// run for key generation, where the circuit is empty, and for proving.
template <class T>
Value<T> opt(const std::optional<T>& o) {
  return o ? Value<T>::known(*o) : Value<T>();
}

// The cells that later steps reuse: amount for the leaf and the commitment, secret for the hashes,
// and the two differences for the range checks.
struct AmountCells {
  AssignedCell<Fp> amount, secret, lower, upper;
};

// One row of "amount range and nonzero secret": the amount, amount - 1, the cap minus the amount, the
// secret and its inverse (zero for a zero secret, which then fails the gate).
PlonkResult<AmountCells> assign_amount_range(const DepositRightConfig& c, const Value<std::uint64_t>& amount,
                                             const Value<Fp>& secret, RegionHandle& r) {
  const auto& adv = c.advices;
  BRELM_TRY_VOID(r.enable_selector(c.q_amount, 0));
  const Value<Fp> a = amount.map([](std::uint64_t v) { return Fp::from_u64(v); });
  BRELM_TRY(amount_c, r.put_advice("amount", adv[0], 0, [&] { return a; }));
  BRELM_TRY(lower, r.put_advice("lower", adv[1], 0, [&] { return a.map([](const Fp& v) { return v - Fp::one(); }); }));
  BRELM_TRY(upper, r.put_advice("upper", adv[2], 0, [&] {
              return a.map([](const Fp& v) { return Fp::from_u64(kMaxDepositRightAmount) - v; });
            }));
  BRELM_TRY(secret_c, r.put_advice("secret", adv[3], 0, [&] { return secret; }));
  // Chosen by mask, not by a branch: the secret is a witness.
  BRELM_TRY(inverse, r.put_advice("secret inverse", adv[4], 0, [&] { return vird2_proofs::invert_or_zero(secret); }));
  (void)inverse;
  return AmountCells{std::move(amount_c), std::move(secret_c), std::move(lower), std::move(upper)};
}

// One level of the path: the running node copied in, the sibling, the side bit, and the ordered children.
PlonkResult<std::pair<AssignedCell<Fp>, AssignedCell<Fp>>> assign_child_order(const DepositRightConfig& c,
                                                                              const AssignedCell<Fp>& current,
                                                                              const Value<Fp>& sibling,
                                                                              const Value<bool>& bit, RegionHandle& r) {
  const auto& adv = c.advices;
  BRELM_TRY_VOID(r.enable_selector(c.q_child_order, 0));
  // The copy constraint ties this row to the cell that holds the previous hash output. Without it
  // a prover could start each level from an unrelated node.
  BRELM_TRY_VOID(current.copy_into_advice("current", r, adv[0], 0));
  BRELM_TRY_VOID(r.put_advice("sibling", adv[1], 0, [&] { return sibling; }));
  BRELM_TRY_VOID(r.put_advice("direction", adv[2], 0, [&] {
    return bit.map([](bool b) { return Fp::from_u64(b ? 1 : 0); });
  }));
  // The children come from the node passed in, not from the copy's recorded value.
  const Value<std::pair<Fp, Fp>> pair = current.value.zip(sibling).zip(bit).map([](const auto& p) {
    const auto& [node, sib] = p.first;
    // A set bit means the running node is the right child, so the sibling goes first; a clear bit
    // puts the node first.
    return p.second ? std::pair<Fp, Fp>{sib, node} : std::pair<Fp, Fp>{node, sib};
  });
  BRELM_TRY(left, r.put_advice("left", adv[3], 0, [&] { return pair.map([](const auto& p) { return p.first; }); }));
  BRELM_TRY(right, r.put_advice("right", adv[4], 0, [&] { return pair.map([](const auto& p) { return p.second; }); }));
  return std::pair<AssignedCell<Fp>, AssignedCell<Fp>>{std::move(left), std::move(right)};
}

// The circuit's witness in one advice cell of column 0.
PlonkResult<AssignedCell<Fp>> witness_advice_cell(const DepositRightConfig& c, Layouter& l, const Value<Fp>& witness) {
  return l.lay_out_region("witness", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    return r.put_advice("witness", c.advices[0], 0, [&] { return witness; });
  });
}

// One advice cell in column 0 tied to a constant of the circuit.
PlonkResult<AssignedCell<Fp>> constant_advice_cell(const DepositRightConfig& c, Layouter& l, std::uint64_t value) {
  return l.lay_out_region("constant", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    return r.put_advice_constant("constant", c.advices[0], 0, Fp::from_u64(value));
  });
}

// L counts the tag too, so L = 3 hashes the tag and two inputs. The tag cell is fixed to a circuit
// constant, which means a prover cannot swap one kind of hash for another.
template <std::size_t L>
PlonkResult<AssignedCell<Fp>> hash_with_tag(const DepositRightConfig& c, Layouter& l, std::uint64_t tag,
                                            const std::array<const AssignedCell<Fp>*, L - 1>& inputs) {
  BRELM_TRY(t, constant_advice_cell(c, l, tag));
  std::array<AssignedCell<Fp>, L> message{};
  message[0] = std::move(t);
  // Whole cells are handed on, not bare values, so that the hash can be constrained to the very
  // cells used elsewhere in the circuit.
  for (std::size_t i = 0; i + 1 < L; ++i) message[i + 1] = *inputs[i];
  BRELM_TRY(hasher, poseidon::poseidon_hash_init<L>(poseidon::PoseidonChip{c.poseidon}, l));
  return poseidon::poseidon_hash(std::move(hasher), l, message);
}

}  // namespace

// Wipes the bytes of each witness that is present, in place; an absent one holds nothing to clear.
// The siblings go too, since they give away the leaf's place in the tree.
DepositRightCircuit::~DepositRightCircuit() {
  // The secret, nonce, blind, amount and path position say which right is spent.
  if (secret) platform::secure_wipe(&*secret, sizeof(Fp));
  if (nonce) platform::secure_wipe(&*nonce, sizeof(Fp));
  if (value_blind) platform::secure_wipe(&*value_blind, sizeof(Fq));
  if (amount) platform::secure_wipe(&*amount, sizeof(std::uint64_t));
  if (position) platform::secure_wipe(&*position, sizeof(std::uint32_t));
  if (siblings) platform::secure_wipe(siblings->data(), sizeof(Fp) * siblings->size());
}

// Sets up columns, chips and gates. Their number, order and equations fix the verifying key, so a
// change here means new keys, and proofs made under the old ones no longer verify. The two gates
// below use advice columns 0 to 4, Poseidon 5 to 8 and the range check column 9, while the curve
// chip is given all of them.
DepositRightConfig DepositRightCircuit::configure(ConstraintSystem& cs) {
  DepositRightConfig c{};
  for (auto& a : c.advices) a = cs.new_advice_column();
  for (const auto& a : c.advices) cs.enable_copy_constraints(a);
  for (auto& f : c.fixed) f = cs.new_fixed_column();
  // Hash tags and the sign of the amount are assigned as constants, which needs a fixed column
  // enabled for that.
  cs.allow_constants(c.fixed[0]);
  c.instance = cs.new_instance_column();
  cs.enable_copy_constraints(c.instance);
  c.table = cs.new_table_column();
  const auto& adv = c.advices;
  // Built before the curve chip, which takes this range check as part of its own configuration.
  c.range = vird2_gadgets::setup_lookup_range_check(cs, adv[9], c.table);
  c.ecc = ecc::EccChip::configure(cs, adv, c.fixed, c.range);
  c.poseidon = poseidon::configure_poseidon_chip(cs, {adv[6], adv[7], adv[8]}, adv[5], {c.fixed[2], c.fixed[3], c.fixed[4]},
                                        {c.fixed[5], c.fixed[6], c.fixed[7]});

  c.q_child_order = cs.new_selector();
  vird2_proofs::add_gate(cs, "conditional child order", [&](GateCells& rec) {
    Expression a = rec.query_cell(adv[0], 0), b = rec.query_cell(adv[1], 0), s = rec.query_cell(adv[2], 0);
    Expression left = rec.query_cell(adv[3], 0), right = rec.query_cell(adv[4], 0);
    Expression q = rec.use_selector(c.q_child_order);
    const Expression one = Expression::constant(Fp::one());
    std::vector<Constraint> out;
    // Holds only for s = 0 or 1. Any other s would let left be a blend of the two nodes rather
    // than one of them.
    out.emplace_back(q * s * (s - one));
    // Makes left equal a when s is 0 and b when s is 1; the next constraint gives right the other
    // one. With a = 7, b = 9, s = 1, left must be 9, and right + 9 - 7 - 9 = 0 leaves 7.
    out.emplace_back(q * ((left - a) - s * (b - a)));
    out.emplace_back(q * (right + left - a - b));
    return out;
  });

  c.q_amount = cs.new_selector();
  vird2_proofs::add_gate(cs, "amount range and nonzero secret", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_amount);
    Expression amount = rec.query_cell(adv[0], 0), lower = rec.query_cell(adv[1], 0);
    Expression upper = rec.query_cell(adv[2], 0), secret = rec.query_cell(adv[3], 0);
    Expression inverse = rec.query_cell(adv[4], 0);
    const Expression one = Expression::constant(Fp::one());
    std::vector<Constraint> out;
    // This and the next constraint only tie the two differences to the amount. They hold for any
    // field element, so the bounds themselves come from the range checks in the synthesis.
    out.emplace_back(q * (lower + one - amount));
    out.emplace_back(q * (upper + amount - Expression::constant(Fp::from_u64(kMaxDepositRightAmount))));
    // Zero has no inverse, so no value in the inverse cell can satisfy this for a zero secret.
    out.emplace_back(q * (secret * inverse - one));
    return out;
  });
  return c;
}

PlonkStatus DepositRightCircuit::lay_out(const Config& config, vird2_proofs::Assignment& backend,
                                         std::vector<Column> constants) const {
  return vird2_proofs::single_pass_lay_out(backend, std::move(constants),
                                           [&](Layouter& l) { return deposit_right_synthesis(*this, config, l); });
}

// Proves that a leaf made from the secret, nonce and amount lies under the public root, that the
// public nullifier comes from the same secret and nonce, and that the public commitment holds the
// same amount. Reusing cells between steps is what links these claims. The planner places regions
// as they come, so reordering them alters the layout and with it the keys.
PlonkStatus deposit_right_synthesis(const DepositRightCircuit& circuit, const DepositRightConfig& c, Layouter& l) {
  // The range checks look their 10-bit words up in this table, so it has to be filled.
  BRELM_TRY_VOID(vird2_gadgets::load_range_table(l, c.table));

  const Value<std::uint64_t> amount_v = opt(circuit.amount);
  const Value<Fp> secret_v = opt(circuit.secret);
  BRELM_TRY(w, l.lay_out_region("amount range", [&](RegionHandle& r) {
              return assign_amount_range(c, amount_v, secret_v, r);
            }));
  // Together the two checks give 1 <= amount <= cap. An amount of 1 leaves lower at 0, which fits;
  // an amount of 0 makes it wrap to the field's largest element, far above 60 bits. An amount one
  // over the cap does the same to upper.
  BRELM_TRY_VOID(vird2_gadgets::check_copied_words(c.range, l, w.lower, kRangeWords, true));
  BRELM_TRY_VOID(vird2_gadgets::check_copied_words(c.range, l, w.upper, kRangeWords, true));

  // The nonce is witnessed once and this cell feeds both nullifier and leaf. Two separate cells
  // would let one leaf give many nullifiers.
  BRELM_TRY(x, witness_advice_cell(c, l, opt(circuit.nonce)));

  // Takes the secret cell from the amount row, so the nonzero rule covers the secret hashed here.
  BRELM_TRY(owner, hash_with_tag<2>(c, l, kDepositRightOwnerTag, {&w.secret}));
  BRELM_TRY(nullifier, hash_with_tag<3>(c, l, kDepositRightNullifierTag, {&w.secret, &x}));
  BRELM_TRY_VOID(l.bind_instance(nullifier.cell, c.instance, 1));
  // The leaf commits to owner, nonce and amount together, and becomes the starting node of the
  // path.
  BRELM_TRY(node, hash_with_tag<4>(c, l, kDepositRightLeafTag, {&owner, &x, &w.amount}));

  for (unsigned level = 0; level < kDepositRightTreeDepth; ++level) {
    const Value<Fp> sibling = circuit.siblings ? Value<Fp>::known((*circuit.siblings)[level]) : Value<Fp>();
    // Bit 0 belongs to the leaf level. Position 5, binary 101, puts the node on the right at level
    // 0, left at level 1, right at level 2 and left from there up.
    const Value<bool> bit = opt(circuit.position).map([level](std::uint32_t p) { return ((p >> level) & 1u) != 0; });
    BRELM_TRY(children, l.lay_out_region("path step", [&](RegionHandle& r) {
                return assign_child_order(c, node, sibling, bit, r);
              }));
    // Each level has its own tag, so a node hash from one height cannot pass for one of another.
    // The owner, nullifier and leaf tags must stay outside the run of depth values that starts at
    // the node tag.
    BRELM_TRY(next, hash_with_tag<3>(c, l, kDepositRightNodeTag + level, {&children.first, &children.second}));
    node = std::move(next);
  }
  // The public output of the path is its root; the leaf and its position remain private witnesses.
  BRELM_TRY_VOID(l.bind_instance(node.cell, c.instance, 0));

  // [amount] V + [blind] R, the Tesmara value commitment of a positive amount.
  const ecc::EccChip chip = ecc::EccChip::construct(c.ecc, ecc::EccCircuitVersion::AnchoredBase);
  BRELM_TRY(one, constant_advice_cell(c, l, 1));
  const ecc::GadgetFixedBaseShort vbase{chip, ecc::EccFixedBases::short_signed(0)};
  // The amount cell is the one hashed into the leaf, so the commitment cannot hold a different
  // amount. Its sign is the constant one above, which rules out a negated amount.
  BRELM_TRY(p1, vbase.mul(l, ecc::GadgetScalarFixedShort::from_cells(chip, w.amount, one)));
  const ecc::GadgetFixedBaseFull rbase{chip, ecc::EccFixedBases::full_width(2)};
  BRELM_TRY(p2, rbase.mul(l, ecc::GadgetScalarFixed::from_value(chip, opt(circuit.value_blind))));
  BRELM_TRY(commitment, p1.first.add(l, p2.first));

  // Each public value is bound as soon as it exists: the nullifier to row 1 and the root to row 0 above,
  // the commitment's coordinates to rows 2 and 3 here.
  BRELM_TRY_VOID(l.bind_instance(vird2_proofs::value_assigned_evaluate(commitment.inner.x).cell, c.instance, 2));
  return l.bind_instance(vird2_proofs::value_assigned_evaluate(commitment.inner.y).cell, c.instance, 3);
}

// The secret is decoded after the siblings and the blind, so their failures return before a
// decoded secret exists. Amount and position are copied without a range check here; the amount's
// bounds are enforced by the gates and range checks.
platform::Result<DepositRightCircuit, DepositRightError> decode_deposit_right_witness(const DepositRightWitnessBytes& b) {
  std::array<Fp, kDepositRightTreeDepth> elements{};
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto e = decode_deposit_right_field(b.elements[i]);
    if (!e.ok()) return platform::err(e.error());
    elements[i] = e.value();
  }
  const auto blind = marso_curves::fq_from_repr_checked(b.commitment_blind);
  if (!blind.has_value_vartime()) return platform::err(deposit_right_error::InvalidCommitmentBlind{});
  auto secret = deposit_right_field_from_bytes(b.secret);
  if (!secret.ok()) return platform::err(secret.error());
  auto nonce = decode_deposit_right_field(b.extra_element);
  if (!nonce.ok()) {
    // This early return would skip the wipe at the end, so the decoded secret is cleared here.
    platform::secure_wipe(&secret.value(), sizeof(Fp));
    return platform::err(nonce.error());
  }
  DepositRightCircuit c;
  c.siblings = elements;
  c.secret = secret.value();
  c.nonce = nonce.value();
  c.value_blind = blind.value;
  c.amount = b.value64;
  c.position = b.value32;
  // Clears the local copy now that the circuit has its own, which its destructor wipes.
  platform::secure_wipe(&secret.value(), sizeof(Fp));
  return c;
}

// The order has to match the rows bound in the synthesis: root 0, nullifier 1, commitment x 2 and
// y 3. Prover and verifier both build their column here.
std::array<Fp, 4> deposit_right_instance_column(const DepositRightInstance& i) {
  return {i.root, i.nullifier, i.commitment_x, i.commitment_y};
}

}  // namespace brelm_token_primitives
