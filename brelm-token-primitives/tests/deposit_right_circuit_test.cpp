// The deposit-right circuit's layout: key generation and proving lay out the same regions, fixed
// values and selectors; an unknown witness value fails proving cleanly; the layout fits 2^12 rows.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "brelm_token_primitives/deposit_right_circuit.hpp"
#include "brelm_token_primitives/deposit_right_keys.hpp"
#include "deposit_right_fixture.hpp"
#include "vird2_proofs/circuit/floor_planner/single_pass.hpp"
#include "vird2_proofs/witness.hpp"
#include "vird2_proofs_test_support/name_log_layouter.hpp"

using namespace brelm_token_primitives;
using namespace deposit_right_test;

namespace {

struct Layout {
  std::vector<vird2_proofs::RegionStart> regions;
  std::vector<std::vector<Fp>> fixed;
  std::vector<std::vector<bool>> selectors;
};

Layout lay_out_for_keys(const DepositRightCircuit& circuit) {
  vird2_proofs::ConstraintSystem cs;
  const DepositRightConfig config = DepositRightCircuit::configure(cs);
  vird2_proofs::KeygenRecorder recorder(kDepositRightCircuitK, cs);
  vird2_proofs::SingleChipLayouter layouter(recorder, cs.constants);
  const auto st = deposit_right_synthesis(circuit, config, layouter);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : vird2_proofs::debug(st.error()));
  return {layouter.regions(), vird2_proofs::invert_fixed_fractions(recorder.fixed), recorder.selectors};
}

DepositRightCircuit known_circuit() {
  const DepositRightWitness w = valid_witness();
  auto c = decode_deposit_right_witness(
      DepositRightWitnessBytes{w.siblings, w.secret.expose(), w.nonce, w.value_blind.expose(), w.amount, w.position});
  EXPECT_TRUE(c.ok());
  return *c;
}

// Runs the prover's assignment pass over the circuit: what proof creation does before any commitment.
vird2_proofs::PlonkStatus assign_witness(const DepositRightCircuit& circuit) {
  vird2_proofs::ConstraintSystem cs;
  const DepositRightConfig config = DepositRightCircuit::configure(cs);
  const std::array<Fp, 4> column{};
  const std::array<std::span<const Fp>, 1> instance{std::span<const Fp>(column)};
  vird2_proofs::WitnessCollector collector(kDepositRightCircuitK, cs, instance);
  return circuit.lay_out(config, collector, cs.constants);
}

// The amount row as proving assigns it: the assigning run's log of the region that opens with "amount".
vird2_test::NameLogLayouter::RegionLog amount_row(const DepositRightCircuit& circuit) {
  vird2_proofs::ConstraintSystem cs;
  const DepositRightConfig config = DepositRightCircuit::configure(cs);
  const std::array<Fp, 4> column{};
  const std::array<std::span<const Fp>, 1> instance{std::span<const Fp>(column)};
  vird2_proofs::WitnessCollector collector(kDepositRightCircuitK, cs, instance);
  vird2_proofs::SingleChipLayouter layouter(collector, cs.constants);
  vird2_test::NameLogLayouter named(layouter);
  EXPECT_TRUE(deposit_right_synthesis(circuit, config, named).ok());
  vird2_test::NameLogLayouter::RegionLog row;
  for (const auto& r : named.regions)
    if (!r.cells.empty() && r.cells.front().name == "amount") row = r;
  return row;
}

}  // namespace

TEST(DepositRightCircuit, AmountRowNamesAndValues) {
  using Kind = vird2_test::NameLogLayouter::Kind;
  struct Case {
    std::uint64_t amount;
    Fp secret;
    Fp lower, upper, inverse;
  };
  const Fp cap = Fp::from_u64(kMaxDepositRightAmount);
  const Fp s = Fp::from_u64(0x5EC2E7);
  const std::vector<Case> cases = {
      {150'000'000, s, Fp::from_u64(149'999'999), cap - Fp::from_u64(150'000'000), s.invert().unwrap_or_zero()},
      {1, s, Fp::zero(), cap - Fp::one(), s.invert().unwrap_or_zero()},
      {kMaxDepositRightAmount, s, cap - Fp::one(), Fp::zero(), s.invert().unwrap_or_zero()},
      // A zero secret is assigned (its inverse taken as zero); the gate refuses it later.
      {150'000'000, Fp::zero(), Fp::from_u64(149'999'999), cap - Fp::from_u64(150'000'000), Fp::zero()},
  };
  for (const Case& c : cases) {
    DepositRightCircuit circuit = known_circuit();
    circuit.amount = c.amount;
    circuit.secret = c.secret;
    const auto row = amount_row(circuit);
    ASSERT_EQ(row.cells.size(), 5u) << c.amount;
    ASSERT_EQ(row.selector_names, std::vector<std::string>{""});
    const std::vector<std::string> names = {"amount", "lower", "upper", "secret", "secret inverse"};
    const std::vector<Fp> values = {Fp::from_u64(c.amount), c.lower, c.upper, c.secret, c.inverse};
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(row.cells[i].name, names[i]);
      EXPECT_EQ(row.cells[i].kind, Kind::New);
      ASSERT_TRUE(row.cells[i].value.is_known()) << names[i];
      EXPECT_EQ(row.cells[i].value.get().kind, vird2_proofs::Assigned::Kind::Trivial) << names[i];
      EXPECT_EQ(vird2_proofs::assigned_evaluate(row.cells[i].value.get()), values[i]) << names[i] << " " << c.amount;
    }
  }
}

TEST(DepositRightCircuit, KeygenAndProvingLayOutTheSameCircuit) {
  const Layout unknown = lay_out_for_keys(DepositRightCircuit{});
  const Layout known = lay_out_for_keys(known_circuit());
  EXPECT_EQ(unknown.regions, known.regions);
  EXPECT_EQ(unknown.fixed, known.fixed);
  EXPECT_EQ(unknown.selectors, known.selectors);
  // Table, amount row, two range checks, the witness cell, 35 hashes with their tag cells, 32 path
  // steps, the sign cell and the commitment's regions.
  EXPECT_GT(unknown.regions.size(), 1u + 2 + 1 + 35 + 32 + 1);
}

TEST(DepositRightCircuit, PublicValuesAreBoundAsTheyAreMade) {
  // The nullifier right after its hash, the root after the path, then the commitment's x and y; key
  // generation and proving bind in the same order.
  for (const DepositRightCircuit& circuit : {DepositRightCircuit{}, known_circuit()}) {
    vird2_proofs::ConstraintSystem cs;
    const DepositRightConfig config = DepositRightCircuit::configure(cs);
    vird2_proofs::KeygenRecorder recorder(kDepositRightCircuitK, cs);
    vird2_proofs::SingleChipLayouter layouter(recorder, cs.constants);
    vird2_test::NameLogLayouter named(layouter);
    ASSERT_TRUE(deposit_right_synthesis(circuit, config, named).ok());
    EXPECT_EQ(named.instance_rows, (std::vector<std::size_t>{1, 0, 2, 3}));
  }
}

TEST(DepositRightCircuit, EdgeWitnessesAssignAndUnknownValuesFailCleanly) {
  DepositRightCircuit c = known_circuit();
  EXPECT_TRUE(assign_witness(c).ok());
  // A zero secret is no error of the layout: its inverse cell is 0 and the gate fails instead.
  c.secret = Fp::zero();
  EXPECT_TRUE(assign_witness(c).ok());
  for (int which = 0; which < 3; ++which) {
    DepositRightCircuit partial = known_circuit();
    if (which == 0) partial.position.reset();
    if (which == 1) partial.amount.reset();
    if (which == 2) partial.siblings.reset();
    const auto st = assign_witness(partial);
    ASSERT_FALSE(st.ok()) << which;
    EXPECT_EQ(st.error().kind, vird2_proofs::PlonkError::Kind::Synthesis) << which;
  }
}

TEST(DepositRightKeys, ConcurrentFirstCallersShareOneKey) {
  std::vector<const void*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &deposit_right_verifying_key(); });
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_TRUE(deposit_right_verifying_key().ok());
}
