#pragma once
// Fixtures of the builder, prover and verifier tests: a seeded random source, wallet keys, a small tree
// of real notes with their paths and anchor, and the committed Groth16 parameters read once per test process.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "groth16/params.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"
#include "velmont_crypto/builder.hpp"
#include "velmont_crypto/builder/pcdt.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/prover.hpp"
#include "velmont_crypto/verifier.hpp"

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

// The committed Velmont parameters (data/params/), whose verifying keys the node embeds and with which the
// wallet proves. A fresh setup in every test process cost most of a proving test's CPU. The files are
// checked against their committed SHA-256 digests before anything parses them, so reading the points
// without their curve and subgroup checks decodes only the setup's own bytes. Suites and benches are
// run from a build folder, whose checkout holds data/params.
inline constexpr std::string_view kCommittedSpendFile = "velmont-spend.params";
inline constexpr std::string_view kCommittedOutputFile = "velmont-output.params";
inline constexpr std::string_view kCommittedSpendSha256 =
    "a2131c6da08e24342fdae95d403cae0b15b35a32653108bb60caede8bb96a773";
inline constexpr std::string_view kCommittedOutputSha256 =
    "528ff157ce080ccfb995348399d2d7f680629c113506b40575527ec60dda4d67";

inline std::vector<std::uint8_t> committed_params_file(std::string_view name, std::string_view sha256) {
  const auto path = platform::build_paths::source_dir() / "data" / "params" / name;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) platform::panic("cannot read " + path.string() + ": " + ec.message());
  std::vector<std::uint8_t> bytes(size);
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) platform::panic("cannot read " + path.string());
  if (platform::hex_encode(platform::sha256(bytes)) != sha256)
    platform::panic(path.string() + " is not the committed parameter file");
  return bytes;
}

template <class Params, class ReadFn>
Params committed_params(std::string_view name, std::string_view sha256, ReadFn&& read) {
  const auto bytes = committed_params_file(name, sha256);
  groth16::ByteReader r(bytes);
  auto p = read(r, false);
  if (!p.ok() || r.position() != bytes.size()) platform::panic(std::string(name) + " does not parse whole");
  return std::move(p).value();
}

inline const VelmontOutputParameters& output_params() {
  static const VelmontOutputParameters p = committed_params<VelmontOutputParameters>(
      kCommittedOutputFile, kCommittedOutputSha256, velmont_read_output_parameters);
  return p;
}
inline const VelmontSpendParameters& spend_params() {
  static const VelmontSpendParameters p = committed_params<VelmontSpendParameters>(
      kCommittedSpendFile, kCommittedSpendSha256, velmont_read_spend_parameters);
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

// The bundle through the batch validator with the committed keys, as the wallet checks an extracted one.
inline bool bundle_verifies(const AuthorizedBundle& bundle, std::span<const std::uint8_t, 32> sighash) {
  VelmontBatchValidator v;
  if (!v.check_bundle(bundle, sighash)) return false;
  return v.validate(spend_params().params.vk, output_params().params.vk, velmont_os_rng());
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
