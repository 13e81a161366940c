#pragma once
// Shared pieces of the BTC spend tests: a small in-memory token tree, two accounts, and spends built once
// per test binary (proving takes seconds): one without rights, one with a right whose proof comes from a
// stand-in deposit-right proof system that binds its proof to the signature hash like the real one.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/btc_spend_builder.hpp"
#include "brelm_token_primitives/token_bundle.hpp"
#include "platform/error_text.hpp"
#include "platform/sha256.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara_test_support/builder_support.hpp"

namespace brelm_token_primitives::test {

// Leaves at positions 0 .. n-1 of a depth-32 tree; `size_override` pretends to hold more leaves.
class MemoryTokenTree final : public TokenTreeState {
 public:
  std::vector<tesmara::MerkleHashTesmara> leaves;
  std::uint64_t size_override = 0;

  std::uint64_t size() const override { return size_override ? size_override : leaves.size(); }
  platform::Result<tesmara::Anchor, WitnessTreeError> root() const override { return climb(0, nullptr); }
  platform::Result<tesmara::MerklePath, WitnessTreeError> path(std::uint32_t position) const override {
    if (position >= leaves.size()) return platform::err(witness_tree_error::MissingWitness{});
    tesmara::MerklePath p;
    p.position = position;
    climb(position, &p);
    return p;
  }

 private:
  tesmara::Anchor climb(std::uint32_t position, tesmara::MerklePath* path) const {
    std::vector<tesmara::MerkleHashTesmara> level = leaves;
    std::uint64_t index = position;
    for (std::uint8_t l = 0; l < tesmara::kMerkleDepth; ++l) {
      if (level.size() % 2 == 1) level.push_back(tesmara::tesmara_empty_root(l));
      if (level.empty()) level = {tesmara::tesmara_empty_root(l), tesmara::tesmara_empty_root(l)};
      if (path) path->auth_path[l] = level[index ^ 1];
      std::vector<tesmara::MerkleHashTesmara> up;
      for (std::size_t i = 0; i < level.size(); i += 2) up.push_back(tesmara::tesmara_merkle_combine(l, level[i], level[i + 1]));
      level = std::move(up);
      index >>= 1;
    }
    return level[0];
  }
};

inline Bytes32 filled(std::uint8_t b) {
  Bytes32 out;
  out.fill(b);
  return out;
}

// The stand-in proof system: real value commitments (the balance depends on them), hashed root and nullifier,
// and a "proof" that is SHA-256 of the public values and the binding, repeated.
inline DepositRightPublicBytes fake_public_values(const DepositRightWitness& w) {
  DepositRightPublicBytes p{};
  const auto root = platform::sha256(w.siblings[0]);
  std::vector<std::uint8_t> nf_in(w.secret.expose().begin(), w.secret.expose().end());
  nf_in.insert(nf_in.end(), w.nonce.begin(), w.nonce.end());
  const auto nf = platform::sha256(nf_in);
  auto blind = tesmara::ValueCommitTrapdoor::from_bytes(w.value_blind.expose());
  const auto cv = tesmara::value_commitment_derive(tesmara::ValueSum::from_i64(static_cast<std::int64_t>(w.amount)),
                                                   blind.value);
  const Bytes32 cv_bytes = cv.to_bytes();
  std::memcpy(p.data(), root.data(), 32);
  std::memcpy(p.data() + 32, nf.data(), 32);
  std::memcpy(p.data() + 64, cv_bytes.data(), 32);
  return p;
}
inline std::vector<std::uint8_t> fake_proof(const DepositRightPublicBytes& p, const Bytes32& binding) {
  std::vector<std::uint8_t> in(p.begin(), p.end());
  in.insert(in.end(), binding.begin(), binding.end());
  const auto h = platform::sha256(in);
  std::vector<std::uint8_t> proof(kDepositRightProofSize);
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = h[i % 32];
  return proof;
}
inline DepositRightProver fake_prover() {
  return DepositRightProver{
      [](const DepositRightWitness& w) -> platform::Result<DepositRightPublicBytes, DepositRightError> {
        return fake_public_values(w);
      },
      [](const DepositRightWitness& w, const Bytes32& binding) -> platform::Result<std::vector<std::uint8_t>, DepositRightError> {
        return fake_proof(fake_public_values(w), binding);
      }};
}
inline DepositRightVerifier fake_verifier() {
  return [](const DepositRightPublicBytes& p, const Bytes32& binding,
            std::span<const std::uint8_t> proof) -> platform::Status<DepositRightError> {
    if (proof.size() != kDepositRightProofSize) return platform::err(deposit_right_error::InvalidProofSize{});
    const auto expected = fake_proof(p, binding);
    if (!std::equal(expected.begin(), expected.end(), proof.begin())) return platform::err(deposit_right_error::InvalidProof{});
    return {};
  };
}

inline DepositRightWitness right_witness(std::uint8_t seed, std::uint64_t amount) {
  DepositRightWitness w;
  for (auto& s : w.siblings) s = filled(seed);
  w.secret = platform::SecretBytes<32>(filled(static_cast<std::uint8_t>(seed + 1)));
  w.nonce = filled(static_cast<std::uint8_t>(seed + 2));
  // Canonical for small seeds (the real proof system decodes every field): below both moduli.
  w.value_blind = platform::SecretBytes<32>(filled(static_cast<std::uint8_t>(seed & 0x0F)));
  w.amount = amount;
  w.position = seed;
  return w;
}

struct Accounts {
  std::array<std::uint8_t, 32> alice_key{};
  std::array<std::uint8_t, 32> bob_key{};
  tesmara::FullViewingKey alice;
  tesmara::FullViewingKey bob;
  Receiver alice_receiver{};
  Receiver bob_receiver{};
  static Accounts make() {
    std::array<std::uint8_t, 32> a{}, b{};
    a.fill(0x41);
    b.fill(0x42);
    return Accounts{a, b, account_keys_from_secret(a).value(), account_keys_from_secret(b).value(),
                    token_receiver_from_secret(a).value(), token_receiver_from_secret(b).value()};
  }
};

// A note of `value` for alice at position 0 of a fresh tree.
struct FundedTree {
  MemoryTokenTree tree;
  TokenNoteRecord record;
};
inline FundedTree fund(const Accounts& acc, std::uint64_t value, std::uint64_t seed) {
  tesmara::test::SeededRandom rng(seed);
  const auto address = *tesmara::TesmaraAddress::from_raw_bytes(acc.alice_receiver);
  tesmara::Note note = tesmara::tesmara_note_new(address, tesmara::NoteValue{value}, tesmara::tesmara_rho_dummy(rng),
                                                 tesmara::NoteVersion::V2, rng);
  FundedTree f{MemoryTokenTree{}, TokenNoteRecord{note, acc.alice.nullifier(note).to_bytes(), 0}};
  f.tree.leaves.push_back(tesmara::MerkleHashTesmara{tesmara::tesmara_note_cmx(note).inner});
  return f;
}

// The value of a fixture step that must succeed; its error text otherwise.
template <class T>
T must(platform::Result<T, std::string> r) {
  if (!r.ok()) {
    std::fprintf(stderr, "fixture failed: %s\n", r.error().c_str());
    std::abort();
  }
  return std::move(r).value();
}
template <class T, class E>
T must(platform::Result<T, E> r) {
  return must(platform::as_text_error(std::move(r)));
}

inline const Bytes32 kContextA = filled(0xC1);
inline const Bytes32 kContextR = filled(0xC2);

// Built once: A spends alice's 10,000 into 6,000 for bob and 4,000 change (no rights, context A); R brings a
// 5,000 deposit right into a note for bob (public balance 0, context R).
struct Spends {
  Accounts acc = Accounts::make();
  FundedTree funded = fund(acc, 10'000, 7);
  std::vector<std::uint8_t> without_rights;
  std::vector<std::uint8_t> with_rights;
};
inline const Spends& spends() {
  static const Spends s = [] {
    Spends s;
    const TokenOutput outs[] = {{s.acc.bob_receiver, 6'000}, {s.acc.alice_receiver, 4'000}};
    const TokenNoteRecord records[] = {s.funded.record};
    const BtcBundleInputs a{s.acc.alice_key, &s.funded.tree, records, outs};
    s.without_rights = must(build_token_spend(a, 1, kContextA));
    MemoryTokenTree empty;
    const TokenOutput r_out[] = {{s.acc.bob_receiver, 5'000}};
    const BtcBundleInputs r{s.acc.alice_key, &empty, {}, r_out};
    const DepositRightWitness rights[] = {right_witness(3, 5'000)};
    s.with_rights = must(build_btc_spend_with_rights(r, 0, rights, 0, kContextR, fake_prover()));
    return s;
  }();
  return s;
}

}  // namespace brelm_token_primitives::test
