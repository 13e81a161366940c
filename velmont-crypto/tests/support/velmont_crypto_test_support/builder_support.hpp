#pragma once
// Fixtures of the builder, prover and verifier tests: a seeded random source, wallet keys, a small tree
// of real notes with their paths and anchor, and Groth16 parameters generated once per test process.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "groth16/generator.hpp"
#include "platform/panic.hpp"
#include "velmont_crypto/builder.hpp"
#include "velmont_crypto/builder/pcdt.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/prover.hpp"

namespace builder_test {

using namespace velmont_crypto;

// Deterministic stand-in for the operating system's source; counts what it hands out.
class SeededRng final : public RandomSource {
 public:
  explicit SeededRng(std::uint64_t seed) : g_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    ++calls;
    bytes += out.size();
    for (auto& b : out) b = static_cast<std::uint8_t>(g_() >> 56);
  }
  std::size_t calls = 0, bytes = 0;

 private:
  std::mt19937_64 g_;
};

inline ExtendedSpendingKey wallet_key(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(tag);
  auto k = velmont_extsk_master(seed);
  if (!k) platform::panic("test seed gives a key");
  return *k;
}

inline PaymentAddress default_address(const ExtendedSpendingKey& k) { return velmont_extsk_default_address(k).second; }

// Up to four notes at positions 0..3 of an otherwise empty tree, their paths and the tree's root.
struct NoteTree {
  std::vector<Note> notes;
  std::vector<AuthPath> paths;
  Node anchor;
};

inline NoteTree note_tree(const std::vector<Note>& notes) {
  if (notes.size() > 4) platform::panic("note_tree holds at most four notes");
  std::array<Node, 4> leaves;
  leaves.fill(velmont_empty_leaf());
  for (std::size_t i = 0; i < notes.size(); ++i) leaves[i] = velmont_note_cmu(notes[i]).to_node();
  const std::array<Node, 2> level1 = {velmont_merkle_hash(0, leaves[0], leaves[1]),
                                      velmont_merkle_hash(0, leaves[2], leaves[3])};
  NoteTree t;
  t.notes = notes;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    std::vector<Node> s;
    s.push_back(leaves[i ^ 1]);
    s.push_back(level1[(i >> 1) ^ 1]);
    for (std::uint8_t h = 2; h < kTreeDepth; ++h) s.push_back(velmont_empty_root(h));
    t.paths.push_back(*AuthPath::from_parts(std::move(s), i));
  }
  Node cur = velmont_merkle_hash(1, level1[0], level1[1]);
  for (std::uint8_t h = 2; h < kTreeDepth; ++h) cur = velmont_merkle_hash(h, cur, velmont_empty_root(h));
  t.anchor = cur;
  return t;
}

inline Note note_to(const PaymentAddress& a, std::uint64_t value, std::uint8_t seed_tag) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(seed_tag);
  return Note(a, NoteValue::from_raw(value), Rseed::after_drp212(seed));
}

inline Memo memo_of(std::uint8_t b) {
  Memo m{};
  m[0] = b;
  return m;
}

inline std::array<std::uint8_t, 32> sighash_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> h{};
  h.fill(b);
  return h;
}

// Proving parameters from a local one-party setup, generated on first use.
inline const VelmontOutputParameters& output_params() {
  static const VelmontOutputParameters p = [] {
    OutputCircuit blank;
    return VelmontOutputParameters{groth16::generate_random_parameters(blank).value()};
  }();
  return p;
}
inline const VelmontSpendParameters& spend_params() {
  static const VelmontSpendParameters p = [] {
    SpendCircuit blank;
    return VelmontSpendParameters{groth16::generate_random_parameters(blank).value()};
  }();
  return p;
}
inline VelmontProver prover() { return VelmontProver{spend_params(), output_params()}; }
inline const groth16::Groth16PreparedKey& spend_pvk() {
  static const auto k = groth16::prepare_groth16_key(spend_params().params.vk);
  return k;
}
inline const groth16::Groth16PreparedKey& output_pvk() {
  static const auto k = groth16::prepare_groth16_key(output_params().params.vk);
  return k;
}

// A wallet with spendable notes under one anchor and a payee.
struct Wallet {
  ExtendedSpendingKey key = wallet_key(7);
  PaymentAddress addr = default_address(key);
  NoteTree tree = note_tree({note_to(addr, 1000, 1), note_to(addr, 2000, 2), note_to(addr, 3000, 3)});
  PaymentAddress payee = default_address(wallet_key(9));
  const FullViewingKey& fvk() const { return key.expsk().fvk(); }
};

// Builds, proves and signs: the given spends of the wallet's notes and outputs of the given values.
inline AuthorizedBundle authorized_bundle(const Wallet& w, std::span<const std::size_t> spends,
                                          std::span<const std::uint64_t> outputs,
                                          std::span<const std::uint8_t, 32> sighash, std::uint64_t seed) {
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), w.tree.anchor);
  for (auto i : spends)
    if (!b.add_spend(w.fvk(), w.tree.notes[i], w.tree.paths[i]).ok()) platform::panic("add_spend");
  for (auto v : outputs)
    if (!b.add_output(w.fvk().ovk, w.payee, NoteValue::from_raw(v), Memo{}).ok()) platform::panic("add_output");
  SeededRng rng(seed);
  auto built = std::move(b).build(std::span<const ExtendedSpendingKey>(&w.key, 1), rng);
  if (!built.ok() || !built.value()) platform::panic("build");
  ProvenBundle proven = velmont_prove_bundle(std::move(built.value()->bundle), prover(), rng);
  velmont_sign_spends(proven, w.key.expsk().ask(), sighash, rng);
  auto auth = velmont_apply_binding_signature(proven, sighash, rng);
  if (!auth.ok()) platform::panic("apply_binding_signature");
  return std::move(auth).value();
}

// One spend of 1000 and outputs of 600 and 300 (value balance 100), under sighash_of(1), made once.
inline const AuthorizedBundle& sample_bundle() {
  static const AuthorizedBundle b = [] {
    Wallet w;
    const std::size_t spends[] = {0};
    const std::uint64_t outputs[] = {600, 300};
    return authorized_bundle(w, spends, outputs, sighash_of(1), 77);
  }();
  return b;
}

// Output-only bundles (two outputs, one of them a dummy when only one value is given).
inline AuthorizedBundle output_bundle(std::uint64_t value, std::span<const std::uint8_t, 32> sighash,
                                      std::uint64_t seed) {
  Wallet w;
  const std::uint64_t outputs[] = {value};
  return authorized_bundle(w, {}, outputs, sighash, seed);
}

}  // namespace builder_test
