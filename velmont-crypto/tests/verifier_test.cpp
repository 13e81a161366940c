/*
 * Drives the batch validator in its two steps. check_bundle refuses what it can judge at once and
 * queues signatures and proofs; validate then settles the queue with the verifying keys and a
 * random source. The tests alter copies of valid bundles and watch which step fails, telling the
 * stages of validate apart by the one message each logs at the debug level. The last tests also
 * call final_check and check_spend directly, with hooks in place of the real signature and proof
 * checks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"

#include "velmont_crypto_test_support/builder_support.hpp"
#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/verifier.hpp"

using namespace builder_test;

namespace {

const groth16::Groth16VerifyingKey& spend_vk() { return spend_params().params.vk; }
const groth16::Groth16VerifyingKey& output_vk() { return output_params().params.vk; }

// Output-only bundles, each under its own sighash, made once.
struct Batch {
  // The two vectors run in parallel: sighashes[i] is the one bundles[i] was made with.
  std::vector<AuthorizedBundle> bundles;
  std::vector<std::array<std::uint8_t, 32>> sighashes;
};
const Batch& output_bundles() {
  // Built on the first call and shared from then on, so callers copy a bundle before altering it.
  static const Batch b = [] {
    Batch x;
    for (std::uint8_t i = 0; i < 3; ++i) {
      // The sighash is stored first because the next line reads it back to make the bundle. 20 to
      // 22 keep these apart from the sample bundle's sighash_of(1).
      x.sighashes.push_back(sighash_of(static_cast<std::uint8_t>(20 + i)));
      x.bundles.push_back(output_bundle(100 + i, x.sighashes.back(), 200 + i));
    }
    return x;
  }();
  return b;
}

// The messages of the batch validator's target while installed, at the debug filter.
struct BatchLog : platform::log::Subscriber {
  // Guards messages, which on_event appends to and CapturedBatchLog::messages reads.
  std::mutex mu;
  std::vector<std::string> messages;
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    std::lock_guard g(mu);
    // Events of other targets are dropped, so the tests can compare the whole list. The text is
    // stored as a string of its own and does not depend on the event record.
    if (e.target == "velmont_crypto::verifier::batch") messages.emplace_back(e.message);
  }
};
// Installs the log for its own lifetime. The subscriber and filter are global, and the destructor
// clears the one and sets the other to info whatever they were before, so captures must not be
// nested: the end of an inner one would silence the outer.
struct CapturedBatchLog {
  std::shared_ptr<BatchLog> log = std::make_shared<BatchLog>();
  CapturedBatchLog() {
    EXPECT_TRUE(platform::log::set_filter("debug"));
    platform::log::set_subscriber(log);
  }
  ~CapturedBatchLog() {
    platform::log::set_subscriber(nullptr);
    (void)platform::log::set_filter("info");
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> messages() {
    std::lock_guard g(log->mu);
    return log->messages;
  }
};

ternak::ExtendedPoint small_order_point() {
  // (0, -1) has order 2.
  ternak::TernakAffinePoint p{ternak::TernakBase::zero(), -ternak::TernakBase::one()};
  return ternak::ExtendedPoint::from_affine(p);
}

TEST(VelmontVerifier, CompleteBundleVerifiesInBatch) {
  const AuthorizedBundle& b = sample_bundle();
  const auto sighash = sighash_of(1);
  VelmontBatchValidator v;
  EXPECT_TRUE(v.check_bundle(b, sighash));
  EXPECT_EQ(v.queued_signatures(), 2u);  // the spend and the binding signature
  EXPECT_EQ(v.queued_spend_proofs(), 1u);
  EXPECT_EQ(v.queued_output_proofs(), 2u);
  SeededRng rng(1);
  CapturedBatchLog captured;
  EXPECT_TRUE(v.validate(spend_vk(), output_vk(), rng));
  // Success has to be silent even at the debug filter, which gives the messages expected from
  // failures their meaning.
  EXPECT_TRUE(captured.messages().empty());
}

// Every tampering fails the bundle; the batch logs the stage that failed.
TEST(VelmontVerifier, TamperedBundlesFail) {
  struct Case {
    const char* what;
    std::function<void(AuthorizedBundle&, std::array<std::uint8_t, 32>&)> tamper;
    // The last three rows are false: their bytes do not decode or give a small-order point, which
    // check_bundle can see without any key.
    bool check_ok;       // check_bundle still true: the fault is in a queued item
    const char* stage;   // the batch's message
  };
  // The sighash is passed in beside the bundle, not recomputed from it. A changed nullifier or cmu
  // therefore leaves the signatures valid and shows up only in the proof that has it as input. A
  // changed value balance alters the binding key instead, so it fails as a signature.
  const Case cases[] = {
      {"value balance", [](AuthorizedBundle& b, auto&) { b.value_balance += 1; }, true,
       "Signature batch validation failed: Invalid signature."},
      {"sighash", [](AuthorizedBundle&, auto& h) { h[0] ^= 1; }, true,
       "Signature batch validation failed: Invalid signature."},
      {"spend signature", [](AuthorizedBundle& b, auto&) { b.spends[0].spend_auth_sig.s_bytes[0] ^= 1; }, true,
       "Signature batch validation failed: Invalid signature."},
      {"binding signature", [](AuthorizedBundle& b, auto&) { b.binding_sig.s_bytes[1] ^= 1; }, true,
       "Signature batch validation failed: Invalid signature."},
      {"spend proof", [](AuthorizedBundle& b, auto&) { std::swap(b.spends[0].zkproof, b.outputs[0].zkproof); }, true,
       "Spend proof batch validation failed"},
      {"output proof", [](AuthorizedBundle& b, auto&) { std::swap(b.outputs[0].zkproof, b.outputs[1].zkproof); }, true,
       "Output proof batch validation failed"},
      {"nullifier", [](AuthorizedBundle& b, auto&) { b.spends[0].nullifier.bytes[3] ^= 1; }, true,
       "Spend proof batch validation failed"},
      {"cmu", [](AuthorizedBundle& b, auto&) { b.outputs[1].cmu = b.outputs[1].cmu + ternak::TernakBase::one(); }, true,
       "Output proof batch validation failed"},
      {"undecodable proof", [](AuthorizedBundle& b, auto&) { b.spends[0].zkproof.fill(0xff); }, false, ""},
      {"undecodable epk", [](AuthorizedBundle& b, auto&) { b.outputs[0].ephemeral_key.fill(0xff); }, false, ""},
      {"small-order epk",
       [](AuthorizedBundle& b, auto&) { b.outputs[0].ephemeral_key = ternak::ternak_point_to_bytes(small_order_point()); },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case alters its own copy; the sample bundle is used again by the next case and by other
    // tests.
    AuthorizedBundle b = sample_bundle();
    auto sighash = sighash_of(1);
    c.tamper(b, sighash);
    VelmontBatchValidator v;
    ASSERT_EQ(v.check_bundle(b, sighash), c.check_ok);
    if (!c.check_ok) continue;
    SeededRng rng(2);
    CapturedBatchLog captured;
    EXPECT_FALSE(v.validate(spend_vk(), output_vk(), rng));
    // The list must hold exactly one message, so no second stage may report the same fault.
    EXPECT_EQ(captured.messages(), std::vector<std::string>{c.stage});
  }
}

// Bundles arrive from peers: any single flipped bit in the bytes they carry is rejected, never a crash.
TEST(VelmontVerifier, EveryFlippedBitIsRejected) {
  // The fixed seed picks the same 48 fields and bits in each run, so a failure can be repeated
  // from the trace.
  std::mt19937_64 g(2024);
  const auto sighash = sighash_of(1);
  for (int i = 0; i < 48; ++i) {
    AuthorizedBundle b = sample_bundle();
    // The spans point into b, so a flip made through field changes the bundle itself. They hold
    // only while b stays in place.
    std::vector<std::span<std::uint8_t>> fields = {b.spends[0].zkproof,         b.spends[0].spend_auth_sig.r_bytes,
                                                   b.spends[0].spend_auth_sig.s_bytes, b.outputs[0].zkproof,
                                                   b.outputs[1].ephemeral_key,   b.binding_sig.r_bytes,
                                                   b.spends[0].nullifier.bytes};
    auto& field = fields[g() % fields.size()];
    const std::size_t bit = g() % (field.size() * 8);
    // Bit 13, for example, is byte 1 with mask 0x20.
    field[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    SCOPED_TRACE(std::to_string(i) + ": bit " + std::to_string(bit));
    VelmontBatchValidator v;
    // Either step may do the refusing: a flip can break the decoding here, or leave a well-formed
    // item that fails in validate.
    if (v.check_bundle(b, sighash)) {
      SeededRng rng(i);
      EXPECT_FALSE(v.validate(spend_vk(), output_vk(), rng));
    }
  }
}

TEST(VelmontVerifier, BatchAcceptsManyAndRejectsOneBadItemAnywhere) {
  const Batch& ob = output_bundles();
  // Gives fresh copies on each call, so a fault put into one round does not reach the next. Index
  // 0 is the sample bundle with its spend, and 1 to 3 are the output-only ones.
  auto all = [&] {
    std::vector<std::pair<AuthorizedBundle, std::array<std::uint8_t, 32>>> v;
    v.emplace_back(sample_bundle(), sighash_of(1));
    for (std::size_t i = 0; i < ob.bundles.size(); ++i) v.emplace_back(ob.bundles[i], ob.sighashes[i]);
    return v;
  };
  {
    VelmontBatchValidator v;
    for (const auto& [b, h] : all()) ASSERT_TRUE(v.check_bundle(b, h));
    SeededRng rng(3);
    EXPECT_TRUE(v.validate(spend_vk(), output_vk(), rng));
  }
  struct Fault {
    const char* what;
    void (*apply)(AuthorizedBundle&);
    const char* stage;
  };
  // Both faults must apply to all four bundles, so they touch only the binding signature and the
  // first two outputs, and no spend.
  const Fault faults[] = {
      {"binding signature", [](AuthorizedBundle& b) { b.binding_sig.s_bytes[0] ^= 4; },
       "Signature batch validation failed: Invalid signature."},
      {"output proof", [](AuthorizedBundle& b) { std::swap(b.outputs[0].zkproof, b.outputs[1].zkproof); },
       "Output proof batch validation failed"},
  };
  for (const auto& f : faults) {
    // The 4 must match the number of bundles all() returns.
    for (std::size_t at = 0; at < 4; ++at) {
      SCOPED_TRACE(std::string(f.what) + " in bundle " + std::to_string(at));
      auto items = all();
      f.apply(items[at].first);
      VelmontBatchValidator v;
      // The faulty bundle still passes check_bundle; one bad queued item then has to fail the
      // whole batch.
      for (const auto& [b, h] : items) ASSERT_TRUE(v.check_bundle(b, h));
      SeededRng rng(4 + at);
      CapturedBatchLog captured;
      EXPECT_FALSE(v.validate(spend_vk(), output_vk(), rng));
      EXPECT_EQ(captured.messages(), std::vector<std::string>{f.stage});
    }
  }
}

TEST(VelmontVerifier, EmptyValidatorAndEmptyBundles) {
  // Nothing added: true without looking at the keys.
  VelmontBatchValidator none;
  groth16::Groth16VerifyingKey broken = spend_vk();
  // A Groth16 check combines the public inputs with the points in ic, so a key without them could
  // not serve for a proof. The result true shows that the keys were not needed.
  broken.ic.clear();
  SeededRng rng(5);
  EXPECT_TRUE(none.validate(broken, broken, rng));

  // An empty bundle queues only its binding item, under bvk = -[balance] GEN_VALUE_COMMIT_VALUE: only a
  // zero balance (bvk the identity, bsk zero) can be signed.
  const auto sighash = sighash_of(6);
  // The zero key's verification key is the identity, which equals bvk for balance 0. For balance
  // 5, bvk is -[5] of the value generator and the same signature must fail.
  const auto zero_key = reddsa::redternak::BindingSigningKey::from_scalar(ternak::TernakScalar::zero());
  for (std::int64_t balance : {0, 5}) {
    AuthorizedBundle b;
    b.value_balance = balance;
    b.binding_sig = zero_key.sign(sighash, rng);
    VelmontBatchValidator v;
    ASSERT_TRUE(v.check_bundle(b, sighash));
    EXPECT_EQ(v.queued_signatures(), 1u);
    // The broken keys do no harm here either, because an empty bundle queues no proofs.
    EXPECT_EQ(v.validate(broken, broken, rng), balance == 0);
    VelmontVerificationContext ctx;
    auto hook = [&](const reddsa::redternak::BindingVerificationKey& bvk) {
      auto expect = ternak::ternak_point_neg(
          ternak::ternak_point_mul(GEN_VALUE_COMMIT_VALUE().p, ternak::ternak_scalar_from_u64(balance)));
      return bvk.point() == expect;
    };
    // Holds for both balances, since the hook compares only the point and looks at no signature.
    // The fresh context has added no commitments, so the balance term alone remains.
    EXPECT_TRUE(final_check(ctx, balance, hook));
  }
}

TEST(VelmontVerifier, SmallOrderRkStopsBeforeItsItemsAreQueued) {
  AuthorizedBundle b = sample_bundle();
  // The second spend is a copy of a valid one, so its rk is the only thing that can stop it.
  b.spends.push_back(b.spends[0]);
  auto rk = reddsa::verification_key_from_bytes(ternak::ternak_point_to_bytes(small_order_point()));
  // The key decoder accepts the small-order point, which leaves the refusal to check_bundle.
  ASSERT_TRUE(rk.ok());
  b.spends[1].rk = rk.value();
  VelmontBatchValidator v;
  EXPECT_FALSE(v.check_bundle(b, sighash_of(1)));
  // What was queued before the refusal stays queued. The second spend, the outputs and the binding
  // signature add nothing.
  EXPECT_EQ(v.queued_signatures(), 1u);  // the first spend's
  EXPECT_EQ(v.queued_spend_proofs(), 1u);
  EXPECT_EQ(v.queued_output_proofs(), 0u);
}

TEST(VelmontVerifier, NullifierPacking) {
  const AuthorizedBundle& b = sample_bundle();
  const auto& s = b.spends[0];
  auto proof = groth16::read_groth16_proof(s.zkproof).value();
  struct Case {
    std::uint8_t fill;
    groth16::Scalar low, high;
  };
  groth16::Scalar two_254_minus_1 = groth16::Scalar::zero();
  // Each round doubles and adds one (1, 3, 7, ...), reaching 2^254 - 1 after 254 rounds. That is
  // still below the scalar field's modulus, so nothing wraps.
  for (int i = 0; i < 254; ++i) two_254_minus_1 = two_254_minus_1 + two_254_minus_1 + groth16::Scalar::one();
  // A nullifier's 256 bits do not fit in one field element and are split 254 + 2. All ones
  // therefore give 2^254 - 1 and 3.
  const Case cases[] = {{0xff, two_254_minus_1, bls12_381::scalar_from_u64(3)},
                        {0x00, groth16::Scalar::zero(), groth16::Scalar::zero()}};
  for (const auto& c : cases) {
    Nullifier nf;
    nf.bytes.fill(c.fill);
    std::vector<groth16::Scalar> seen;
    // A new context for each case, as cv_sum would otherwise hold the commitment twice in the
    // second.
    VelmontVerificationContext ctx;
    // The signature hook accepts anything so that check_spend goes on to the proof hook, which
    // only records the public inputs. The proof itself is not verified here.
    auto sig = [](const RedTernakVerificationKey&) { return true; };
    auto hook = [&](const groth16::Groth16Proof&, std::span<const groth16::Scalar> in) {
      seen.assign(in.begin(), in.end());
      return true;
    };
    ASSERT_TRUE(check_spend(ctx, s.cv, s.anchor, nf, s.rk, proof, sig, hook));
    ASSERT_EQ(seen.size(), 7u);
    // Input 4 is the anchor, and the nullifier follows with its low part first.
    EXPECT_EQ(seen[4], s.anchor);
    EXPECT_EQ(seen[5], c.low);
    EXPECT_EQ(seen[6], c.high);
    EXPECT_EQ(ctx.cv_sum, s.cv.p);
  }
}

}  // namespace
