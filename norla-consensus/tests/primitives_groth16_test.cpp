/*
 * Checks the path a JoinSplit takes to a Groth16 verdict: its fields become a primary input, the
 * input is packed into scalars, and the proof is decoded into an item that the pool verifies. A
 * toy circuit with the same number of public inputs stands behind it, so real proofs can be made
 * here from one set of random parameters shared by the tests. The verifying key is process-wide
 * state, so a test installs the key matching those parameters before it verifies. Malformed proofs
 * and unsuitable key bytes are refused before any verification.
 */
#include <gtest/gtest.h>

#include "groth16/generator.hpp"
#include "groth16/prover.hpp"
#include "karvel/r1cs.hpp"
#include "norla_consensus/primitives/groth16.hpp"

namespace norla_consensus::primitives::groth16 {
namespace {

namespace tx = norla_chain::transaction;
using ::groth16::Scalar;

// Nine public inputs, each tied to itself: any input vector has a proof.
struct NineInputs : karvel::R1csCircuit {
  // Empty for parameter generation, which needs only the circuit's shape. For proving it must hold
  // at least kPublicInputs scalars, because synthesize indexes it without a bounds check.
  std::optional<std::vector<Scalar>> values;
  karvel::R1csStatus synthesize(karvel::R1csConstraintSystem& cs) && override {
    for (std::size_t i = 0; i < kPublicInputs; ++i) {
      // The lookup sits in a closure handed to alloc_input, so an absent assignment comes back as
      // AssignmentMissing and the empty optional is not dereferenced.
      auto value = [&]() -> karvel::R1csResult<Scalar> {
        if (!values) return platform::err(karvel::R1csError::of(karvel::R1csError::Kind::AssignmentMissing));
        return (*values)[i];
      };
      auto v = cs.alloc_input([] { return std::string("x"); }, value);
      if (!v) return platform::err(v.error());
      const karvel::Variable x = v.value();
      // The constraint is x * 1 = x, which holds for whatever value x takes.
      karvel::enforce_lcs(cs, karvel::LinearCombination().add(x), karvel::LinearCombination().add(karvel::R1csConstraintSystem::one()),
                          karvel::LinearCombination().add(x));
    }
    return platform::Unit{};
  }
};

// Generated once, on first use, and kept for the whole process. The parameters are random, so
// proofs and the installed key must both come from this one object to match.
const ::groth16::Groth16Parameters& params() {
  static auto* p = [] {
    NineInputs c;
    auto r = ::groth16::generate_random_parameters(std::move(c));
    EXPECT_TRUE(r.ok());
    return new ::groth16::Groth16Parameters(r.value());
  }();
  return *p;
}

// Each filled field has its own byte value, so a byte found in the primary input tells which field
// it came from.
tx::JoinSplit sample_joinsplit() {
  tx::JoinSplit js;
  js.vpub_old = 1;
  js.anchor.fill(0x11);
  js.nullifiers = {tx::Bytes32{}, tx::Bytes32{}};
  js.nullifiers[0].fill(0x22);
  js.nullifiers[1].fill(0x33);
  js.commitments[0].fill(0x44);
  js.commitments[1].fill(0x55);
  js.random_seed.fill(0x66);
  js.macs[0].fill(0x77);
  js.macs[1].fill(0x88);
  js.proof.resize(tx::kGrothProofSize);
  return js;
}

// Proves the JoinSplit's own primary input, so the proof verifies only for these fields.
void prove_into(tx::JoinSplit& js, const std::array<std::uint8_t, 32>& pubkey) {
  NineInputs c;
  c.values = multipack_bytes(joinsplit_primary_input(js, pubkey));
  auto proof = ::groth16::prove_groth16(std::move(c), params());
  ASSERT_TRUE(proof.ok());
  const auto bytes = ::groth16::proof_to_bytes(proof.value());
  js.proof.assign(bytes.begin(), bytes.end());
}

TEST(PrimitivesGroth16, PrimaryInputLayoutAndPacking) {
  const auto js = sample_joinsplit();
  const std::array<std::uint8_t, 32> pubkey{};
  const auto input = joinsplit_primary_input(js, pubkey);
  // The input ends with vpub_old = 1 as eight little-endian bytes, followed by eight zero bytes.
  const std::array<std::uint8_t, 16> tail = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), input.end() - 16));
  EXPECT_EQ(input[0], 0x11);
  EXPECT_EQ(input[64], 0x22);
  const auto packed = multipack_bytes(input);
  EXPECT_EQ(packed.size(), kPublicInputs);
  // A single set bit: the first bit of the second byte weighs 2^8.
  std::vector<std::uint8_t> one(34, 0);
  // Bits are taken from the top of each byte, so 0x80 in byte 1 is bit 8 and the scalar is 2^8 =
  // 256.
  one[1] = 0x80;
  EXPECT_TRUE(bls12_381::bls_scalar_ct_eq(multipack_bytes(one)[0], bls12_381::scalar_from_u64(256)).to_bool_vartime());
  // Bit 254 starts the second scalar with weight 1 (byte 31, bit 6 from the top).
  std::vector<std::uint8_t> second(34, 0);
  second[31] = 0x02;
  const auto two = multipack_bytes(second);
  // 34 bytes are 272 bits; at 254 bits a scalar, 18 spill into a second one.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(bls12_381::bls_scalar_ct_eq(two[1], bls12_381::scalar_from_u64(1)).to_bool_vartime());
}

TEST(PrimitivesGroth16, ItemRefusalsTable) {
  const std::array<std::uint8_t, 32> pubkey{};
  auto phgr = sample_joinsplit();
  // Only the length marks this as PHGR13; the bytes are all zero.
  phgr.proof.assign(tx::kPhgrProofSize, 0);
  auto r = joinsplit_groth16_item(phgr, pubkey);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransactionError::Kind::MalformedGroth16);
  EXPECT_EQ(r.error().text, "expected Groth16 proof in JoinSplit but found PHGR13 (wrong transaction version?)");
  auto garbage = sample_joinsplit();
  // The length is right here, so the refusal comes from decoding the bytes.
  std::fill(garbage.proof.begin(), garbage.proof.end(), 0xff);
  auto g = joinsplit_groth16_item(garbage, pubkey);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().kind, TransactionError::Kind::MalformedGroth16);
  EXPECT_FALSE(g.error().text.empty());
}

TEST(PrimitivesGroth16, ValidProofPassesAndAFlippedAnchorFails) {
  install_mulvec_verifying_key(params().vk);
  std::array<std::uint8_t, 32> pubkey{};
  pubkey.fill(0x99);
  auto js = sample_joinsplit();
  prove_into(js, pubkey);
  auto item = joinsplit_groth16_item(js, pubkey);
  ASSERT_TRUE(item.ok());
  EXPECT_TRUE(verify_groth16_on_pool(item.value()).get().ok());

  // The proof bytes stay as they were, so the item still builds. Only verification notices that
  // the primary input is no longer the proven one.
  js.anchor[0] ^= 1;
  auto flipped = joinsplit_groth16_item(js, pubkey);
  ASSERT_TRUE(flipped.ok());
  const auto answer = verify_groth16_on_pool(flipped.value());
  const auto& a = answer.get();
  ASSERT_FALSE(a.ok());
  const auto* e = batch_control::downcast<TransactionError>(a.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, TransactionError::Kind::Groth16);
  EXPECT_EQ(e->text, "proof verification failed");
}

TEST(PrimitivesGroth16, KeyBytesAreChecked) {
  const std::vector<std::uint8_t> short_bytes(10, 0);
  const auto unread = install_mulvec_verifying_key_bytes(short_bytes);
  ASSERT_FALSE(unread.ok());
  ASSERT_TRUE(unread.error().is<key_bytes_error::Read>());
  ::groth16::ByteReader r(short_bytes);
  // The reader's own message must come through unchanged.
  EXPECT_EQ(unread.error().message(), ::groth16::read_groth16_verifying_key(r).error().message);

  // A well-formed key of another circuit: one input point too many.
  auto other = params().vk;
  other.ic.push_back(other.ic.back());
  const auto wrong = install_mulvec_verifying_key_bytes(::groth16::write_groth16_verifying_key(other));
  ASSERT_FALSE(wrong.ok());
  ASSERT_TRUE(wrong.error().is<key_bytes_error::InputCount>());
  EXPECT_EQ(wrong.error().message(), "unexpected input count");
  // The count is that of the key's input points. A fitting key has kPublicInputs + 1, one for the
  // constant, so nine inputs give 10 points and the extra one makes 11.
  EXPECT_EQ(wrong.error().debug(), "InputCount { inputs: " + std::to_string(kPublicInputs + 2) + " }");

  const auto bytes = ::groth16::write_groth16_verifying_key(params().vk);
  EXPECT_TRUE(install_mulvec_verifying_key_bytes(bytes).ok());
}

}  // namespace
}  // namespace norla_consensus::primitives::groth16
