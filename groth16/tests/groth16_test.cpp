/*
 * Runs key generation, proving and verification end to end on small circuits, and checks that
 * honest proofs verify while changed proofs, inputs or keys are refused. Several tests share one
 * lazily built key for the Cubic circuit and copy its parameters before altering a field; other
 * circuits get keys of their own. A circuit is consumed by the generator or prover, so each run
 * builds a fresh one. The worker pool size is shared state: the tests that change it set it to 0
 * when they finish. The last tests go below whole proofs, to the assignment recorder and to how
 * often a circuit's value functions run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "circuits.hpp"
#include "groth16/generator.hpp"
#include "groth16/prover.hpp"
#include "groth16/verifier.hpp"
#include "karvel/gadgets/blake2s.hpp"
#include "karvel/gadgets/lookup.hpp"
#include "karvel/gadgets/multieq.hpp"
#include "karvel/multicore.hpp"
#include "karvel/test_cs.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"

using namespace groth16;
using namespace testcircuits;
using bls12_381::scalar_from_u64;

namespace {

struct Fixture {
  Groth16Parameters params;
  Groth16PreparedKey pvk;
};
// Builds the key on the first call and returns the same object afterwards, so proofs and keys from
// different calls match each other. The object is never deleted, which keeps the reference valid
// until the process ends. Callers that need a damaged key must copy params first.
const Fixture& cubic_fixture() {
  static Fixture* f = [] {
    Cubic c(std::nullopt);
    auto p = generate_random_parameters(std::move(c));
    // ASSERT_TRUE cannot be used here: on failure it returns without a value, which does not
    // compile in a function or lambda that returns something.
    EXPECT_TRUE(p.ok());
    auto* fx = new Fixture{p.value(), {}};
    // The prepared key is derived from the verifying key already stored in the fixture, so the two
    // members belong together.
    fx->pvk = prepare_groth16_key(fx->params.vk);
    return fx;
  }();
  return *f;
}

// Proves knowledge of x with the caller's r and s in place of random ones, so equal arguments give
// equal proofs under the shared key. The matching public input is Cubic::output(x).
Groth16Proof prove_cubic(std::uint64_t x, const Scalar& r, const Scalar& s) {
  Cubic c(scalar_from_u64(x));
  auto p = prove_groth16_with_randomizers(std::move(c), cubic_fixture().params, r, s);
  EXPECT_TRUE(p.ok());
  return p.value();
}

TEST(Groth16, ProveThenVerifyRoundTripsAndRejectsChanges) {
  const auto& fx = cubic_fixture();
  Scalar y = Cubic::output(scalar_from_u64(3));
  Groth16Proof pr = prove_cubic(3, scalar_from_u64(11), scalar_from_u64(13));
  EXPECT_TRUE(verify_groth16_proof(fx.pvk, pr, std::vector<Scalar>{y}).ok());
  // Wrong input, wrong number of inputs.
  auto bad = verify_groth16_proof(fx.pvk, pr, std::vector<Scalar>{y + Scalar::one()});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), ProofVerificationError::InvalidProof);
  // The Cubic key expects one public input. Passing none is a count mismatch, which is reported as
  // a key error and not as an invalid proof.
  auto badkey = verify_groth16_proof(fx.pvk, pr, std::vector<Scalar>{});
  ASSERT_FALSE(badkey.ok());
  EXPECT_EQ(badkey.error(), ProofVerificationError::InvalidVerifyingKey);
  EXPECT_EQ(to_message(badkey.error()), "malformed verifying key");
  // -a, a and c swapped, identities.
  Groth16Proof neg = pr;
  // The negated point is still a valid curve point, so only the verification equation can tell it
  // from the right one.
  neg.a = bls12_381::g1_to_affine(bls12_381::g1_neg(bls12_381::g1_from_affine(pr.a)));
  Groth16Proof swapped = pr;
  std::swap(swapped.a, swapped.c);
  Groth16Proof ida = pr;
  ida.a = bls12_381::g1_identity();
  Groth16Proof idb = pr;
  idb.b = bls12_381::g2_identity();
  // These proofs are handed over as structs and never pass through the decoder, so the verifier
  // itself has to refuse the identities.
  for (const auto* p : {&neg, &swapped, &ida, &idb})
    EXPECT_FALSE(verify_groth16_proof(fx.pvk, *p, std::vector<Scalar>{y}).ok());
  // Every single-bit flip of the encoded proof is either rejected by the decoder or fails to verify.
  ProofBytes bytes = proof_to_bytes(pr);
  auto back = read_groth16_proof(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(verify_groth16_proof(fx.pvk, back.value(), std::vector<Scalar>{y}).ok());
  // The positions lie at the edges and inside of the three compressed points: A in bytes 0 to 47,
  // B in 48 to 143 and C in 144 to 191.
  for (std::size_t pos : {0u, 1u, 47u, 48u, 100u, 143u, 144u, 191u}) {
    ProofBytes b = bytes;
    // 0x04 is a low bit, so in the first byte of a point it changes the coordinate and leaves the
    // three flag bits at the top alone. Each round starts from a new copy, so flips do not add up.
    b[pos] ^= 0x04;
    auto dec = read_groth16_proof(b);
    if (dec.ok()) {
      EXPECT_FALSE(verify_groth16_proof(fx.pvk, dec.value(), std::vector<Scalar>{y}).ok()) << pos;
    }
  }
}

// Same witness and same randomizers must give identical bytes; other randomizers give other bytes
// that verify just as well.
TEST(Groth16, RandomizersDecideTheProof) {
  Groth16Proof p1 = prove_cubic(5, scalar_from_u64(7), scalar_from_u64(9));
  Groth16Proof p2 = prove_cubic(5, scalar_from_u64(7), scalar_from_u64(9));
  EXPECT_EQ(proof_to_bytes(p1), proof_to_bytes(p2));
  Groth16Proof p3 = prove_cubic(5, Scalar::zero(), Scalar::zero());  // zero randomizers are allowed
  EXPECT_NE(proof_to_bytes(p1), proof_to_bytes(p3));
  Scalar y = Cubic::output(scalar_from_u64(5));
  EXPECT_TRUE(verify_groth16_proof(cubic_fixture().pvk, p3, std::vector<Scalar>{y}).ok());
  Cubic c1(scalar_from_u64(5)), c2(scalar_from_u64(5));
  // prove_groth16 takes no randomizers from the caller, so two runs on the same witness must
  // differ. Equal bytes would mean that r and s were reused.
  auto r1 = prove_groth16(std::move(c1), cubic_fixture().params), r2 = prove_groth16(std::move(c2), cubic_fixture().params);
  ASSERT_TRUE(r1.ok() && r2.ok());
  EXPECT_NE(proof_to_bytes(r1.value()), proof_to_bytes(r2.value()));
  EXPECT_TRUE(verify_groth16_proof(cubic_fixture().pvk, r1.value(), std::vector<Scalar>{y}).ok());
}

// The proof is a function of the circuit, the key and the randomizers alone: however many workers share
// the transforms and the multiexps (up to more than there are terms in a window's slice), the bytes agree.
TEST(Groth16, TheProofDoesNotDependOnThePoolSize) {
  // 300 constraints keep every multiexp window small; 6000 give windows whose buckets are filled by
  // batched affine additions.
  for (std::size_t len : {std::size_t{300}, std::size_t{6000}}) {
    SquareChain blank(std::nullopt, len);
    // The key is generated once per length, outside the pool loop. Key generation is random, so a
    // new key for each pool size would change the proof bytes by itself.
    const Groth16Parameters params = generate_random_parameters(std::move(blank)).value();
    const Scalar start = scalar_from_u64(3), r = scalar_from_u64(1234), s = scalar_from_u64(98765);
    std::optional<ProofBytes> first;
    for (std::size_t pool : {1u, 2u, 3u, 8u, 96u}) {
      // Must come before the proof is made, since the pool size is the one thing that varies
      // between rounds.
      karvel::configure_pool(pool);
      SquareChain c(start, len);
      auto p = prove_groth16_with_randomizers(std::move(c), params, r, s);
      ASSERT_TRUE(p.ok()) << pool;
      // The proof from the pool of one thread is the reference. It is also the only one verified,
      // because the later ones have to match it byte for byte.
      if (!first) {
        first = proof_to_bytes(p.value());
        auto pvk = prepare_groth16_key(params.vk);
        EXPECT_TRUE(
            verify_groth16_proof(pvk, p.value(), std::vector<Scalar>{start, SquareChain::end(start, len)}).ok())
            << len;
      } else {
        EXPECT_EQ(proof_to_bytes(p.value()), *first) << len << " constraints, " << pool << " threads";
      }
    }
    // Without this, tests that run later in the same process would inherit the pool of 96 threads.
    karvel::configure_pool(0);
  }
}

TEST(Groth16, ProverErrors) {
  // A circuit without a witness is fine for key generation, but the prover needs the values and
  // must return the missing assignment as an error.
  Cubic missing(std::nullopt);
  auto e = prove_groth16(std::move(missing), cubic_fixture().params);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, karvel::R1csError::Kind::AssignmentMissing);
  Groth16Parameters p = cubic_fixture().params;
  // The change is made in a copy, so the shared fixture keeps its valid delta.
  p.vk.delta_g2 = bls12_381::g2_identity();
  Cubic c(scalar_from_u64(2));
  auto d = prove_groth16(std::move(c), p);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind, karvel::R1csError::Kind::UnexpectedIdentity);
  // Too few bases for the H query.
  Groth16Parameters shortp = cubic_fixture().params;
  // Copies of the parameters share their query vectors through pointers. Putting a new empty
  // vector into the copy leaves the fixture's vector as it is; clearing it through the pointer
  // would damage the key for other tests.
  shortp.h_query = std::make_shared<std::vector<bls12_381::AffineG1>>();
  Cubic c2(scalar_from_u64(2));
  auto s = prove_groth16(std::move(c2), shortp);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, karvel::R1csError::Kind::IoError);
  EXPECT_EQ(s.error().io.message, "expected more bases from source");
}

TEST(Groth16, EmptyCircuitAndIc0OnlyKey) {
  Empty e;
  auto params = generate_random_parameters(std::move(e));
  ASSERT_TRUE(params.ok());
  // ic holds one point for the constant one plus one for each public input, so a circuit without
  // inputs leaves exactly one.
  EXPECT_EQ(params.value().vk.ic.size(), 1u);
  EXPECT_TRUE(params.value().h_query->empty());  // m = 1 keeps no H coefficient
  Empty e2;
  auto pr = prove_groth16(std::move(e2), params.value());
  ASSERT_TRUE(pr.ok());
  auto pvk = prepare_groth16_key(params.value().vk);
  EXPECT_TRUE(verify_groth16_proof(pvk, pr.value(), std::vector<Scalar>{}).ok());
  // One input needs two ic points, and this key has one.
  EXPECT_FALSE(verify_groth16_proof(pvk, pr.value(), std::vector<Scalar>{Scalar::one()}).ok());
}

// A gadget-heavy circuit: BLAKE2s of a witness byte string, packed into public inputs, plus a lookup.
struct HashCircuit : karvel::R1csCircuit {
  // Empty while the key is generated. When set, it must hold at least len bytes, because
  // synthesize reads that many.
  std::optional<std::vector<std::uint8_t>> msg;
  std::size_t len;
  HashCircuit(std::optional<std::vector<std::uint8_t>> m, std::size_t l) : msg(std::move(m)), len(l) {}
  karvel::R1csStatus synthesize(karvel::R1csConstraintSystem& cs) && override {
    std::vector<karvel::CircuitBool> bits;
    // The loop runs on len and not on the message, so the blank circuit and the real one have the
    // same shape. Bits go least significant first within each byte: i = 11 reads bit 3 of byte 1.
    for (std::size_t i = 0; i < len * 8; ++i) {
      // Stays empty without a message, so the bit is allocated with no value and the constraints
      // are still laid out.
      std::optional<bool> v;
      if (msg) v = (((*msg)[i / 8] >> (i % 8)) & 1) != 0;
      auto b = karvel::WitnessBit::allocate(cs, v);
      if (!b) return platform::err(b.error());
      bits.push_back(karvel::CircuitBool::plain(b.value()));
    }
    // Must equal the personalization given to the reference hash in the test below, or the public
    // inputs will not match.
    const std::uint8_t pers[8] = {'B', 'r', 'e', 'l', 'm', 'T', 'e', 's'};
    auto h = karvel::blake2s_personalized(cs, bits, pers);
    if (!h) return platform::err(h.error());
    return karvel::pack_bits_into_inputs(cs, h.value());
  }
};

TEST(Groth16, GadgetCircuitProvesAgainstReferenceHash) {
  HashCircuit shape(std::nullopt, 40);
  auto params = generate_random_parameters(std::move(shape));
  ASSERT_TRUE(params.ok());
  std::vector<std::uint8_t> msg(40);
  // The cast wraps modulo 256: i = 36 gives 253, and i = 37 gives 260, stored as 4.
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The length of 8 leaves out the string's terminating zero, which is not part of the
  // personalization.
  platform::Blake2s ref(32, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("BrelmTes"), 8));
  ref.update(msg);
  auto digest = ref.finalize();
  auto bits = karvel::bytes_to_bits_lsb_first(digest);
  // A scalar safely carries 254 bits, so the 256 digest bits need two: bits 0 to 253 go into
  // inputs[0], bits 254 and 255 into inputs[1].
  std::vector<Scalar> inputs(2, Scalar::zero());
  Scalar k = Scalar::one();
  for (std::size_t i = 0; i < 256; ++i) {
    // The weight starts again at one for the second scalar. Bit 254 then counts 1 and bit 255
    // counts 2, so inputs[1] lies between 0 and 3.
    if (i == 254) k = Scalar::one();
    if (bits[i]) inputs[i / 254] = inputs[i / 254] + k;
    k = bls12_381::scalar_double(k);
  }
  HashCircuit c(msg, 40);
  auto pr = prove_groth16(std::move(c), params.value());
  ASSERT_TRUE(pr.ok());
  auto pvk = prepare_groth16_key(params.value().vk);
  EXPECT_TRUE(verify_groth16_proof(pvk, pr.value(), inputs).ok());
  inputs[1] = inputs[1] + Scalar::one();
  EXPECT_FALSE(verify_groth16_proof(pvk, pr.value(), inputs).ok());
}

TEST(Groth16Batch, EmptyInvalidKeyPrecedenceAndBadProofAnywhere) {
  const auto& fx = cubic_fixture();
  // Makes a valid proof with its matching input. The randomizers are r and r + 1, so the ten items
  // below differ in both witness and randomizers.
  auto item = [](std::uint64_t x, std::uint64_t r) {
    Groth16Proof p = prove_cubic(x, scalar_from_u64(r), scalar_from_u64(r + 1));
    return Groth16BatchItem{p, {Cubic::output(scalar_from_u64(x))}};
  };
  std::vector<Groth16BatchItem> good;
  for (std::uint64_t i = 0; i < 10; ++i) good.push_back(item(i + 2, i + 100));
  // A batch with nothing queued has nothing to disprove and passes.
  EXPECT_TRUE(verify_groth16_batch(Groth16Batch{}, fx.params.vk).ok());
  // Under pools of 1, 2, 4 and 16 threads (the chunking follows the pool: 10 items make chunks of 10, 5,
  // 3 and 1), a bad item anywhere fails the batch.
  for (std::size_t pool : {1u, 2u, 4u, 16u}) {
    karvel::configure_pool(pool);
    // Verification consumes the batch, so it is filled again from good in each round.
    Groth16Batch all;
    for (const auto& g : good) all.queue(g);
    EXPECT_TRUE(verify_groth16_batch(std::move(all), fx.params.vk).ok()) << pool;
    // With chunks of three, positions 0, 3, 7 and 9 fall into four different chunks, so a failure
    // in each of them has to reach the final result.
    for (std::size_t bad_at : {0u, 3u, 7u, 9u}) {
      Groth16Batch b;
      for (std::size_t i = 0; i < good.size(); ++i) {
        auto it = good[i];
        if (i == bad_at) {
          // Position 7 damages the proof itself and the others damage the public input, so both
          // kinds of bad item are covered.
          if (bad_at == 7) it.proof.c = it.proof.a;
          else it.inputs[0] = it.inputs[0] + Scalar::one();
        }
        b.queue(it);
      }
      auto r = verify_groth16_batch(std::move(b), fx.params.vk);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), ProofVerificationError::InvalidProof) << pool << " " << bad_at;
    }
  }
  karvel::configure_pool(0);
  // An item with a wrong input count wins over an invalid proof.
  Groth16Batch mixed;
  auto wrong = good[1];
  wrong.inputs[0] = wrong.inputs[0] + Scalar::one();
  // The invalid proof is queued first on purpose: the count error of the second item must still be
  // the one reported.
  mixed.queue(wrong);
  auto count = good[2];
  count.inputs.push_back(Scalar::one());
  mixed.queue(count);
  auto r = verify_groth16_batch(std::move(mixed), fx.params.vk);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ProofVerificationError::InvalidVerifyingKey);
  Groth16VerifyingKey noic = fx.params.vk;
  // Without any ic point even a valid proof cannot be checked, and the error names the key.
  noic.ic.clear();
  Groth16Batch one;
  one.queue(good[0]);
  EXPECT_EQ(verify_groth16_batch(std::move(one), noic).error(), ProofVerificationError::InvalidVerifyingKey);
}

TEST(Groth16Batch, WnafMultiexp) {
  auto g = bls12_381::g1_from_affine(bls12_381::g1_generator());
  std::vector<bls12_381::ProjectiveG1> bases = {g, bls12_381::g1_double(g)};
  // Both lists are shorter than bases. The result must then use the first base alone, which gives
  // g for the scalar one.
  std::vector<Scalar> one = {Scalar::one()}, zero = {Scalar::zero()};
  EXPECT_TRUE(bls12_381::g1_ct_eq(g1_wnaf_multiexp(bases, one), g).to_bool_vartime());
  EXPECT_TRUE(bls12_381::g1_is_identity(g1_wnaf_multiexp(bases, zero)).to_bool_vartime());
  // The second scalar is negative, so it wraps to a value near the group order. The bases are g
  // and 2g, so the sum is 12345g - 6g = 12339g.
  std::vector<Scalar> two = {scalar_from_u64(12345), -scalar_from_u64(3)};
  auto expect = bls12_381::g1_add(bls12_381::g1_mul(g, two[0]), bls12_381::g1_mul(bases[1], two[1]));
  EXPECT_TRUE(bls12_381::g1_ct_eq(g1_wnaf_multiexp(bases, two), expect).to_bool_vartime());
}

TEST(Groth16, ConcurrentVerificationWithSharedKey) {
  const auto& fx = cubic_fixture();
  Groth16Proof pr = prove_cubic(9, scalar_from_u64(1), scalar_from_u64(2));
  Scalar y = Cubic::output(scalar_from_u64(9));
  std::vector<std::thread> ts;
  // Each thread writes its own int. A vector<bool> packs several elements into one byte, and
  // writing those from different threads would be a data race.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&, i] { ok[i] = verify_groth16_proof(fx.pvk, pr, std::vector<Scalar>{y}).ok(); });
  // The results may be read only after the joins, which make the threads' writes visible here.
  for (auto& t : ts) t.join();
  for (int v : ok) EXPECT_TRUE(v);
}

}  // namespace

namespace {

TEST(AssignmentRecorder, ValuesEvaluationsAndDensities) {
  using karvel::LinearCombination;
  using karvel::Variable;
  AssignmentRecorder rec;
  auto val = [](std::uint64_t v) { return [v]() -> karvel::R1csResult<Scalar> { return scalar_from_u64(v); }; };
  auto name = [] { return std::string("n"); };
  // Takes input index 0, the place of the constant one, before the other inputs. The
  // b_input_density checks below rely on this order.
  Variable one = rec.alloc_input(name, val(1)).value();
  Variable in1 = rec.alloc_input(name, val(3)).value();
  Variable x = rec.alloc(name, val(5)).value();
  // A failed allocation changes nothing; the next one gets the same index.
  auto bad = rec.alloc(name, []() -> karvel::R1csResult<Scalar> {
    return platform::err(karvel::R1csError::of(karvel::R1csError::Kind::AssignmentMissing));
  });
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(rec.aux_assignment.size(), 1u);
  EXPECT_EQ(rec.a_aux_density.size(), 1u);
  Variable y = rec.alloc(name, val(7)).value();
  Variable c_only = rec.alloc(name, val(9)).value();
  // x has index 0 and the failed allocation used up none, so y gets 1.
  EXPECT_EQ(y.idx.index, 1u);
  // A: input and x; B: y with coefficient zero, x twice with 2 and -2; C: c_only.
  rec.enforce(name, [&](LinearCombination lc) { return std::move(lc).add(in1).add(x); },
              [&](LinearCombination lc) {
                // The value is 0 * 7 + 2 * 5 - 2 * 5 = 0, yet x must be marked as used in B while
                // y must not: density follows the coefficient of each term, not the sum.
                return std::move(lc).add_scaled(Scalar::zero(), y).add_scaled(scalar_from_u64(2), x).add_scaled(-scalar_from_u64(2), x);
              },
              [&](LinearCombination lc) { return std::move(lc).add(c_only); });
  rec.enforce(name, [](LinearCombination lc) { return lc; }, [&](LinearCombination lc) { return std::move(lc).add(one); },
              [](LinearCombination lc) { return lc; });
  ASSERT_EQ(rec.a.size(), 2u);
  EXPECT_EQ(rec.b.size(), 2u);
  EXPECT_EQ(rec.c.size(), 2u);
  // in1 + x = 3 + 5.
  EXPECT_EQ(rec.a[0], scalar_from_u64(8));
  EXPECT_EQ(rec.b[0], Scalar::zero());
  EXPECT_EQ(rec.c[0], scalar_from_u64(9));
  // Each constraint starts from empty combinations, whatever the one before held.
  EXPECT_EQ(rec.a[1], Scalar::zero());
  EXPECT_EQ(rec.b[1], Scalar::one());
  EXPECT_EQ(rec.c[1], Scalar::zero());
  EXPECT_TRUE(rec.a_aux_density.get(0));   // x in A
  EXPECT_FALSE(rec.a_aux_density.get(1));  // y not in A
  EXPECT_TRUE(rec.b_aux_density.get(0));   // x in B, cancelling terms still count
  EXPECT_FALSE(rec.b_aux_density.get(1));  // y only with coefficient zero
  EXPECT_FALSE(rec.a_aux_density.get(2));  // c_only: C only
  EXPECT_FALSE(rec.b_aux_density.get(2));
  // Set by the second constraint, whose B is the constant one.
  EXPECT_TRUE(rec.b_input_density.get(0));
  EXPECT_FALSE(rec.b_input_density.get(1));  // an input in A sets nothing
  EXPECT_EQ(rec.b_input_density.count(), 1u);
  // A term naming a variable that does not exist is a fault.
  EXPECT_THROW(rec.enforce(name, [&](LinearCombination lc) { return std::move(lc).add(Variable::aux(99)); },
                           [](LinearCombination lc) { return lc; }, [](LinearCombination lc) { return lc; }),
               platform::Panic);
}

// Allocates inputs and auxiliary variables alternately, each with its own counted value function,
// and ties each to itself (v * 1 = v).
struct CountingCircuit : karvel::R1csCircuit {
  // The caller owns the vector and must keep it alive during synthesis. Its size sets the number
  // of variables.
  std::vector<int>* calls;
  bool with_values;
  CountingCircuit(std::vector<int>& c, bool v) : calls(&c), with_values(v) {}
  karvel::R1csStatus synthesize(karvel::R1csConstraintSystem& cs) && override {
    for (std::size_t i = 0; i < calls->size(); ++i) {
      auto value = [&, i]() -> karvel::R1csResult<Scalar> {
        // Counted before the failure below, so a call that returns an error is recorded too.
        ++(*calls)[i];
        if (!with_values) return platform::err(karvel::R1csError::of(karvel::R1csError::Kind::AssignmentMissing));
        return scalar_from_u64(i + 1);
      };
      auto name = [] { return std::string("counted"); };
      // Even indices become public inputs and odd ones auxiliary variables. With six variables,
      // the inputs hold 1, 3 and 5.
      auto v = i % 2 == 0 ? cs.alloc_input(name, value) : cs.alloc(name, value);
      if (!v) return platform::err(v.error());
      const karvel::Variable var = v.value();
      karvel::enforce_lcs(cs, LinearCombination().add(var), LinearCombination().add(R1csConstraintSystem::one()),
                          LinearCombination().add(var));
    }
    return karvel::ok();
  }
};

TEST(Groth16, EveryConstraintSystemCallsEachValueFunctionOnce) {
  constexpr std::size_t kVars = 6;
  const std::vector<int> once(kVars, 1);
  std::vector<int> calls(kVars, 0);
  // Key generation runs the blank circuit's value functions too, and still lays out the key.
  auto params = generate_random_parameters(CountingCircuit(calls, false));
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(calls, once) << "parameter generator";
  // The counters are reset before each run; otherwise calls from the previous system would add up
  // and hide a missing or double call.
  calls.assign(kVars, 0);
  auto proof = prove_groth16(CountingCircuit(calls, true), params.value());
  ASSERT_TRUE(proof.ok());
  EXPECT_EQ(calls, once) << "prover";
  std::vector<Scalar> inputs;
  // Rebuilds the public inputs 1, 3 and 5 in the order in which the circuit allocates them.
  for (std::size_t i = 0; i < kVars; i += 2) inputs.push_back(scalar_from_u64(i + 1));
  EXPECT_TRUE(verify_groth16_proof(prepare_groth16_key(params.value().vk), proof.value(), inputs).ok());

  struct System {
    const char* name;
    // False for the shape system, which has to accept a circuit whose value functions all fail.
    bool with_values;
    std::function<karvel::R1csStatus(CountingCircuit)> run;
  } systems[] = {
      {"test system", true,
       [](CountingCircuit c) {
         karvel::TestConstraintSystem cs;
         return std::move(c).synthesize(cs);
       }},
      {"shape system", false,
       [](CountingCircuit c) {
         karvel::ShapeConstraintSystem cs;
         return std::move(c).synthesize(cs);
       }},
      {"namespace view", true,
       [](CountingCircuit c) {
         karvel::TestConstraintSystem cs;
         auto ns = cs.namespace_([] { return std::string("scope"); });
         return std::move(c).synthesize(ns);
       }},
      {"multi-equality accumulator", true,
       [](CountingCircuit c) {
         karvel::TestConstraintSystem cs;
         karvel::MultiEqAccumulator acc(cs);
         return std::move(c).synthesize(acc);
       }},
  };
  for (const auto& sys : systems) {
    calls.assign(kVars, 0);
    EXPECT_TRUE(sys.run(CountingCircuit(calls, sys.with_values)).ok()) << sys.name;
    EXPECT_EQ(calls, once) << sys.name;
  }
  // A failing value function is called once and its error ends the synthesis.
  calls.assign(kVars, 0);
  karvel::TestConstraintSystem cs;
  auto failed = CountingCircuit(calls, false).synthesize(cs);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, karvel::R1csError::Kind::AssignmentMissing);
  // The circuit returns at the first failed allocation, so the other five functions never run.
  EXPECT_EQ(calls, (std::vector<int>{1, 0, 0, 0, 0, 0}));
}

}  // namespace
