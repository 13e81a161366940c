/*
 * Runs the prover on a small circuit and checks both the bytes it writes and the inputs it
 * refuses. ProofCircuit declares the columns and fills them, keys() builds the parameters and the
 * proving key once for all tests, and prove() joins them with a generator seeded by the caller.
 * Keys are made from a circuit without witness values, so the layout must set the same fixed
 * cells, selectors and copies whether values are known or not. The first test replays the
 * generator to predict the opening bytes of the proof.
 */
#include <random>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/prover.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {

using St = platform::Status<PlonkError>;

// a * b = c on rows 0 and 1, c(0) copied to a(1), the instance copied to a(0), c(1) looked up in a
// table of 0..7. `lookup_value` is the witness of c(1).
struct ProofCircuit {
  struct Config {
    Column a, b, c, instance;
    Selector s_mul, q_lookup;
    TableColumn table;
  };
  static Config configure(ConstraintSystem& cs) {
    Config k{};
    // The order of creation gives a, b and c the advice positions 0, 1 and 2, which the first test
    // relies on when it rebuilds the commitments.
    k.a = cs.new_advice_column();
    k.b = cs.new_advice_column();
    k.c = cs.new_advice_column();
    k.instance = cs.new_instance_column();
    // Column b is left out because no copy touches it; the copies in lay_out join cells of the
    // other three.
    for (const Column& col : {k.a, k.c, k.instance}) cs.enable_copy_constraints(col);
    k.s_mul = cs.new_selector();
    k.q_lookup = cs.new_complex_selector();
    k.table = cs.new_table_column();
    add_gate(cs, "mul", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_mul);
      Expression a = r.query_cell(k.a, 0);
      Expression b = r.query_cell(k.b, 0);
      Expression c = r.query_cell(k.c, 0);
      return SelectedConstraints{std::move(s), {a * b - c}};
    });
    declare_lookup(cs, [&](GateCells& r) {
      std::vector<std::pair<Expression, TableColumn>> v;
      Expression q = r.use_selector(k.q_lookup);
      // Where the selector is off, the input becomes 0, so the table must contain 0 for those rows
      // to pass. On row 1 the input is c(1) itself.
      v.emplace_back(std::move(q) * r.query_cell(k.c, 0), k.table);
      return v;
    });
    return k;
  }
  St lay_out(const Config& k, Assignment& as, std::vector<Column>) const {
    // Returns a closure, so the witness is looked at when the assignment asks for it. An unknown
    // witness yields no value instead of a made-up one.
    auto val = [this](std::uint64_t v) {
      return [this, v]() -> std::optional<Assigned> {
        if (!known) return std::nullopt;
        return Assigned::trivial(fp(v));
      };
    };
    for (std::size_t r = 0; r < 8; ++r)
      BRELM_TRY_VOID(as.record_fixed(k.table.inner, r, [r] { return std::optional<Assigned>(Assigned::trivial(fp(r))); }));
    BRELM_TRY_VOID(as.record_selector(k.s_mul, 0));
    BRELM_TRY_VOID(as.record_selector(k.s_mul, 1));
    BRELM_TRY_VOID(as.record_selector(k.q_lookup, 1));
    // A failed read ends the layout, whereas a missing value is passed on as an empty optional,
    // which a(0) then reports as unknown.
    auto inst = as.read_instance(k.instance, 0);
    if (!inst.ok()) return platform::err(std::move(inst).error());
    const std::optional<Fp> iv = inst.value();
    BRELM_TRY_VOID(as.record_advice(k.a, 0, [iv]() -> std::optional<Assigned> {
      if (!iv) return std::nullopt;
      return Assigned::trivial(*iv);
    }));
    BRELM_TRY_VOID(as.record_copy(k.instance, 0, k.a, 0));
    BRELM_TRY_VOID(as.record_advice(k.b, 0, val(3)));
    BRELM_TRY_VOID(as.record_advice(k.c, 0, val(6)));
    BRELM_TRY_VOID(as.record_advice(k.a, 1, val(6)));
    BRELM_TRY_VOID(as.record_copy(k.c, 0, k.a, 1));
    // With c(1) = 6 the second row is 6 * 1 = 6, where a(1) = 6 is the copy of c(0).
    BRELM_TRY_VOID(as.record_advice(k.b, 1, val(lookup_value == 6 ? 1 : 2)));
    BRELM_TRY_VOID(as.record_advice(k.c, 1, val(lookup_value)));
    return {};
  }
  // The order of these two members matters, since the tests initialise them by position: {false}
  // means unknown witness and {true, 9} sets the looked-up value.
  bool known = true;
  std::uint64_t lookup_value = 6;
};

struct ProverKeys {
  CommitmentParams params = new_commitment_params(5);
  ProvingKey pk;
};
const ProverKeys& keys() {
  // Built on the first call and then shared for the whole run, so the tests pay for key generation
  // once and must treat the keys as read-only.
  static const ProverKeys k = [] {
    CommitmentParams params = new_commitment_params(5);
    const ProofCircuit unknown{false};
    auto vk = generate_verifying_key(params, unknown);
    auto pk = generate_proving_key(params, std::move(vk).value(), unknown);
    return ProverKeys{std::move(params), std::move(pk).value()};
  }();
  return k;
}

St prove(const std::vector<ProofCircuit>& circuits, const std::vector<InstanceEntry>& instances, std::uint64_t seed,
         TranscriptWriter& w) {
  // A new generator for each call makes the proof depend on the seed and the inputs, not on
  // earlier proofs.
  std::mt19937_64 rng(seed);
  return prove_circuits<ProofCircuit>(keys().params, keys().pk, circuits, instances, rng, w);
}

}  // namespace

TEST(Prover, ProofsStartWithTheBlindedAdviceCommitmentsAndAreReproducible) {
  const std::vector<Fp> two = {fp(2)};
  const std::vector<InstanceEntry> inst = {{two}};
  TranscriptWriter w;
  const St st = prove({ProofCircuit{}}, inst, 42, w);
  ASSERT_TRUE(st.ok()) << debug(st.error());

  // The first draws blind the advice columns' last rows, then give one blind per column.
  const ProvingKey& pk = keys().pk;
  // Of the 32 rows, the blinding rows and one more are reserved at the end; witness values must
  // stay below usable.
  const std::size_t n = 32, usable = n - (blinding_count(pk.vk.cs) + 1);
  std::mt19937_64 rng(42);
  std::vector<std::vector<Fp>> advice(3, std::vector<Fp>(n, fp(0)));
  // The expected witness: 2 * 3 = 6 on row 0 and 6 * 1 = 6 on row 1, with zeros in the remaining
  // usable rows.
  advice[0][0] = fp(2), advice[1][0] = fp(3), advice[2][0] = fp(6);
  advice[0][1] = fp(6), advice[1][1] = fp(1), advice[2][1] = fp(6);
  for (auto& col : advice)
    for (std::size_t r = usable; r < n; ++r) col[r] = marso_curves::random_field_element<Fp>(rng);
  ASSERT_GE(w.proof().size(), 96u);
  for (std::size_t j = 0; j < 3; ++j) {
    const Fp blind = marso_curves::random_field_element<Fp>(rng);
    const auto enc = marso_curves::sorna_point_to_affine(params_commit_lagrange(keys().params, advice[j], blind)).to_bytes();
    EXPECT_TRUE(std::equal(enc.begin(), enc.end(), w.proof().begin() + static_cast<std::ptrdiff_t>(32 * j))) << j;
  }

  // Same seed and inputs: the same bytes, on any pool. Another public input changes the proof.
  for (int threads : {1, 3}) {
    ThreadPool pool(threads);
    pool.install([&] {
      TranscriptWriter again;
      ASSERT_TRUE(prove({ProofCircuit{}}, inst, 42, again).ok());
      EXPECT_EQ(again.proof(), w.proof());
    });
  }
  const std::vector<Fp> three = {fp(3)};
  TranscriptWriter other;
  ASSERT_TRUE(prove({ProofCircuit{}}, {{three}}, 42, other).ok());
  EXPECT_EQ(other.proof().size(), w.proof().size());
  // The first advice commitment already differs, because a(0) holds the public input. Comparing
  // the last 64 bytes shows that the change carries through to the end of the proof.
  EXPECT_NE(std::vector<std::uint8_t>(other.proof().end() - 64, other.proof().end()),
            std::vector<std::uint8_t>(w.proof().end() - 64, w.proof().end()));
}

TEST(Prover, RefusesBadInstancesAndWitnesses) {
  const std::vector<Fp> two = {fp(2)};
  struct Case {
    const char* name;
    std::vector<ProofCircuit> circuits;
    std::vector<InstanceEntry> instances;
    PlonkError::Kind kind;
    // True when the refusal must come before anything enters the transcript, which is checked by
    // comparing its digest with that of a new one.
    bool untouched;
  };
  // One value more than the usable rows, the smallest length that has to be refused.
  const std::vector<Fp> too_long(32 - (blinding_count(keys().pk.vk.cs) + 1) + 1, fp(2));
  const std::vector<Case> cases = {
      {"two entries for one circuit", {ProofCircuit{}}, {{two}, {two}}, PlonkError::Kind::InvalidInstances, true},
      {"two instance columns", {ProofCircuit{}}, {{two, two}}, PlonkError::Kind::InvalidInstances, true},
      {"instance beyond the usable rows", {ProofCircuit{}}, {{too_long}}, PlonkError::Kind::InstanceTooLarge, false},
      {"unknown witness", {ProofCircuit{false}}, {{two}}, PlonkError::Kind::Synthesis, false},
      {"lookup input outside the table", {ProofCircuit{true, 9}}, {{two}},
       PlonkError::Kind::ConstraintSystemFailure, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptWriter w;
    const TranscriptWriter fresh;
    const St st = prove(c.circuits, c.instances, 1, w);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, c.kind);
    if (c.untouched) {
      EXPECT_EQ(w.state_digest(), fresh.state_digest());
    }
  }
  // Exactly the usable rows of public input are accepted.
  const std::vector<Fp> full(32 - (blinding_count(keys().pk.vk.cs) + 1), fp(0));
  // Row 0 must be 2 because a(0) is copied from it and 2 * 3 = 6; the other public values are zero
  // and joined to no cell.
  std::vector<Fp> inst = full;
  inst[0] = fp(2);
  TranscriptWriter w;
  EXPECT_TRUE(prove({ProofCircuit{}}, {{inst}}, 1, w).ok());
}
