/*
 * Ties the verifying keys built into the program to the committed parameter files and to real
 * proofs. One test compares each embedded key with the first bytes of its file and decodes both.
 * The other installs the keys, then builds, proves and signs a bundle and sends copies of it,
 * intact or with one bit flipped, through the verification service on a manual clock. It ends with
 * a bundle proven under freshly generated parameters, which the installed keys must refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>

#include "commands/velmont_keys.hpp"
#include "dravo_proofs/brelm_params.hpp"
#include "groth16/generator.hpp"
#include "norla_consensus/primitives/velmont.hpp"
#include "velmont_crypto/circuit/output.hpp"
#include "velmont_crypto_test_support/builder_support.hpp"

namespace norlad::commands::velmont_keys {
namespace {

using namespace std::chrono_literals;
using namespace builder_test;
namespace velmont = norla_consensus::primitives::velmont;

std::vector<std::uint8_t> prefix(std::span<const std::uint8_t> file, std::size_t n) {
  // The length is clamped because first() must not be asked for more than the span holds; a file
  // that is too short then shows up as a failed comparison.
  file = file.first(std::min(n, file.size()));
  return {file.begin(), file.end()};
}

// The embedded keys are the committed files' own: a new setup that forgets to regenerate the source fails here.
TEST(VelmontKeys, EmbeddedKeysAreTheCommittedFilesKeys) {
  const auto spend = spend_verifying_key(), output = output_verifying_key();
  // The verifying key stands at the very start of a parameter file, so comparing a prefix of the
  // key's length is enough.
  EXPECT_EQ(prefix(dravo_proofs::embedded_spend_file(), spend.size()), std::vector<std::uint8_t>(spend.begin(), spend.end()));
  EXPECT_EQ(prefix(dravo_proofs::embedded_output_file(), output.size()),
            std::vector<std::uint8_t>(output.begin(), output.end()));
  auto keys = decode();
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  // The spend circuit has seven public inputs, the output circuit five (plus the constant one).
  EXPECT_EQ(keys->first.ic.size(), 8u);
  EXPECT_EQ(keys->second.ic.size(), 6u);
}

// Real proofs from the committed proving parameters verify through the keys the node installs; a flipped
// proof byte of either circuit is refused.
TEST(VelmontKeys, NodeAcceptsProofsFromTheCommittedParameters) {
  const auto& prover = dravo_proofs::brelm_prover();
  ASSERT_TRUE(install().ok());

  Wallet w;
  const auto sighash = sighash_of(61);
  velmont_crypto::VelmontBuilder b(velmont_crypto::Drp212Enforcement::On, velmont_crypto::BundleType::ordinary(false),
                                   w.tree.anchor);
  ASSERT_TRUE(b.add_spend(w.fvk(), w.tree.notes[1], w.tree.paths[1]).ok());
  ASSERT_TRUE(b.add_output(w.fvk().ovk, w.payee, velmont_crypto::NoteValue::from_raw(1500), velmont_crypto::Memo{}).ok());
  SeededRng rng(2101);
  auto built = std::move(b).build(std::span<const velmont_crypto::ExtendedSpendingKey>(&w.key, 1), rng);
  ASSERT_TRUE(built.ok() && built.value());
  auto proven = velmont_crypto::velmont_prove_bundle(std::move(built.value()->bundle), prover.parameters(), rng);
  // Both kinds of signature cover this sighash, and check() has to pass the same one to the
  // service, or even the untouched bundle would be refused.
  velmont_crypto::velmont_sign_spends(proven, w.key.expsk().ask(), sighash, rng);
  auto auth = velmont_crypto::velmont_apply_binding_signature(proven, sighash, rng);
  ASSERT_TRUE(auth.ok());
  const velmont_crypto::AuthorizedBundle good = std::move(auth).value();
  ASSERT_EQ(good.spends.size(), 1u);
  // The cases below change spends[0] and outputs[0], so both must exist; the number of outputs is
  // not fixed here.
  ASSERT_FALSE(good.outputs.empty());

  struct Case {
    const char* name;
    void (*tamper)(velmont_crypto::AuthorizedBundle&);
    bool accepted;
  };
  // Bytes 20, 100 and 191 fall in the proof's A, B and C elements. The untouched case shows that a
  // refusal comes from the flipped bit and not from the bundle itself.
  const Case cases[] = {
      {"untouched", [](velmont_crypto::AuthorizedBundle&) {}, true},
      {"spend proof A byte", [](velmont_crypto::AuthorizedBundle& x) { x.spends[0].zkproof[20] ^= 0x01; }, false},
      {"spend proof C byte", [](velmont_crypto::AuthorizedBundle& x) { x.spends[0].zkproof[191] ^= 0x01; }, false},
      {"output proof B byte", [](velmont_crypto::AuthorizedBundle& x) { x.outputs[0].zkproof[100] ^= 0x01; }, false},
      {"output proof C byte", [](velmont_crypto::AuthorizedBundle& x) { x.outputs[0].zkproof[191] ^= 0x01; }, false},
  };
  auto clock = std::make_shared<platform::ManualClock>();
  velmont::Service service = velmont::make_service(batch_control::BatchSettings{}, clock);
  // Sends one bundle at a time and waits for its answer, so a verdict belongs to that bundle
  // alone. The service runs on the manual clock, so the test has to move time forward itself
  // before it asks for the answer.
  auto check = [&](const velmont_crypto::AuthorizedBundle& bundle, bool accepted, const char* name) {
    velmont::Item it;
    it.bundle = std::make_shared<const velmont_crypto::AuthorizedBundle>(bundle);
    it.sighash = sighash;
    auto answer = service.oneshot(it);
    clock->advance(0ms);
    clock->advance(5ms);
    const auto& a = answer.get();
    EXPECT_EQ(a.ok(), accepted) << name;
    if (!a.ok()) {
      const auto* e = batch_control::downcast<norla_consensus::TransactionError>(a.error());
      // Inside the lambda a failed ASSERT returns from this check only, and the remaining cases
      // still run.
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->kind, norla_consensus::TransactionError::Kind::VelmontVerificationFailed) << name;
    }
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's flipped bit out of the next.
    auto bundle = good;
    c.tamper(bundle);
    check(bundle, c.accepted, c.name);
  }

  // A sound proof from other (throw-away) output parameters is refused: the installed keys are the committed ones.
  velmont_crypto::VelmontBuilder ob(velmont_crypto::Drp212Enforcement::On,
                                    velmont_crypto::BundleType::ordinary(false), w.tree.anchor);
  ASSERT_TRUE(ob.add_output(w.fvk().ovk, w.payee, velmont_crypto::NoteValue::from_raw(7), velmont_crypto::Memo{}).ok());
  auto obuilt = std::move(ob).build(std::span<const velmont_crypto::ExtendedSpendingKey>(&w.key, 1), rng);
  ASSERT_TRUE(obuilt.ok() && obuilt.value());
  // The shared fixtures prove with the committed parameters, so the throw-away ones come from a setup here.
  velmont_crypto::OutputCircuit blank;
  auto throwaway = groth16::generate_random_parameters(std::move(blank));
  ASSERT_TRUE(throwaway.ok());
  // This bundle has an output and no spend, so the spend parameters can stay empty and no spend
  // needs signing.
  const velmont_crypto::VelmontProver other{velmont_crypto::VelmontSpendParameters{},
                                            velmont_crypto::VelmontOutputParameters{std::move(throwaway).value()}};
  auto oproven = velmont_crypto::velmont_prove_bundle(std::move(obuilt.value()->bundle), other, rng);
  auto oauth = velmont_crypto::velmont_apply_binding_signature(oproven, sighash, rng);
  ASSERT_TRUE(oauth.ok());
  // The binding signature was made over the same sighash, which leaves the foreign parameters as
  // the reason for the refusal.
  check(oauth.value(), false, "other parameters");
}

}  // namespace
}  // namespace norlad::commands::velmont_keys
