/*
 * Runs real output-only Velmont bundles through batch verification, its one-by-one fallback and
 * the flush made when a verifier is dropped. Three proven bundles are built once and shared;
 * building them also installs the verifying keys, so a test must reach bundles() before it
 * verifies anything. Answers arrive through futures, some of them only after the batch is flushed
 * by time or by the verifier's destruction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "velmont_crypto_test_support/builder_support.hpp"
#include "norla_consensus/primitives/velmont.hpp"
#include "platform/metrics.hpp"

namespace norla_consensus::primitives::velmont {
namespace {

using namespace std::chrono_literals;
using namespace builder_test;

// Output-only bundles need only the output circuit's parameters.
velmont_crypto::AuthorizedBundle outputs_only(std::uint64_t value, const std::array<std::uint8_t, 32>& sighash,
                                              std::uint64_t seed) {
  // Builds, proves and signs one bundle paying value to the wallet's payee. The binding signature
  // covers sighash, so the bundle verifies only beside that same hash. ASSERT macros need a void
  // function, so a step that fails here panics.
  Wallet w;
  velmont_crypto::VelmontBuilder b(velmont_crypto::Drp212Enforcement::On, velmont_crypto::BundleType::ordinary(false),
                                   w.tree.anchor);
  if (!b.add_output(w.fvk().ovk, w.payee, velmont_crypto::NoteValue::from_raw(value), velmont_crypto::Memo{}).ok())
    platform::panic("add_output");
  SeededRng rng(seed);
  auto built = std::move(b).build(std::span<const velmont_crypto::ExtendedSpendingKey>(&w.key, 1), rng);
  // Two checks: the build can fail, and it can also succeed without yielding a bundle.
  if (!built.ok() || !built.value()) platform::panic("build");
  // Default spend parameters are enough because the bundle has no spend to prove.
  const velmont_crypto::VelmontProver prover{velmont_crypto::VelmontSpendParameters{}, output_params()};
  auto proven = velmont_crypto::velmont_prove_bundle(std::move(built.value()->bundle), prover, rng);
  auto auth = velmont_crypto::velmont_apply_binding_signature(proven, sighash, rng);
  if (!auth.ok()) platform::panic("binding");
  return std::move(auth).value();
}

struct Bundles {
  std::vector<Item> items;
};
const Bundles& bundles() {
  // Allocated and not freed, so the items can still be read while exit handlers run.
  static const Bundles* b = [] {
    auto* x = new Bundles;
    // Item i has value 100 + i, seed 300 + i and a hash made from 40 + i, so the three bundles
    // differ and come from fixed seeds.
    for (std::uint8_t i = 0; i < 3; ++i) {
      Item it;
      it.sighash = sighash_of(static_cast<std::uint8_t>(40 + i));
      it.bundle = std::make_shared<const velmont_crypto::AuthorizedBundle>(outputs_only(100 + i, it.sighash, 300 + i));
      x->items.push_back(it);
    }
    // The spend key is left empty, as no bundle here has a spend; the output key comes from the
    // parameters that made the proofs.
    install_verifying_keys(::groth16::Groth16VerifyingKey{}, output_params().params.vk);
    return x;
  }();
  return *b;
}

TEST(PrimitivesVelmont, BatchThroughTheServiceAndFallbackForTheBadBundle) {
  const auto& good = bundles().items;
  auto clock = std::make_shared<platform::ManualClock>();
  Service service = make_service(batch_control::BatchSettings{}, clock);
  Item bad = good[1];
  bad.sighash[0] ^= 1;  // the binding signature no longer matches: found only when the batch runs
  // The counter belongs to the process and other tests add to it, so only the growth from this
  // reading counts.
  const auto verified0 = platform::metrics::counter_value("proofs.velmont.verified").value_or(0);
  std::vector<batch_control::Future<Answer>> answers;
  for (const auto& it : good) answers.push_back(service.oneshot(it));
  // The bad item joins the batch of the good ones, so the batch as a whole fails and each item
  // needs a verdict of its own.
  answers.push_back(service.oneshot(bad));
  // The service runs on the manual clock, so the batch's time limit passes through these steps and
  // not through sleeping.
  clock->advance(0ms);
  clock->advance(5ms);
  for (std::size_t i = 0; i < good.size(); ++i) EXPECT_TRUE(answers[i].get().ok()) << i;
  const auto& b = answers.back().get();
  ASSERT_FALSE(b.ok());
  const auto* e = batch_control::downcast<TransactionError>(b.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, TransactionError::Kind::VelmontVerificationFailed);

  // A good batch counts every item as verified.
  std::vector<batch_control::Future<Answer>> second;
  for (const auto& it : good) second.push_back(service.oneshot(it));
  clock->advance(0ms);
  clock->advance(5ms);
  for (auto& a : second) EXPECT_TRUE(a.get().ok());
  // A lower bound: the three items of the second batch must be counted, and good items of the
  // first may be as well.
  EXPECT_GE(platform::metrics::counter_value("proofs.velmont.verified").value_or(0), verified0 + 3);
}

TEST(PrimitivesVelmont, BundleFailingTheUnbatchedChecksFailsAtOnce) {
  Item broken = bundles().items[0];
  // The bundle is shared and const, so it is copied before being damaged; the other tests keep the
  // intact one.
  auto b = *broken.bundle;
  b.outputs[0].ephemeral_key.fill(0xff);  // not a point
  broken.bundle = std::make_shared<const velmont_crypto::AuthorizedBundle>(b);
  Verifier v;
  auto f = v.item(broken);
  ASSERT_TRUE(f.is_ready());  // no flush needed
  EXPECT_FALSE(f.get().ok());
  // Verified alone, the same bundle must end in the typed error as well.
  auto single = VerifySingle{}(broken);
  ASSERT_FALSE(single.get().ok());
  EXPECT_EQ(batch_control::downcast<TransactionError>(single.get().error())->kind,
            TransactionError::Kind::VelmontVerificationFailed);
}

TEST(PrimitivesVelmont, ProcessWideInstanceAndDropFlush) {
  // No manual clock here: the process-wide service flushes by itself, and get() waits for that.
  Service copy = verifier();
  EXPECT_TRUE(copy.oneshot(bundles().items[2]).get().ok());
  batch_control::Future<Answer> waiting;
  {
    // The verifier leaves scope without a flush call, so its destruction has to start one; the
    // future outlives it and still gets its answer.
    Verifier v;
    waiting = v.item(bundles().items[0]);
  }
  EXPECT_TRUE(waiting.get().ok());
}

// A drop flush still queued when the process exits runs to its end before the exit handlers destroy what it
// reads (the verifying keys, the metrics): its waiting item is answered and the process exits cleanly.
TEST(PrimitivesVelmont, DropFlushPendingAtExitFinishesFirst) {
  // In this style the child runs the test binary afresh, so it builds its own bundles, keys and
  // pool.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Item item = bundles().items[1];
        batch_control::Future<Answer> waiting;
        {
          Verifier v;
          waiting = v.item(item);
        }
        waiting.then([](const Answer& a) {
          // The parent matches this text on the child's stderr, so both the answer and exit code 0
          // are required.
          std::fprintf(stderr, "drop flush answered: %s\n", a.ok() ? "ok" : "failed");
          std::fflush(stderr);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "drop flush answered: ok");
}

}  // namespace
}  // namespace norla_consensus::primitives::velmont
