/*
 * Runs the Output and Spend circuits on natively built witnesses and compares the public inputs
 * they expose with natively computed ones. A test edits the fixture's witness first and then moves
 * the circuit into synthesize or the prover, which consumes it. The same circuit without a witness
 * goes through a ShapeConstraintSystem and must give equal constraints, since keys made from a
 * blank circuit have to fit later proofs. The Groth16 tests then take both circuits through key
 * generation, proving and verification.
 */
#include <gtest/gtest.h>

#include "circuit_support.hpp"
#include "circuit_witness.hpp"
#include "groth16/generator.hpp"
#include "groth16/prover.hpp"
#include "groth16/verifier.hpp"
#include "velmont_crypto/circuit/output.hpp"
#include "velmont_crypto/circuit/spend.hpp"
#include "velmont_crypto/keys.hpp"
#include "velmont_crypto/pedersen.hpp"
#include "velmont_crypto/primitives.hpp"
#include "velmont_crypto/value.hpp"

using namespace velmont_crypto;
using namespace circuit_test;
using namespace circuit_witness;
using karvel::R1csError;
using karvel::ShapeConstraintSystem;

namespace {


// Input 0 is the constant one, so N public inputs make N + 1 and want[0] is compared with input 1.
// The count is asserted first because the loop could otherwise index past the end.
template <std::size_t N>
void expect_inputs(const TestConstraintSystem& cs, const std::array<Scalar, N>& want) {
  ASSERT_EQ(cs.num_inputs(), N + 1);
  for (std::size_t i = 0; i < N; ++i) EXPECT_EQ(cs.inputs()[i + 1], want[i]) << "input " << i + 1;
}

TEST(VelmontOutputCircuit, NativeWitnessSatisfiesWithNativeInputs) {
  // 0 and ~0 are the ends of the 64-bit range. For ~0 the first argument wraps to 10, which
  // unsigned arithmetic allows.
  for (std::uint64_t value : {0ull, 1ull, 123456789ull, ~0ull}) {
    OutputFixture f = make_output(value + 11, value);
    TestConstraintSystem cs;
    ASSERT_TRUE(std::move(f.circuit).synthesize(cs).ok());
    EXPECT_TRUE(cs.is_satisfied()) << value;
    expect_inputs(cs, f.inputs());
    // A changed auxiliary value breaks some constraint.
    for (std::size_t idx : {std::size_t{0}, std::size_t{700}, cs.num_aux() / 2, cs.num_aux() - 1})
      EXPECT_TRUE(breaks_when_changed(cs, karvel::Variable::aux(idx))) << idx;
    // Key generation lays out the same system.
    ShapeConstraintSystem shape;
    // No witness is set: laying out the shape asks for no values, so the absent items are no error
    // as they are in a TestConstraintSystem.
    OutputCircuit empty;
    ASSERT_TRUE(std::move(empty).synthesize(shape).ok());
    EXPECT_EQ(shape.num_aux(), cs.num_aux());
    EXPECT_EQ(shape.num_inputs(), cs.num_inputs());
    EXPECT_TRUE(karvel::same_constraints(shape.constraints(), cs.constraints()));
    EXPECT_EQ(cs.num_constraints(), 7827u);
  }
  // A different trapdoor commits to another point.
  OutputFixture f = make_output(5, 77);
  OutputFixture g = make_output(5, 77);
  // Equal arguments give equal fixtures, so the trapdoor is the one difference: input 5 must move
  // while input 1 stays.
  g.circuit.commitment_randomness = *g.circuit.commitment_randomness + TernakScalar::one();
  TestConstraintSystem a, b;
  ASSERT_TRUE(std::move(f.circuit).synthesize(a).ok());
  ASSERT_TRUE(std::move(g.circuit).synthesize(b).ok());
  EXPECT_FALSE(a.inputs()[5] == b.inputs()[5]);
  EXPECT_EQ(a.inputs()[1], b.inputs()[1]);
}

TEST(VelmontOutputCircuit, MissingWitnessItemsAreAssignmentMissing) {
  for (int drop = 0; drop < 4; ++drop) {
    OutputFixture f = make_output(3, 9);
    if (drop == 0) f.circuit.value_commitment_opening.reset();
    if (drop == 1) f.circuit.payment_address.reset();
    if (drop == 2) f.circuit.esk.reset();
    if (drop == 3) f.circuit.commitment_randomness.reset();
    TestConstraintSystem cs;
    auto r = std::move(f.circuit).synthesize(cs);
    ASSERT_FALSE(r.ok()) << drop;
    EXPECT_EQ(r.error().kind, R1csError::Kind::AssignmentMissing);
  }
}

TEST(VelmontSpendCircuit, NativeWitnessSatisfiesWithNativeInputs) {
  SpendFixture f = make_spend(21, 1000, 0x9a5f1e37ull);
  TestConstraintSystem cs;
  ASSERT_TRUE(std::move(f.circuit).synthesize(cs).ok());
  EXPECT_EQ(cs.first_unsatisfied(), std::nullopt);
  expect_inputs(cs, f.inputs());
  EXPECT_EQ(cs.num_constraints(), 98777u);
  ShapeConstraintSystem shape;
  SpendCircuit empty;
  ASSERT_TRUE(std::move(empty).synthesize(shape).ok());
  EXPECT_EQ(shape.num_aux(), cs.num_aux());
  EXPECT_EQ(shape.num_inputs(), cs.num_inputs());
  EXPECT_TRUE(karvel::same_constraints(shape.constraints(), cs.constraints()));
}

TEST(VelmontSpendCircuit, AnchorIsBindingOnlyForNonZeroValues) {
  // A wrong anchor breaks exactly the anchor constraint of a note with value.
  SpendFixture f = make_spend(22, 5, 3);
  f.circuit.anchor = f.anchor + Scalar::one();
  TestConstraintSystem cs;
  ASSERT_TRUE(std::move(f.circuit).synthesize(cs).ok());
  auto bad = cs.first_unsatisfied();
  ASSERT_TRUE(bad.has_value());
  const auto& k = cs.constraints()[*bad];
  // The anchor constraint is recognised by its form, A * B = 0 with an empty C side, where B sums
  // the 64 bits of the value. With value 5 B is non-zero, so the difference of root and anchor has
  // to vanish; with value 0 the product is zero whatever the anchor.
  EXPECT_TRUE(k.c.empty());
  EXPECT_EQ(k.b.terms().size(), 64u);
  // A zero-value note proves with any anchor and any path.
  SpendFixture z = make_spend(23, 0, 12345);
  z.circuit.anchor = S(424242);
  z.anchor = S(424242);
  TestConstraintSystem zc;
  ASSERT_TRUE(std::move(z.circuit).synthesize(zc).ok());
  EXPECT_TRUE(zc.is_satisfied());
  expect_inputs(zc, z.inputs());
}

TEST(VelmontSpendCircuit, PositionBitsEnterTheNullifier) {
  // Position 0b01 is a right child at level 0 and a left child at level 1. After the swap it reads
  // 0b10, so position 1 becomes 2.
  SpendFixture f = make_spend(24, 0, 0b01);
  SpendFixture g = make_spend(24, 0, 0b01);
  // Swap the position bits of levels 0 and 1: another position, another nullifier (value zero, so the
  // path need not reach the anchor).
  std::swap(g.circuit.auth_path[0]->is_right, g.circuit.auth_path[1]->is_right);
  TestConstraintSystem a, b;
  ASSERT_TRUE(std::move(f.circuit).synthesize(a).ok());
  ASSERT_TRUE(std::move(g.circuit).synthesize(b).ok());
  EXPECT_TRUE(b.is_satisfied());
  // The nullifier is spread over inputs 6 and 7. One half may stay equal by itself, so the pair
  // has to differ, not both parts.
  EXPECT_FALSE(a.inputs()[6] == b.inputs()[6] && a.inputs()[7] == b.inputs()[7]);
  expect_inputs(a, f.inputs());
}

TEST(VelmontSpendCircuit, PublicInputPackingAndMissingItems) {
  std::array<std::uint8_t, 32> ff;
  ff.fill(0xff);
  auto in = spend_public_inputs(ExtendedPoint::identity(), ExtendedPoint::identity(), S(9), ff);
  // The 256 nullifier bits do not fit one scalar: the low 254 go into in[5] and the top two into
  // in[6], which gives 2^254 - 1 and 3 when all are set. The array leaves out the constant one, so
  // in[5] is input 6 of the constraint system.
  EXPECT_EQ(in[5], bls12_381::scalar_pow_vartime(S(2), {254, 0, 0, 0}) - Scalar::one());
  EXPECT_EQ(in[6], S(3));
  EXPECT_EQ(in[0], Scalar::zero());
  EXPECT_EQ(in[1], Scalar::one());
  EXPECT_EQ(in[4], S(9));
  for (int drop = 0; drop < 6; ++drop) {
    SpendFixture f = make_spend(25, 1, 1);
    if (drop == 0) f.circuit.proof_generation_key.reset();
    if (drop == 1) f.circuit.ar.reset();
    if (drop == 2) f.circuit.payment_address.reset();
    if (drop == 3) f.circuit.auth_path[17].reset();
    if (drop == 4) f.circuit.anchor.reset();
    if (drop == 5) f.circuit.value_commitment_opening.reset();
    TestConstraintSystem cs;
    auto r = std::move(f.circuit).synthesize(cs);
    ASSERT_FALSE(r.ok()) << drop;
    EXPECT_EQ(r.error().kind, R1csError::Kind::AssignmentMissing) << drop;
  }
}

TEST(VelmontSpendCircuit, StoredOptionalNodes) {
  std::array<std::uint8_t, 32> good{};
  good[0] = 7;
  // A zero flag alone is an absent node; flag 1 is followed by 32 bytes. The reader moves the span
  // forward, so the two calls consume 1 and 33 of the 34 bytes and leave it empty.
  std::vector<std::uint8_t> stream = {0};
  stream.push_back(1);
  stream.insert(stream.end(), good.begin(), good.end());
  std::span<const std::uint8_t> in(stream);
  auto a = read_optional_node(in);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a.value().has_value());
  auto b = read_optional_node(in);
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE(b.value().has_value());
  EXPECT_EQ(b.value()->repr, good);
  EXPECT_TRUE(in.empty());
  using Kind = karvel::IoErrorInfo::Kind;
  std::array<std::uint8_t, 32> q = bls12_381::scalar_to_bytes(Scalar::zero());
  // q itself, little-endian: the smallest non-canonical value.
  const std::uint64_t ql[4] = {0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL, 0x73eda753299d7d48ULL};
  // Byte i comes from limb i / 8, lowest byte first: byte 0 is 0x01, byte 9 is 0x5b and byte 31 is
  // 0x73.
  for (int i = 0; i < 32; ++i) q[i] = static_cast<std::uint8_t>(ql[i / 8] >> (8 * (i % 8)));
  struct Bad {
    std::vector<std::uint8_t> bytes;
    Kind kind;
    std::string text;
  };
  std::vector<std::uint8_t> noncanon = {1};
  noncanon.insert(noncanon.end(), q.begin(), q.end());
  // Empty input is an error, not an absent node. {1, 2, 3} announces a node but brings two bytes
  // of it, while {0xff, 0} shows that the flag is judged before the length.
  std::vector<Bad> bad = {{{}, Kind::UnexpectedEof, "failed to fill whole buffer"},
                          {{1, 2, 3}, Kind::UnexpectedEof, "failed to fill whole buffer"},
                          {{2}, Kind::InvalidInput, "non-canonical presence flag"},
                          {{0xff, 0}, Kind::InvalidInput, "non-canonical presence flag"},
                          {noncanon, Kind::InvalidData, "Non-canonical encoding of Ternak base field value."}};
  for (const auto& c : bad) {
    std::span<const std::uint8_t> s(c.bytes);
    auto r = read_optional_node(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.text);
  }
}

// Groth16 keys for a circuit, proof with a native witness, verification with native inputs.
template <class Circuit, class Fixture>
void groth16_round_trip(Fixture& f, const groth16::Groth16Parameters& params) {
  auto pvk = groth16::prepare_groth16_key(params.vk);
  // Taken before the prover consumes f.circuit; another proof needs a new fixture.
  auto inputs = f.inputs();
  auto proof = groth16::prove_groth16(std::move(f.circuit), params);
  ASSERT_TRUE(proof.ok());
  EXPECT_TRUE(groth16::verify_groth16_proof(pvk, proof.value(), inputs).ok());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto wrong = inputs;
    wrong[i] = wrong[i] + Scalar::one();
    EXPECT_FALSE(groth16::verify_groth16_proof(pvk, proof.value(), wrong).ok()) << i;
  }
}

TEST(VelmontOutputCircuit, Groth16RoundTrip) {
  OutputCircuit blank;
  auto params = groth16::generate_random_parameters(std::move(blank));
  ASSERT_TRUE(params.ok());
  // One element for each of the 5 public inputs and one for the constant.
  EXPECT_EQ(params.value().vk.ic.size(), 6u);
  OutputFixture f = make_output(31, 5000);
  groth16_round_trip<OutputCircuit>(f, params.value());
}

}  // namespace

namespace {

// Parameter generation for the Spend circuit takes about two seconds in Release, proving about one.
TEST(VelmontSpendCircuit, Groth16RoundTrip) {
  SpendCircuit blank;
  auto params = groth16::generate_random_parameters(std::move(blank));
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(params.value().vk.ic.size(), 8u);
  SpendFixture f = make_spend(41, 250, 0xdeadbeefull);
  groth16_round_trip<SpendCircuit>(f, params.value());
  // A zero-value note proves against an arbitrary anchor; with value the anchor must be the root.
  SpendFixture z = make_spend(42, 0, 5);
  z.circuit.anchor = z.anchor = S(99);
  groth16_round_trip<SpendCircuit>(z, params.value());
  SpendFixture w = make_spend(43, 7, 5);
  // The assignment runs right to left, so circuit and fixture claim the same wrong root. The
  // refusal then comes from the anchor constraint and not from inputs that disagree with the
  // proof.
  w.circuit.anchor = w.anchor = w.anchor + Scalar::one();
  // The prover returns a proof even though a constraint is unsatisfied; the verifier is what
  // refuses it.
  auto proof = groth16::prove_groth16(std::move(w.circuit), params.value());
  ASSERT_TRUE(proof.ok());
  EXPECT_FALSE(groth16::verify_groth16_proof(groth16::prepare_groth16_key(params.value().vk), proof.value(),
                                             w.inputs()).ok());
}

}  // namespace
