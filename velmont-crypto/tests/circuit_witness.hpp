/*
 * Builds a matched pair for each proof type: a circuit filled with its private witness, and the
 * public values computed separately from the same inputs. The two builders seed one mt19937_64 and
 * pass it by reference to each helper, so equal arguments give equal fixtures and the order of
 * draws is part of the result. The inputs() methods then pack the public values into the array
 * that goes with the proof.
 */
#pragma once
// Native witnesses for the Spend and Output circuits (tests and benchmarks): keys, an address, the note
// commitment, a 32-level path with its root, the nullifier and the public inputs, all computed outside
// the circuit by the key, note, value and tree functions.
#include <array>
#include <optional>
#include <random>

#include "platform/panic.hpp"
#include "velmont_crypto/circuit/output.hpp"
#include "velmont_crypto/circuit/spend.hpp"
#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/keys.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/pedersen.hpp"
#include "velmont_crypto/primitives.hpp"
#include "velmont_crypto/value.hpp"

namespace circuit_witness {

using namespace velmont_crypto;
using karvel::Scalar;
using ternak::ExtendedPoint;
using ternak::TernakScalar;

// Takes the low byte of 64 generator outputs, so each call moves rng on by 64 steps. Adding or
// reordering calls in a builder changes every value drawn after that point.
inline TernakScalar random_scalar(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return ternak::ternak_scalar_from_wide(b);
}
inline Scalar random_base(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return bls12_381::scalar_from_bytes_wide(b);
}

// Changes only the first diversifier byte and returns the first address that exists, since some
// diversifiers have none. The cast wraps the byte: with start 250, i = 6 gives 256, stored as 0,
// so all 256 values are tried once.
inline PaymentAddress address_for(const IncomingViewingKey& ivk, std::uint8_t start) {
  Diversifier d;
  for (int i = 0; i < 256; ++i) {
    d.bytes[0] = static_cast<std::uint8_t>(start + i);
    if (auto a = velmont_ivk_address(ivk, d)) return *a;
  }
  platform::panic("no valid diversifier");
  return *velmont_ivk_address(ivk, d);
}

// The note and its commitment, from the note module.
inline Note note_of(const PaymentAddress& addr, std::uint64_t value, const TernakScalar& rcm) {
  return Note(addr, NoteValue::from_raw(value), Rseed::before_drp212(rcm));
}
inline ExtendedPoint native_note_commitment(std::uint64_t value, const PaymentAddress& addr, const TernakScalar& rcm) {
  return velmont_note_commitment(note_of(addr, value, rcm)).p;
}

// Everything a spend proof states, built natively next to its circuit witness.
struct SpendFixture {
  SpendCircuit circuit;
  ExtendedPoint rk, cv;
  Scalar anchor;
  std::array<std::uint8_t, 32> nf;
  std::uint64_t position;

  std::array<Scalar, 7> inputs() const { return spend_public_inputs(rk, cv, anchor, nf); }
};

// The position must fit in kSpendTreeDepth bits. Higher bits never reach the path, yet the
// nullifier receives the whole number, so the two would then describe different leaves.
inline SpendFixture make_spend(std::uint64_t seed, std::uint64_t value, std::uint64_t position) {
  std::mt19937_64 rng(seed);
  auto ask = velmont_ask_from_scalar(random_scalar(rng));
  // Optional because the constructor can refuse its parts; the loop draws a new nsk until one is
  // accepted.
  std::optional<ProofGenerationKey> pgk;
  while (!pgk) pgk = velmont_proof_key_from_parts(ask->validating_key(), random_scalar(rng));
  ViewingKey vk = velmont_proof_key_viewing_key(*pgk);
  PaymentAddress addr = address_for(velmont_viewing_key_ivk(vk), static_cast<std::uint8_t>(rng()));
  TernakScalar rcm = random_scalar(rng), alpha = random_scalar(rng);
  ValueCommitTrapdoor rcv(random_scalar(rng));

  SpendFixture f;
  f.position = position;
  f.circuit.value_commitment_opening = ValueCommitmentOpening{NoteValue::from_raw(value), rcv};
  f.circuit.proof_generation_key = *pgk;
  f.circuit.payment_address = addr;
  f.circuit.commitment_randomness = rcm;
  f.circuit.ar = alpha;
  ExtendedPoint cm = native_note_commitment(value, addr, rcm);
  Node cur = Node::from_base(ternak::ternak_point_to_affine(cm).u);
  for (std::size_t i = 0; i < kSpendTreeDepth; ++i) {
    // Bit i of the position says whether the node at level i is a right child. Position 5, binary
    // 101, is right at level 0, left at level 1, right at level 2 and left above that.
    AuthPathStep step{random_base(rng), ((position >> i) & 1) != 0};
    f.circuit.auth_path[i] = step;
    Node sib = Node::from_base(step.sibling);
    // The running node goes on its own side of the hash, so a right child has its sibling hashed
    // first. The level number is hashed too, which makes the order of levels matter.
    cur = step.is_right ? velmont_merkle_hash(static_cast<std::uint8_t>(i), sib, cur)
                        : velmont_merkle_hash(static_cast<std::uint8_t>(i), cur, sib);
  }
  f.anchor = *ternak::ternak_base_from_bytes(cur.repr);
  f.circuit.anchor = f.anchor;
  // rk is ak plus alpha times the spending-key generator, the public counterpart of adding alpha
  // to ask.
  f.rk = ternak::ternak_point_add(proof_key_ak_point(*pgk), ternak::ternak_point_mul(GEN_SPENDING_KEY().p, alpha));
  f.cv = value_commitment(NoteValue::from_raw(value), rcv).p;
  f.nf = velmont_note_nullifier(note_of(addr, value, rcm), vk.nk(), position).bytes;
  return f;
}

struct OutputFixture {
  OutputCircuit circuit;
  ExtendedPoint cv, epk;
  Scalar cmu;
  std::array<Scalar, 5> inputs() const { return output_public_inputs(cv, epk, cmu); }
};

inline OutputFixture make_output(std::uint64_t seed, std::uint64_t value) {
  std::mt19937_64 rng(seed);
  // Setting the lowest bit makes the scalar odd, hence never zero.
  auto ivk = velmont_ivk_from_scalar(ternak::ternak_scalar_from_u64(rng() | 1));
  PaymentAddress addr = address_for(*ivk, static_cast<std::uint8_t>(rng()));
  TernakScalar rcm = random_scalar(rng), esk = random_scalar(rng);
  ValueCommitTrapdoor rcv(random_scalar(rng));
  OutputFixture f;
  f.circuit.value_commitment_opening = ValueCommitmentOpening{NoteValue::from_raw(value), rcv};
  f.circuit.payment_address = addr;
  f.circuit.commitment_randomness = rcm;
  f.circuit.esk = esk;
  f.cv = value_commitment(NoteValue::from_raw(value), rcv).p;
  // The ephemeral key uses the address's own g_d as its base, not a fixed generator.
  f.epk = velmont_ka_derive_public(esk, addr.g_d().p);
  f.cmu = ternak::ternak_point_to_affine(native_note_commitment(value, addr, rcm)).u;
  return f;
}

}  // namespace circuit_witness
