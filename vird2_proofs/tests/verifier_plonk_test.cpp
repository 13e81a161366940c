/*
 * Checks verification of whole proofs for two small circuits, from instance values and proof bytes
 * to a status. Keys and one reference proof are built once, and each test then verifies them as
 * they are or with one thing changed. The kind of error shows how far the verifier got: wrong
 * instance shapes are refused before reading, faults in the items ahead of the opening argument
 * are Transcript errors, and faults inside it are Opening errors. A proof that decodes but does
 * not hold ends as ConstraintSystemFailure in the final check.
 */
#include <algorithm>

#include "verifier_circuits.hpp"

using namespace vird2_proofs;
using namespace vird2_test;
using Kind = PlonkError::Kind;

namespace {

// The size parameter 5 gives 2^5 = 32 rows, a number the instance length test relies on.
const Keys<ChainCircuit>& chain_keys() {
  static const Keys<ChainCircuit> k = make_keys(5, ChainCircuit{});
  return k;
}
const Keys<RingCircuit>& ring_keys() {
  static const Keys<RingCircuit> k = make_keys(4, RingCircuit{});
  return k;
}

// The proof's items before the opening argument, in protocol order, true for a point.
std::vector<bool> proof_layout(const VerifyingKey& vk, std::size_t proofs) {
  const ConstraintSystem& cs = vk.cs;
  // Permutation columns are split into sets of this many. The degree must be above 2, or the
  // division on the next line would be by zero.
  const std::size_t chunk = vk.cs_degree - 2;
  // Rounds up: 5 columns in chunks of 2 would give (5 + 1) / 2 = 3 sets, and no columns give no
  // set.
  const std::size_t sets = (cs.permutation.columns.size() + chunk - 1) / chunk;
  const std::size_t lookups = cs.lookups.size();
  std::vector<bool> items;
  auto add = [&items](std::size_t n, bool point) { items.insert(items.end(), n, point); };
  add(proofs * cs.num_advice_columns, true);
  add(proofs * lookups * 2, true);
  add(proofs * sets, true);
  add(proofs * lookups, true);
  // Not multiplied by the number of proofs: these points are shared by the whole transcript, as
  // are the fixed and permutation values further down.
  add(1 + vk.domain.quotient_degree(), true);
  add(proofs * cs.instance_queries.size(), false);
  add(proofs * cs.advice_queries.size(), false);
  add(cs.fixed_queries.size() + 1 + vk.permutation.commitments.size(), false);
  // Each set has three values except one set, which has two, so 2 sets give 5. Without the zero
  // case, 3 * 0 - 1 would wrap around in unsigned arithmetic.
  add(proofs * (sets == 0 ? 0 : 3 * sets - 1), false);
  add(proofs * lookups * 5, false);
  return items;
}

// Makes one instance entry for each number, with a single column holding that one value: {2, 1}
// stands for two proofs with inputs 2 and 1.
OwnedInstances chain_instances(const std::vector<std::uint64_t>& firsts) {
  std::vector<std::vector<std::vector<Fp>>> cols;
  for (std::uint64_t v : firsts) cols.push_back({{fp(v)}});
  return OwnedInstances(std::move(cols));
}

std::string text(const St& st) { return st.ok() ? "ok" : debug(st.error()); }

// One proof of the chain circuit with instance 2, made once.
struct ChainProof {
  // Must be declared before proof, whose initializer reads inst.entries.
  OwnedInstances inst = chain_instances({2});
  std::vector<std::uint8_t> proof = make_proof(chain_keys(), {ChainCircuit{}}, inst.entries, 11);
};
const ChainProof& chain_proof() {
  static const ChainProof p;
  return p;
}

std::array<std::uint8_t, 32> modulus_bytes() {
  // p, little-endian: not a canonical scalar.
  std::array<std::uint8_t, 32> b{};
  const std::uint64_t limbs[4] = {0x992d30ed00000001ull, 0x224698fc094cf91bull, 0, 0x4000000000000000ull};
  // Takes byte i from limb i / 8, low byte first, so byte 0 is 0x01 and byte 31 is 0x40.
  for (std::size_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(limbs[i / 8] >> (8 * (i % 8)));
  return b;
}

}  // namespace

TEST(VerifierPlonk, ProofsOfSmallCircuitsVerify) {
  // Gates with rotations and a fixed column, copies, a lookup and an instance column; one and
  // three proofs in one transcript.
  for (std::size_t proofs : {1u, 3u}) {
    SCOPED_TRACE(proofs);
    std::vector<std::uint64_t> firsts = {2, 1, 0};
    // Keeps the first inputs, so a single proof uses 2 and three proofs use 2, 1 and 0.
    firsts.resize(proofs);
    const OwnedInstances inst = chain_instances(firsts);
    const auto proof = make_proof(chain_keys(), std::vector<ChainCircuit>(proofs), inst.entries, 7);
    ASSERT_EQ(proof.size() % 32, 0u);
    // Strictly longer than the layout, because the opening argument follows the items listed
    // there.
    ASSERT_GT(proof.size(), 32 * proof_layout(chain_keys().pk.vk, proofs).size());
    ProofCursor cursor{proof, 0};
    TranscriptReader r(cursor);
    const St st = verify_plonk_proof(chain_keys().params, chain_keys().pk.vk, Msm(chain_keys().params), inst.entries, r);
    EXPECT_TRUE(st.ok()) << text(st);
    // Verification must stop exactly at the end; an unread rest would mean that prover and
    // verifier disagree on the layout.
    EXPECT_EQ(cursor.position, proof.size());
  }
  // One column per permutation set and no lookup; four instance columns in all take the batch
  // conversion of the instance commitments.
  for (std::size_t proofs : {1u, 4u}) {
    SCOPED_TRACE(proofs);
    std::vector<std::vector<std::vector<Fp>>> cols;
    for (std::size_t p = 0; p < proofs; ++p) cols.push_back({{fp(5 + p)}});
    const OwnedInstances inst(std::move(cols));
    const auto proof = make_proof(ring_keys(), std::vector<RingCircuit>(proofs), inst.entries, 9);
    const St st = verify(ring_keys(), inst.entries, proof);
    EXPECT_TRUE(st.ok()) << text(st);
  }
}

TEST(VerifierPlonk, ZeroProofsStillReadTheSharedPart) {
  const std::vector<InstanceEntry> none;
  // With no proofs the per-proof counts drop to zero, but the shared points, the shared values and
  // the opening argument are still written and must be read.
  const auto proof = make_proof(chain_keys(), std::vector<ChainCircuit>{}, none, 3);
  ProofCursor cursor{proof, 0};
  TranscriptReader r(cursor);
  const St st = verify_plonk_proof(chain_keys().params, chain_keys().pk.vk, Msm(chain_keys().params), none, r);
  EXPECT_TRUE(st.ok()) << text(st);
  EXPECT_EQ(cursor.position, proof.size());
}

TEST(VerifierPlonk, TrailingBytesAreLeftToTheCaller) {
  const ChainProof& cp = chain_proof();
  std::vector<std::uint8_t> longer = cp.proof;
  // The 40 extra bytes are not a whole number of items, and verification succeeds without reading
  // them.
  longer.insert(longer.end(), 40, 0xab);
  ProofCursor cursor{longer, 0};
  TranscriptReader r(cursor);
  const St st = verify_plonk_proof(chain_keys().params, chain_keys().pk.vk, Msm(chain_keys().params), cp.inst.entries, r);
  EXPECT_TRUE(st.ok()) << text(st);
  // A caller that wants nothing after the proof has to compare the position with the length
  // itself.
  EXPECT_EQ(cursor.position, cp.proof.size());
}

TEST(VerifierPlonk, FalseStatementsAreRejected) {
  const ChainProof& cp = chain_proof();
  // Another public input than the one proven.
  const OwnedInstances other = chain_instances({3});
  St st = verify(chain_keys(), other.entries, cp.proof);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, Kind::ConstraintSystemFailure);

  // A witness that breaks the product gate on row 1: the prover still writes a proof.
  ChainCircuit bad;
  bad.bad_row = 1;
  const auto bad_proof = make_proof(chain_keys(), {bad}, cp.inst.entries, 12);
  st = verify(chain_keys(), cp.inst.entries, bad_proof);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, Kind::ConstraintSystemFailure);

  // A proof of a different circuit.
  const OwnedInstances ring_inst(std::vector<std::vector<std::vector<Fp>>>{{{fp(2)}}});
  const auto ring_proof = make_proof(ring_keys(), {RingCircuit{}}, ring_inst.entries, 4);
  // The two circuits have different layouts, so the bytes are read under the wrong roles. The test
  // does not fix which error comes of that.
  st = verify(chain_keys(), cp.inst.entries, ring_proof);
  EXPECT_FALSE(st.ok());
}

TEST(VerifierPlonk, EveryTamperedItemFails) {
  const ChainProof& cp = chain_proof();
  const std::size_t items = cp.proof.size() / 32;
  // Items below this index belong to the main protocol and the rest to the opening argument; that
  // border decides which error kinds are acceptable.
  const std::size_t driver_items = proof_layout(chain_keys().pk.vk, 1).size();
  for (std::size_t i = 0; i < items; ++i) {
    // Flips the lowest bit of the first byte and of one in the middle of each item.
    for (std::size_t byte : {0u, 17u}) {
      std::vector<std::uint8_t> t = cp.proof;
      t[32 * i + byte] ^= 0x01;
      const St st = verify(chain_keys(), cp.inst.entries, t);
      ASSERT_FALSE(st.ok()) << "item " << i << " byte " << byte;
      // A changed point usually stops decoding; a changed scalar shows in the final check.
      if (i < driver_items) {
        EXPECT_TRUE(st.error().kind == Kind::Transcript || st.error().kind == Kind::ConstraintSystemFailure) << i;
      } else {
        EXPECT_TRUE(st.error().kind == Kind::Opening || st.error().kind == Kind::ConstraintSystemFailure) << i;
      }
    }
  }
}

TEST(VerifierPlonk, TruncatedProofsFailWithTheReadersError) {
  const ChainProof& cp = chain_proof();
  // Two proofs in one transcript, so that cuts also fall among the items repeated for the second
  // proof.
  const OwnedInstances two = chain_instances({2, 1});
  const auto two_proof = make_proof(chain_keys(), std::vector<ChainCircuit>(2), two.entries, 8);
  struct Case {
    // Spans into the instances and proofs above, which must outlive the cases.
    std::span<const InstanceEntry> entries;
    std::span<const std::uint8_t> proof;
    std::size_t driver_bytes;
  };
  for (const Case& c : {Case{cp.inst.entries, cp.proof, 32 * proof_layout(chain_keys().pk.vk, 1).size()},
                        Case{two.entries, two_proof, 32 * proof_layout(chain_keys().pk.vk, 2).size()}}) {
    SCOPED_TRACE(c.entries.size());
    // 13 has no common factor with 32, so the cuts reach different offsets inside the items as
    // well as their borders: 13, 26, then 39, which is 7 bytes into item 1.
    for (std::size_t len = 0; len < c.proof.size(); len += 13) {
      const St st = verify(chain_keys(), c.entries, c.proof.subspan(0, len));
      ASSERT_FALSE(st.ok()) << len;
      // At exactly driver_bytes the items before the opening argument are complete, so the error
      // already comes from the opening.
      if (len < c.driver_bytes) {
        ASSERT_EQ(st.error().kind, Kind::Transcript) << len;
        EXPECT_EQ(st.error().message_text, "failed to fill whole buffer");
        EXPECT_EQ(message(st.error()), "Transcript error: failed to fill whole buffer");
      } else {
        EXPECT_EQ(st.error().kind, Kind::Opening) << len;
      }
    }
  }
  // The stride of 13 need not land on the last byte, so the shortest possible cut is tested on its
  // own.
  const St one_short = verify(chain_keys(), cp.inst.entries, std::span(cp.proof.data(), cp.proof.size() - 1));
  ASSERT_FALSE(one_short.ok());
  EXPECT_EQ(one_short.error().kind, Kind::Opening);
}

TEST(VerifierPlonk, RandomBytesNeverVerifyAndNeverCrash) {
  const ChainProof& cp = chain_proof();
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(99);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::uint8_t> t = cp.proof;
    if (round < 20) {
      for (std::uint8_t& b : t) b = static_cast<std::uint8_t>(rng());  // garbage of the right length
    } else {
      // The mask lies between 1 and 255, so a hit changes the byte it lands on.
      for (int k = 0; k < 4; ++k) t[rng() % t.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);  // a few bytes
    }
    EXPECT_FALSE(verify(chain_keys(), cp.inst.entries, t).ok()) << round;
  }
}

TEST(VerifierPlonk, NonCanonicalItemsFailWithTheReadersError) {
  const ChainProof& cp = chain_proof();
  const std::vector<bool> layout = proof_layout(chain_keys().pk.vk, 1);
  // Points come before scalars in the layout, so the first false entry is also the number of
  // points, and the item just before it is the last point.
  const std::size_t first_scalar = static_cast<std::size_t>(std::find(layout.begin(), layout.end(), false) - layout.begin());
  std::array<std::uint8_t, 32> top_bit{};
  top_bit[31] = 0x80;  // x = 0 with the sign set: no such point
  std::array<std::uint8_t, 32> big_x{};
  // Together with the next line this gives 2^255 - 1, which is also above p and so serves as the
  // bad scalar in the last case.
  big_x.fill(0xff);
  big_x[31] = 0x7f;  // x above q
  struct Case {
    const char* name;
    std::size_t item;
    std::array<std::uint8_t, 32> bytes;
    std::string message;
  };
  // The items lie at both ends of the point range and of the scalar range. The message tells a
  // point at infinity, a bad point encoding and a bad scalar encoding apart.
  const std::vector<Case> cases = {
      {"identity advice commitment", 0, {}, "cannot write points at infinity to the transcript"},
      {"x = 0 with the sign bit", 1, top_bit, "invalid point encoding in proof"},
      {"x not below q", first_scalar - 1, big_x, "invalid point encoding in proof"},
      {"scalar equal to p", first_scalar, modulus_bytes(), "invalid field element encoding in proof"},
      {"scalar with the top bit set", layout.size() - 1, big_x, "invalid field element encoding in proof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> t = cp.proof;
    // Replaces one whole item. Those before it stay valid, so the reader gets as far as this one
    // and its error is the one reported.
    std::copy(c.bytes.begin(), c.bytes.end(), t.begin() + static_cast<std::ptrdiff_t>(32 * c.item));
    const St st = verify(chain_keys(), cp.inst.entries, t);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, Kind::Transcript);
    EXPECT_EQ(st.error().message_text, c.message);
  }
  // In the opening argument the same faults are Opening.
  std::vector<std::uint8_t> t = cp.proof;
  // The first item after the layout is the first point of the opening argument; zero bytes encode
  // the point at infinity.
  std::fill(t.begin() + static_cast<std::ptrdiff_t>(32 * layout.size()),
            t.begin() + static_cast<std::ptrdiff_t>(32 * layout.size() + 32), 0);
  const St st = verify(chain_keys(), cp.inst.entries, t);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, Kind::Opening);
}

TEST(VerifierPlonk, InstanceShapesAreCheckedBeforeReading) {
  const ChainProof& cp = chain_proof();
  // The rows left for instance values: 32 minus the blinding rows and one more. With 5 blinding
  // rows, for example, 26 values would fit.
  const std::size_t longest = 32 - (blinding_row_count(chain_keys().pk.vk.cs) + 1);
  std::vector<Fp> full(longest, fp(9));
  full[0] = fp(2);
  std::vector<Fp> too_long = full;
  too_long.push_back(fp(9));
  const std::vector<Fp> two = {fp(2)};
  struct Case {
    const char* name;
    std::vector<InstanceEntry> entries;
    Kind kind;
  };
  // The third case fixes the order of the checks: column counts are compared for all entries
  // before a length is looked at, so the wrong count wins over the oversized column in front of
  // it.
  const std::vector<Case> cases = {
      {"no instance column", {InstanceEntry{}}, Kind::InvalidInstances},
      {"two instance columns", {{two, two}}, Kind::InvalidInstances},
      {"oversized column first, wrong count last", {{too_long}, {two, two}}, Kind::InvalidInstances},
      {"one value beyond the usable rows", {{too_long}}, Kind::InstanceTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProofCursor cursor{cp.proof, 0};
    TranscriptReader r(cursor);
    // A reader that has taken in nothing. Equal digests below show that the refused call neither
    // read proof bytes nor absorbed anything into the transcript.
    const TranscriptReader fresh(std::span<const std::uint8_t>{});
    const St st = verify_plonk_proof(chain_keys().params, chain_keys().pk.vk, Msm(chain_keys().params), c.entries, r);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, c.kind);
    EXPECT_EQ(cursor.position, 0u);
    EXPECT_EQ(r.state_digest(), fresh.state_digest());
  }
  // A column of exactly the usable rows is accepted (rows past 0 are unconstrained here).
  const std::vector<InstanceEntry> entries = {{full}};
  // The prover gets the same full column, since both sides must use equal instances.
  const auto proof = make_proof(chain_keys(), {ChainCircuit{}}, entries, 5);
  const St st = verify(chain_keys(), entries, proof);
  EXPECT_TRUE(st.ok()) << text(st);
}

TEST(VerifierPlonk, BatchVerificationAcceptsGoodProofsAndRejectsOneBad) {
  std::vector<OwnedInstances*> owned;
  // Held through pointers, so the instance objects stay where they are while this vector grows.
  std::vector<std::unique_ptr<OwnedInstances>> keep;
  std::vector<std::vector<std::uint8_t>> proofs;
  for (std::uint64_t v : {2u, 1u, 0u}) {
    keep.push_back(std::make_unique<OwnedInstances>(chain_instances({v})));
    proofs.push_back(make_proof(chain_keys(), {ChainCircuit{}}, keep.back()->entries, 20 + v));
  }
  // Filled after the loop above has finished. The items refer to proof bytes stored in proofs,
  // which must stay alive and unchanged while they are in use.
  std::vector<BatchItem> items;
  for (std::size_t i = 0; i < proofs.size(); ++i) items.push_back({keep[i]->entries, proofs[i]});
  St st = verify_plonk_proofs_batch(chain_keys().params, chain_keys().pk.vk, items);
  EXPECT_TRUE(st.ok()) << text(st);
  // An empty batch is accepted.
  EXPECT_TRUE(verify_plonk_proofs_batch(chain_keys().params, chain_keys().pk.vk, {}).ok());

  // One proof checked against the wrong public input, or with a changed final scalar.
  const OwnedInstances wrong = chain_instances({5});
  std::vector<BatchItem> bad = items;
  bad[1].instances = wrong.entries;
  st = verify_plonk_proofs_batch(chain_keys().params, chain_keys().pk.vk, bad);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, Kind::ConstraintSystemFailure);
  std::vector<std::uint8_t> changed = proofs[2];
  // 40 bytes from the end is byte 24 of the last but one item, the scalar c. It still decodes, so
  // the fault gets through to the combined final check.
  changed[changed.size() - 40] ^= 1;
  // Starts again from the good items, so that one member alone is wrong each time.
  bad = items;
  bad[2].proof = changed;
  st = verify_plonk_proofs_batch(chain_keys().params, chain_keys().pk.vk, bad);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, Kind::ConstraintSystemFailure);
  // Reading errors of any member are reported as they are.
  bad = items;
  // 64 bytes hold two items, so reading ends among the first commitments and gives Transcript
  // instead of a failed final check.
  bad[0].proof = std::span(proofs[0].data(), 64);
  st = verify_plonk_proofs_batch(chain_keys().params, chain_keys().pk.vk, bad);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, Kind::Transcript);
}

TEST(VerifierPlonk, CallerAbsorbedValuesMustMatch) {
  // The caller may absorb its own values first; prover and verifier must agree on them.
  const ChainProof& cp = chain_proof();
  TranscriptReader r(cp.proof);
  // The prover did not absorb 77, so the challenges differ from the ones the proof was made with.
  // The items still decode, and the mismatch shows in the final check.
  r.absorb_scalar(fp(77));
  const St st = verify_plonk_proof(chain_keys().params, chain_keys().pk.vk, Msm(chain_keys().params), cp.inst.entries, r);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, Kind::ConstraintSystemFailure);
}
