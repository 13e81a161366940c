// Deposit-right proofs: creation and verification, refused witnesses, tampered proofs and bindings,
// the pinned verifying key, and proofs of witnesses that bypass the pre-checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelm_token_primitives/deposit_right_circuit.hpp"
#include "brelm_token_primitives/deposit_right_keys.hpp"
#include "brelm_token_primitives/deposit_right_proof.hpp"
#include "deposit_right_fixture.hpp"
#include "platform/hex.hpp"
#include "reddsa/random.hpp"
#include "vird2_proofs/prover.hpp"
#include "vird2_proofs/transcript.hpp"

using namespace brelm_token_primitives;
using namespace deposit_right_test;
using marso_curves::Fp;

namespace {

// Fills the 32 bytes with a step of 13 modulo 256, so no two bytes are equal: seed 3 gives 3, 16,
// 29, and byte 20 wraps from 263 to 7. Different seeds give bindings that differ in every byte.
Bytes32 binding_of(std::uint8_t seed) {
  Bytes32 b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + 13 * i);
  return b;
}

// One valid proof per process: the keys are built once and every check below reads it.
struct Proved {
  DepositRightPublic public_values;
  Bytes32 binding;
  std::vector<std::uint8_t> proof;
};
// The function-local static is initialised once, even with several threads, and the reference
// stays valid until the process ends. A failed proof is reported with ADD_FAILURE, since an ASSERT
// cannot return from a lambda that yields a value, and the empty proof then makes the dependent
// tests fail as well.
const Proved& proved() {
  static const Proved p = [] {
    const DepositRightWitness w = valid_witness();
    const Bytes32 binding = binding_of(3);
    auto proof = prove_deposit_right(w, binding);
    if (!proof.ok()) ADD_FAILURE() << proof.error().message();
    return Proved{*deposit_right_public_values(w), binding, proof.ok() ? *proof : std::vector<std::uint8_t>{}};
  }();
  return p;
}

// Folds success and failure into one string, so a single comparison covers both the outcome and
// the exact message.
std::string verify_text(const DepositRightPublic& p, const Bytes32& binding, std::span<const std::uint8_t> proof) {
  const auto st = verify_deposit_right(p, binding, proof);
  return st.ok() ? std::string("ok") : st.error().message();
}

// A proof of a circuit the pre-checks would refuse, under the given public values: the proof system
// itself does not check gates, so only the verifier can tell.
std::vector<std::uint8_t> prove_unchecked(const DepositRightCircuit& circuit, const DepositRightPublic& public_values,
                                          const Bytes32& binding) {
  const auto instance = deposit_right_instance(public_values);
  EXPECT_TRUE(instance.ok());
  const auto column = deposit_right_instance_column(*instance);
  const std::array<vird2_proofs::InstanceEntry, 1> entries{vird2_proofs::InstanceEntry{std::span<const Fp>(column)}};
  // Reads eight bytes of the binding as a little-endian word, byte at + 0 being the lowest.
  auto le64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(binding[at + i]) << (8 * i);
    return v;
  };
  vird2_proofs::TranscriptWriter writer;
  // These three scalars have to be absorbed in the same order and form as the verifier absorbs
  // them, before any proof data. Otherwise every proof made here would fail for that reason alone.
  // The binding goes in as two 128-bit halves because 256 bits can exceed the field modulus, while
  // each half always fits.
  writer.absorb_scalar(Fp::from_u64(kDepositRightTranscriptTag));
  writer.absorb_scalar(Fp::from_u128(le64(0), le64(8)));
  writer.absorb_scalar(Fp::from_u128(le64(16), le64(24)));
  // Gives the prover its random 64-bit words, drawn from the operating system, so these proofs are
  // blinded like real ones.
  struct Words {
    std::uint64_t operator()() {
      std::array<std::uint8_t, 8> b{};
      reddsa::os_random().fill(b);
      std::uint64_t w = 0;
      for (std::size_t i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(b[i]) << (8 * i);
      return w;
    }
  } words;
  const std::array<DepositRightCircuit, 1> circuits{circuit};
  const auto st = vird2_proofs::prove_circuits<DepositRightCircuit>(
      deposit_right_params(), deposit_right_proving_key().value(), std::span<const DepositRightCircuit>(circuits), entries,
      words, writer);
  // Proof creation must succeed even for a witness that breaks a gate. If it failed here, the
  // later refusal would say nothing about the circuit.
  EXPECT_TRUE(st.ok());
  return std::move(writer).finish();
}

// Decodes a valid witness into circuit form. Tests change the decoded circuit afterwards, so their
// bad values never pass through the checks made on witness bytes.
DepositRightCircuit circuit_of(const DepositRightWitness& w) {
  auto c = decode_deposit_right_witness(
      DepositRightWitnessBytes{w.siblings, w.secret.expose(), w.nonce, w.value_blind.expose(), w.amount, w.position});
  EXPECT_TRUE(c.ok());
  return *c;
}

}  // namespace

TEST(DepositRightProof, ValidWitnessProvesAndVerifies) {
  const Proved& p = proved();
  EXPECT_EQ(p.proof.size(), kDepositRightProofSize);
  EXPECT_EQ(verify_text(p.public_values, p.binding, p.proof), "ok");
}

TEST(DepositRightProof, FreshProofsDifferAndBothVerify) {
  const Proved& p = proved();
  // Witness and binding are the same as for the shared proof, so any difference between the two
  // proofs comes from the prover's randomness.
  const auto again = prove_deposit_right(valid_witness(), p.binding);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_NE(*again, p.proof);
  EXPECT_EQ(verify_text(p.public_values, p.binding, *again), "ok");
}

TEST(DepositRightProof, EdgeAmountsAndPositionsProve) {
  struct Case {
    std::uint64_t amount;
    std::uint32_t position;
  };
  // The two ends of the allowed amounts. Position 0 takes the same side at all 32 levels of the
  // path, and 0xFFFFFFFF takes the other side at each of them.
  for (const Case& c : {Case{1, 0}, Case{kMaxDepositRightAmount, 0xFFFFFFFFu}}) {
    const DepositRightWitness w = valid_witness(c.amount, c.position);
    const Bytes32 binding = binding_of(9);
    const auto proof = prove_deposit_right(w, binding);
    ASSERT_TRUE(proof.ok()) << c.amount << ": " << proof.error().message();
    EXPECT_EQ(verify_text(*deposit_right_public_values(w), binding, *proof), "ok") << c.amount;
  }
}

TEST(DepositRightProof, InvalidWitnessesAreRefusedWithTheirText) {
  struct Case {
    const char* name;
    void (*spoil)(DepositRightWitness&);
    const char* error;
  };
  // Each entry spoils one field of an otherwise valid witness, so the message can only come from
  // that field. The field entries use the modulus itself, the smallest encoding that is not
  // canonical. The blind has its own modulus, because it belongs to the other field.
  const Case cases[] = {
      {"zero secret", [](DepositRightWitness& w) { w.secret = platform::SecretBytes<32>(); }, "zero deposit-right secret"},
      {"amount 0", [](DepositRightWitness& w) { w.amount = 0; }, "invalid deposit-right amount"},
      {"amount above cap", [](DepositRightWitness& w) { w.amount = kMaxDepositRightAmount + 1; },
       "invalid deposit-right amount"},
      {"bad path", [](DepositRightWitness& w) { w.siblings[0] = fp_modulus(); }, "noncanonical deposit-right field"},
      {"bad nonce", [](DepositRightWitness& w) { w.nonce = fp_modulus(); }, "noncanonical deposit-right field"},
      {"bad blind", [](DepositRightWitness& w) { w.value_blind = platform::SecretBytes<32>(fq_modulus()); },
       "noncanonical deposit-right value blind"},
  };
  for (const Case& c : cases) {
    DepositRightWitness w = valid_witness();
    c.spoil(w);
    const auto r = prove_deposit_right(w, binding_of(1));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(DepositRightProof, VerifierRefusesOtherBindingsAndPublicValues) {
  const Proved& p = proved();
  Bytes32 low = p.binding, high = p.binding;
  // One flipped bit in each half of the binding: byte 0 lies in the first 16 bytes and byte 31
  // holds the top bit of the second. Both halves must therefore count, up to their last bit.
  low[0] ^= 1;
  high[31] ^= 0x80;
  EXPECT_EQ(verify_text(p.public_values, low, p.proof), "invalid deposit-right proof");
  EXPECT_EQ(verify_text(p.public_values, high, p.proof), "invalid deposit-right proof");

  // The other amount and nonce give a second set of well-formed public values. The two ASSERT_NE
  // lines make sure that the borrowed nullifier and commitment really differ, as the checks below
  // would otherwise test nothing.
  DepositRightWitness other_witness = valid_witness(150'000'001);
  other_witness.nonce = fp_bytes(0xF00D);
  const DepositRightPublic other = *deposit_right_public_values(other_witness);
  ASSERT_NE(other.nullifier, p.public_values.nullifier);
  ASSERT_NE(other.value_commitment, p.public_values.value_commitment);
  DepositRightPublic root = p.public_values, nullifier = p.public_values, commitment = p.public_values;
  // A small canonical field element, so the root decodes and the refusal comes from the proof
  // check, not from decoding.
  root.root = fp_bytes(12);
  nullifier.nullifier = other.nullifier;
  commitment.value_commitment = other.value_commitment;
  for (const DepositRightPublic* v : {&root, &nullifier, &commitment})
    EXPECT_EQ(verify_text(*v, p.binding, p.proof), "invalid deposit-right proof");
}

TEST(DepositRightProof, VerifierRefusesTamperedProofs) {
  const Proved& p = proved();
  // One bit is flipped at the start, near the start, in the middle and at the very end. The last
  // byte matters because a verifier that ignored trailing data would miss it.
  for (std::size_t at : {std::size_t{0}, std::size_t{33}, kDepositRightProofSize / 2, kDepositRightProofSize - 1}) {
    std::vector<std::uint8_t> bad = p.proof;
    bad[at] ^= 0x01;
    EXPECT_EQ(verify_text(p.public_values, p.binding, bad), "invalid deposit-right proof") << at;
  }
  // The size is checked before the public values are decoded.
  DepositRightPublic garbage;
  garbage.root = fp_modulus();
  for (std::size_t n : {kDepositRightProofSize - 1, kDepositRightProofSize + 1, std::size_t{0}}) {
    std::vector<std::uint8_t> resized = p.proof;
    resized.resize(n);
    EXPECT_EQ(verify_text(garbage, p.binding, resized), "invalid deposit-right proof size") << n;
  }
  // With the right size the public values are decoded at last. The root is not canonical either,
  // yet the error names the commitment, so the commitment is judged first.
  EXPECT_EQ(verify_text(garbage, p.binding, p.proof), "identity deposit-right commitment");
}

// Witnesses the pre-checks refuse, proved anyway: the gates and range checks make each proof fail.
TEST(DepositRightCircuitSoundness, UnsatisfiedWitnessesDoNotVerify) {
  const Proved& p = proved();
  const DepositRightWitness w = valid_witness();
  // The decoded honest circuit is the base for every case. Each case changes one field, while the
  // public values stay those of the honest witness.
  const DepositRightCircuit good = circuit_of(w);

  struct Case {
    const char* name;
    DepositRightCircuit circuit;
  };
  std::vector<Case> cases;
  {
    DepositRightCircuit c = good;
    c.amount = 0;
    cases.push_back({"amount 0", c});
  }
  {
    DepositRightCircuit c = good;
    // The amount row holds the cap minus the amount, which is -1 here. In the field that is a huge
    // number, so it falls outside the range check.
    c.amount = kMaxDepositRightAmount + 1;
    cases.push_back({"amount above cap", c});
  }
  {
    DepositRightCircuit c = good;
    c.secret = Fp::zero();
    cases.push_back({"zero secret", c});
  }
  {
    // The new sibling is still a valid field element, but the path now hashes to a root other than
    // the public one.
    DepositRightCircuit c = good;
    (*c.siblings)[5] = (*c.siblings)[5] + Fp::one();
    cases.push_back({"wrong sibling", c});
  }
  {
    DepositRightCircuit c = good;
    // Flips the top bit of the position, 0xA5A5A5A5 to 0x25A5A5A5, which swaps left and right at
    // the last of the 32 levels only. It shows that the highest bit is constrained too.
    c.position = *c.position ^ (1u << 31);
    cases.push_back({"wrong side at level 31", c});
  }
  for (const Case& c : cases)
    EXPECT_EQ(verify_text(p.public_values, p.binding, prove_unchecked(c.circuit, p.public_values, p.binding)),
              "invalid deposit-right proof")
        << c.name;
  // The same path with the honest circuit verifies, so the failures above are the witnesses'.
  EXPECT_EQ(verify_text(p.public_values, p.binding, prove_unchecked(good, p.public_values, p.binding)), "ok");
}

TEST(DepositRightKeys, VerifyingKeyDigestIsPinned) {
  // The keys are held by reference on purpose: the address comparisons below would fail on copies.
  const auto& pk = deposit_right_proving_key();
  ASSERT_TRUE(pk.ok()) << pk.error().message();
  const auto& vk = deposit_right_verifying_key();
  ASSERT_TRUE(vk.ok()) << vk.error().message();
  // Asking again returns the cached keys.
  EXPECT_EQ(&deposit_right_verifying_key(), &vk);
  EXPECT_EQ(&deposit_right_proving_key(), &pk);
  EXPECT_EQ(vk->domain.k(), kDepositRightCircuitK);
  // The proving key carries its own verifying key. The two must agree, or proofs made with one
  // would not verify under the other.
  EXPECT_EQ(pk->vk.transcript_scalar, vk->transcript_scalar);
  // Any change to a column, gate, region or constant of the circuit moves this digest.
  EXPECT_EQ(platform::hex_encode(vk->transcript_scalar.to_bytes()),
            "d90a56a445280bc8faf4c2f5702835b67d1c85f06c9d80076be1fb3bccd90339");
}
