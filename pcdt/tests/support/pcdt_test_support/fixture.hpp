/*
 * Runs the transaction builder on notes placed in small test trees and turns the result into a
 * PCDT. The seed determines the random draws, so equal seeds repeat the same wallets and choices.
 * Anchors go into the build mode first, then spends and outputs are added, and building consumes
 * the builder. A step that fails panics, because callers get a plain PCDT with no error to
 * inspect. Spending keys come out only through the optional key argument.
 */
#pragma once
// PCDTs made by the transaction builder: two Velmont spends and two outputs with two Tesmara actions
// (version 5), or a Harvenel spend and payment (version 6).
#include "dravo_primitives/builder.hpp"
#include "pcdt/from_pool.hpp"
#include "platform/panic.hpp"
#include "tesmara_test_support/builder_support.hpp"
#include "velmont_crypto_test_support/builder_support.hpp"

namespace pcdt::test {

inline Bytes32 filled(std::uint8_t b) {
  Bytes32 a;
  a.fill(b);
  return a;
}

// Activates each upgrade up to and including last at height 1 and leaves later ones at their
// default. The enum values serve as array indices, so they must count up from 0.
inline dravo_protocol::WalletNetwork network_through(dravo_protocol::NetworkUpgrade last) {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(last); ++i) h[i] = 1;
  return dravo_protocol::WalletNetwork::regtest(h);
}

inline void must(const platform::Status<dravo_primitives::BuilderError>& s, const char* what) {
  if (!s.ok()) platform::panic(what);
}

// The spending keys of a fixture's real spends.
struct FixtureKeys {
  // The version 5 builder fills all three fields, the version 6 builder only the action key.
  std::optional<velmont_crypto::SpendAuthorizingKey> velmont;
  std::optional<velmont_crypto::ProofGenerationKey> velmont_proof_key;
  std::optional<tesmara::SpendAuthorizingKey> action;
};

inline Pcdt v5_pcdt(std::uint64_t seed = 1, FixtureKeys* keys = nullptr) {
  using namespace dravo_primitives;
  const builder_test::Wallet w;
  tesmara::test::SeededRandom trng(seed);
  tesmara::test::TestWallet alice(trng), bob(trng);
  // Wallets and note draw from one generator in this order, so moving a draw changes the whole
  // fixture.
  const auto placed = tesmara::test::place_note(alice.address, 100'000, tesmara::NoteVersion::V1, trng);
  BuildMode::Standard mode;
  mode.velmont_anchor = w.tree.anchor;
  mode.tesmara_anchor = placed.anchor.to_bytes();
  TransactionBuilder b(network_through(dravo_protocol::NetworkUpgrade::Nu6), 40'000, BuildMode::standard(mode));
  if (keys) {
    keys->velmont = w.key.expsk().ask();
    keys->velmont_proof_key = velmont_crypto::velmont_expanded_proof_key(w.key.expsk());
    keys->action = alice.ask();
  }
  must(b.add_velmont_spend(w.fvk(), w.tree.notes[1], w.tree.paths[1]), "velmont spend");
  must(b.add_velmont_spend(w.fvk(), w.tree.notes[2], w.tree.paths[2]), "velmont spend");
  must(b.add_velmont_output(w.fvk().ovk, w.payee, 1000, velmont_crypto::Memo{}), "velmont output");
  must(b.add_velmont_output(w.fvk().ovk, w.addr, 2000, velmont_crypto::Memo{}), "velmont change");
  must(b.add_tesmara_spend(alice.fvk, placed.note, placed.path), "tesmara spend");
  // Tesmara takes in 100'000 and pays out 50'000 + 48'000, so 2'000 leaves this pool. Changing an
  // amount shifts the balance of the transaction.
  must(b.add_tesmara_output(std::nullopt, bob.address, 50'000, tesmara::Memo{}), "tesmara output");
  must(b.add_tesmara_change_output(alice.fvk.ovk(tesmara::TesmaraKeyScope::Internal), alice.internal, 48'000,
                                   alice.fvk, tesmara::Memo{}),
       "tesmara change");
  builder_test::SeededRng rng(seed);
  auto parts = std::move(b).build_for_pcdt(rng);
  if (!parts.ok()) platform::panic(("build_for_pcdt: " + parts.error().message()).c_str());
  return pcdt_from_parts(parts.value());
}

inline Pcdt v6_pcdt(std::uint64_t seed = 2, FixtureKeys* keys = nullptr) {
  using namespace dravo_primitives;
  tesmara::test::SeededRandom trng(seed);
  tesmara::test::TestWallet alice(trng), bob(trng);
  if (keys) keys->action = alice.ask();
  const auto placed = tesmara::test::place_note(alice.address, 30'000, tesmara::NoteVersion::V2, trng);
  BuildMode::Standard mode;
  mode.harvenel_anchor = placed.anchor.to_bytes();
  TransactionBuilder b(network_through(dravo_protocol::NetworkUpgrade::Nu7), 40'000, BuildMode::standard(mode));
  must(b.add_harvenel_spend(alice.fvk, placed.note, placed.path), "harvenel spend");
  // 30'000 in and 28'000 out leave 2'000 as the fee, as no other pool takes part.
  must(b.add_harvenel_output(std::nullopt, bob.address, 28'000, tesmara::Memo{}), "harvenel output");
  builder_test::SeededRng rng(seed);
  auto parts = std::move(b).build_for_pcdt(rng);
  if (!parts.ok()) platform::panic(("build_for_pcdt: " + parts.error().message()).c_str());
  return pcdt_from_parts(parts.value());
}

}  // namespace pcdt::test
