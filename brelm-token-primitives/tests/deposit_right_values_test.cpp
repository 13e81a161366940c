// Deposit-right values: decoders, hashes, the climb, the public values and the instance.
#include <gtest/gtest.h>

#include <string>

#include "brelm_token_primitives/deposit_right.hpp"
#include "brelm_token_primitives/deposit_right_circuit.hpp"
#include "brelm_zavi/deposit_right.hpp"
#include "deposit_right_fixture.hpp"
#include "marso_curves/ctmul.hpp"
#include "tesmara/value.hpp"
#include "vird2_poseidon/poseidon.hpp"

using namespace brelm_token_primitives;
using namespace deposit_right_test;
using marso_curves::Fp;
using marso_curves::Fq;

namespace {

// The owner hash, nullifier and value commitment take their secret or blind as SecretBytes, while
// the leaf and the climb take plain Bytes32. This wrapper lets the tests build both kinds from the
// same bytes.
platform::SecretBytes<32> secret_of(const Bytes32& b) { return platform::SecretBytes<32>(b); }

}  // namespace

// A checked decoder accepts only values strictly below its modulus, so the modulus itself is the
// smallest input it refuses. The tests below use these two encodings as their noncanonical inputs
// and depend on this holding.
TEST(DepositRightValues, ModulusEncodingsAreTheFieldModuli) {
  EXPECT_FALSE(marso_curves::fp_from_repr_checked(fp_modulus()).has_value_vartime());
  EXPECT_FALSE(marso_curves::fq_from_repr_checked(fq_modulus()).has_value_vartime());
  // q > p: p is a valid blind.
  EXPECT_TRUE(marso_curves::fq_from_repr_checked(fp_modulus()).has_value_vartime());
}

TEST(DepositRightValues, SecretDecoder) {
  // The encoding is little-endian, so byte 31 is the most significant: 0xFF there gives a value
  // far above p, while p itself covers the exact boundary.
  Bytes32 top = fp_modulus();
  top[31] = 0xFF;
  struct Case {
    Bytes32 bytes;
    const char* error;
  };
  // A null error marks the accepted case. For the refused ones, the owner hash and the nullifier
  // must report the same message as the decoder; the nonce 2 is valid, so the nullifier's error
  // can only come from the secret.
  for (const Case& c : {Case{Bytes32{}, "zero deposit-right secret"}, Case{fp_modulus(), "noncanonical deposit-right field"},
                        Case{top, "noncanonical deposit-right field"}, Case{fp_bytes(1), nullptr}}) {
    const auto r = deposit_right_field_from_bytes(c.bytes);
    if (c.error) {
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(deposit_right_owner_hash(secret_of(c.bytes)).error().message(), c.error);
      EXPECT_EQ(deposit_right_nullifier(secret_of(c.bytes), fp_bytes(2)).error().message(), c.error);
    } else {
      EXPECT_TRUE(r.ok());
    }
  }
  // Zero is refused only as a secret. The general field decoder must accept it, since an empty
  // leaf is 32 zero bytes and passes through the climb.
  EXPECT_TRUE(decode_deposit_right_field(Bytes32{}).ok());
  EXPECT_EQ(decode_deposit_right_field(fp_modulus()).error().message(), "noncanonical deposit-right field");
}

TEST(DepositRightValues, AmountBoundsAreCheckedBeforeOtherInputs) {
  const auto blind = secret_of(Fq::from_u64(5).to_bytes());
  const auto bad_blind = secret_of(fq_modulus());
  // The values sit just outside both ends of the range, plus the largest 64-bit number, which
  // would read as -1 if the check were made on a signed type.
  for (std::uint64_t amount : {std::uint64_t{0}, kMaxDepositRightAmount + 1, ~std::uint64_t{0}}) {
    // The amount error wins over noncanonical fields and blinds.
    EXPECT_EQ(deposit_right_leaf(fp_modulus(), fp_modulus(), amount).error().message(), "invalid deposit-right amount") << amount;
    EXPECT_EQ(deposit_right_value_commitment(amount, bad_blind).error().message(), "invalid deposit-right amount") << amount;
  }
  // Both ends of the range are inclusive: 1 and the cap itself are valid amounts.
  for (std::uint64_t amount : {std::uint64_t{1}, kMaxDepositRightAmount}) {
    EXPECT_TRUE(deposit_right_leaf(fp_bytes(1), fp_bytes(2), amount).ok()) << amount;
    EXPECT_TRUE(deposit_right_value_commitment(amount, blind).ok()) << amount;
  }
  // With a valid amount, each remaining input is spoiled alone, which shows that the leaf checks
  // both of its fields and that a bad blind has its own message.
  EXPECT_EQ(deposit_right_leaf(fp_modulus(), fp_bytes(2), 1).error().message(), "noncanonical deposit-right field");
  EXPECT_EQ(deposit_right_leaf(fp_bytes(1), fp_modulus(), 1).error().message(), "noncanonical deposit-right field");
  EXPECT_EQ(deposit_right_value_commitment(1, bad_blind).error().message(), "noncanonical deposit-right value blind");
}

TEST(DepositRightValues, HashesUseTheirDomainTags) {
  // The expected digests are recomputed with the tags written out as numbers, so a changed tag or
  // input order fails here. The tag counts as an input: poseidon_hash<2> takes the tag and the
  // secret, <3> the tag, secret and nonce, <4> the tag, owner, nonce and amount.
  const Fp s = Fp::from_u64(0x5EC2E7), n = Fp::from_u64(9);
  const auto owner = deposit_right_owner_hash(secret_of(s.to_bytes()));
  ASSERT_TRUE(owner.ok());
  EXPECT_EQ(*owner, vird2_poseidon::poseidon_hash<2>({Fp::from_u64(0x50425201), s}).to_bytes());
  const auto nf = deposit_right_nullifier(secret_of(s.to_bytes()), n.to_bytes());
  ASSERT_TRUE(nf.ok());
  EXPECT_EQ(*nf, vird2_poseidon::poseidon_hash<3>({Fp::from_u64(0x50425203), s, n}).to_bytes());
  const auto leaf = deposit_right_leaf(*owner, n.to_bytes(), 42);
  ASSERT_TRUE(leaf.ok());
  EXPECT_EQ(*leaf, vird2_poseidon::poseidon_hash<4>({Fp::from_u64(0x50425202), Fp::from_bytes(*owner).value, n,
                                                     Fp::from_u64(42)})
                       .to_bytes());
  // Level 1's tag is not the owner tag, and a 3-input hash differs from a 2-input one of the same prefix.
  EXPECT_NE(brelm_zavi::deposit_right_node_hash(1, s, n), vird2_poseidon::poseidon_hash<3>({Fp::from_u64(0x50425201), s, n}));
  // Zero is the telling extra input: if a hash merely padded its input with zeros, both calls
  // would absorb the same elements and collide.
  EXPECT_NE(vird2_poseidon::poseidon_hash<3>({Fp::from_u64(0x50425201), s, Fp::zero()}), Fp::from_bytes(*owner).value);
}

TEST(DepositRightValues, ValueCommitmentIsTheTesmaraCommitment) {
  const Fq blind = Fq::from_u64(0xB11D);
  const auto cv = deposit_right_value_commitment(77, secret_of(blind.to_bytes()));
  ASSERT_TRUE(cv.ok());
  // The commitment is 77 times the value generator plus the blind times the randomness generator.
  // Amount and blind differ, so swapping the generators would change the point.
  const auto expected = tesmara::ValueCommitment(marso_curves::moravi_point_mul(tesmara::value_commit_v(), Fq::from_u64(77)) +
                                                 marso_curves::moravi_point_mul(tesmara::value_commit_r(), blind));
  EXPECT_EQ(*cv, expected.to_bytes());
}

TEST(DepositRightValues, ClimbFollowsThePositionBits) {
  const Bytes32 leaf = fp_bytes(7);
  std::array<Bytes32, kDepositRightTreeDepth> sib{};
  // Siblings run from 100 at level 0 to 131 at level 31. All differ, so using one at the wrong
  // level changes the root.
  for (std::size_t i = 0; i < sib.size(); ++i) sib[i] = fp_bytes(100 + i);
  // The positions make the node a left child at every level, a right child at every level, and a
  // right child at levels 0 and 31 only.
  for (std::uint32_t position : {0u, 0xFFFFFFFFu, 0x80000001u}) {
    Fp node = Fp::from_u64(7);
    for (unsigned l = 0; l < kDepositRightTreeDepth; ++l) {
      const Fp s = Fp::from_u64(100 + l);
      // A set bit l means the node is the right child, so the sibling is hashed first. For
      // position 0x80000001, level 0 hashes (100, 7), level 1 hashes (node, 101) and level 31
      // hashes (131, node).
      node = ((position >> l) & 1u) ? brelm_zavi::deposit_right_node_hash(static_cast<std::uint8_t>(l), s, node)
                                    : brelm_zavi::deposit_right_node_hash(static_cast<std::uint8_t>(l), node, s);
    }
    EXPECT_EQ(*deposit_right_climb(leaf, sib, position), node.to_bytes()) << position;
  }
  // An empty leaf beside empty subtrees climbs to the empty tree's root.
  for (unsigned l = 0; l < kDepositRightTreeDepth; ++l) sib[l] = brelm_zavi::deposit_right_empty_root(l).to_bytes();
  // Level 31 holds the last sibling, so the root of the whole tree is the empty root at index 32.
  EXPECT_EQ(*deposit_right_climb(Bytes32{}, sib, 0), brelm_zavi::deposit_right_empty_root(32).to_bytes());
  sib[31] = fp_modulus();
  EXPECT_EQ(deposit_right_climb(leaf, sib, 0).error().message(), "noncanonical deposit-right field");
}

TEST(DepositRightValues, PublicValuesStopAtTheFirstError) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, which keeps the table a simple
    // array.
    void (*spoil)(DepositRightWitness&);
    const char* error;
  };
  const Case cases[] = {
      {"zero secret", [](DepositRightWitness& w) { w.secret = platform::SecretBytes<32>(); }, "zero deposit-right secret"},
      {"secret p", [](DepositRightWitness& w) { w.secret = platform::SecretBytes<32>(fp_modulus()); },
       "noncanonical deposit-right field"},
      {"amount 0", [](DepositRightWitness& w) { w.amount = 0; }, "invalid deposit-right amount"},
      {"amount above cap", [](DepositRightWitness& w) { w.amount = kMaxDepositRightAmount + 1; },
       "invalid deposit-right amount"},
      {"nonce p", [](DepositRightWitness& w) { w.nonce = fp_modulus(); }, "noncanonical deposit-right field"},
      {"sibling p", [](DepositRightWitness& w) { w.siblings[17] = fp_modulus(); }, "noncanonical deposit-right field"},
      {"blind q", [](DepositRightWitness& w) { w.value_blind = platform::SecretBytes<32>(fq_modulus()); },
       "noncanonical deposit-right value blind"},
      // The secret is decoded before the amount.
      {"zero secret and amount 0",
       [](DepositRightWitness& w) {
         w.secret = platform::SecretBytes<32>();
         w.amount = 0;
       },
       "zero deposit-right secret"},
  };
  for (const Case& c : cases) {
    // Each case spoils its own fresh witness, because the edit is made in place and would
    // otherwise carry over and hide the next case's error.
    DepositRightWitness w = valid_witness();
    c.spoil(w);
    EXPECT_EQ(deposit_right_public_values(w).error().message(), c.error) << c.name;
  }
  const DepositRightWitness w = valid_witness();
  const auto p = deposit_right_public_values(w);
  ASSERT_TRUE(p.ok()) << p.error().message();
  const auto owner = *deposit_right_owner_hash(w.secret);
  // The root comes from a chain: secret to owner hash, owner with nonce and amount to leaf, leaf
  // with siblings and position to root. The nonce also enters the nullifier, so both values depend
  // on it.
  EXPECT_EQ(p->root, *deposit_right_climb(*deposit_right_leaf(owner, w.nonce, w.amount), w.siblings, w.position));
  EXPECT_EQ(p->nullifier, *deposit_right_nullifier(w.secret, w.nonce));
  EXPECT_EQ(p->value_commitment, *deposit_right_value_commitment(w.amount, w.value_blind));
  const auto bytes = p->to_bytes();
  EXPECT_TRUE(std::equal(p->root.begin(), p->root.end(), bytes.begin()));
  // The layout is root at bytes 0 to 31, nullifier at 32 to 63 and commitment from 64. The round
  // trip below also covers the nullifier.
  EXPECT_TRUE(std::equal(p->value_commitment.begin(), p->value_commitment.end(), bytes.begin() + 64));
  EXPECT_EQ(DepositRightPublic::from_bytes(bytes), *p);
}

TEST(DepositRightValues, InstanceChecksTheCommitmentFirst) {
  const auto good = *deposit_right_public_values(valid_witness());
  const auto inst = deposit_right_instance(good);
  ASSERT_TRUE(inst.ok()) << inst.error().message();
  EXPECT_EQ(inst->root.to_bytes(), good.root);
  EXPECT_EQ(inst->nullifier.to_bytes(), good.nullifier);
  // The instance carries the commitment as two curve coordinates instead of its 32-byte encoding.
  const auto [x, y] = tesmara::ValueCommitment::from_bytes(good.value_commitment).value.coordinates();
  EXPECT_EQ(inst->commitment_x, x);
  EXPECT_EQ(inst->commitment_y, y);

  // All three values are bad at once, so the message reveals which check runs first. 32 zero bytes
  // encode the identity point.
  DepositRightPublic p = good;
  p.root = fp_modulus();
  p.nullifier = fp_modulus();
  p.value_commitment = Bytes32{};
  EXPECT_EQ(deposit_right_instance(p).error().message(), "identity deposit-right commitment");
  // Some small x has no point on the curve; its error comes before the noncanonical root and nullifier.
  bool found_invalid = false;
  // An x that does have a point passes the commitment check and fails on the root or nullifier
  // instead, so the error type is tested and the loop moves on to the next x.
  for (std::uint64_t v = 2; v < 40 && !found_invalid; ++v) {
    p.value_commitment = fp_bytes(v);
    const auto r = deposit_right_instance(p);
    if (!r.ok() && r.error().is<deposit_right_error::InvalidValueCommitment>()) found_invalid = true;
  }
  EXPECT_TRUE(found_invalid);
  // With the root and commitment valid again, the error can only come from the nullifier.
  p = good;
  p.nullifier = fp_modulus();
  EXPECT_EQ(deposit_right_instance(p).error().message(), "noncanonical deposit-right field");
}

TEST(DepositRightWitnessDecoding, ChecksInOrder) {
  // These arrays keep their state between calls. Each step repairs the cause of the last error to
  // uncover the next check, in the order elements, blind, secret, nonce, so the steps cannot be
  // reordered freely.
  std::array<Bytes32, kDepositRightTreeDepth> elements{};
  Bytes32 secret{}, extra{}, blind{};
  auto decode = [&] {
    return decode_deposit_right_witness(DepositRightWitnessBytes{elements, secret, extra, blind, 9, 3});
  };
  // All zeros: elements and blind pass, the secret fails.
  EXPECT_EQ(decode().error().message(), "zero deposit-right secret");
  // An element equal to p is reported before an invalid blind.
  elements[31] = fp_modulus();
  blind = fq_modulus();
  EXPECT_EQ(decode().error().message(), "noncanonical deposit-right field");
  elements[31] = Bytes32{};
  EXPECT_EQ(decode().error().message(), "invalid commitment blind");
  EXPECT_TRUE(decode().error().is<deposit_right_error::InvalidCommitmentBlind>());
  // p is a valid blind.
  blind = fp_modulus();
  EXPECT_EQ(decode().error().message(), "zero deposit-right secret");
  // A noncanonical nonce shows only once the secret is accepted.
  extra = fp_modulus();
  EXPECT_EQ(decode().error().message(), "zero deposit-right secret");
  // The secret 3 is accepted, which uncovers the nonce still set to p.
  secret = fp_bytes(3);
  EXPECT_EQ(decode().error().message(), "noncanonical deposit-right field");
  extra = fp_bytes(4);
  const auto c = decode();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(*c->secret, Fp::from_u64(3));
  EXPECT_EQ(*c->nonce, Fp::from_u64(4));
  EXPECT_EQ(*c->amount, 9u);
  EXPECT_EQ(*c->position, 3u);
  // The blind is still p from the earlier step. It is below q, so it comes back unchanged and not
  // reduced.
  EXPECT_EQ(c->value_blind->to_bytes(), fp_modulus());
}
