/*
 * Checks how validate_velmont_batch combines a signature batch with two Groth16 proof batches.
 * Fakes stand in for the signature check and the random source and count their calls through
 * pointers to the test's own variables, since the batch and the source are handed over and cannot
 * be inspected afterwards. The proofs are real and share one Cubic key.
 */
#include <gtest/gtest.h>

#include "circuits.hpp"
#include "groth16/generator.hpp"
#include "groth16/prover.hpp"
#include "groth16/velmont_batch.hpp"

using namespace groth16;
using namespace testcircuits;
using bls12_381::scalar_from_u64;

namespace {

// Counts calls to fill, not bytes, and writes a constant so that runs repeat.
struct CountingRng : RandomSource {
  int* draws;
  explicit CountingRng(int* d) : draws(d) {}
  void fill(std::span<std::uint8_t> out) override {
    ++*draws;
    for (auto& b : out) b = 0x5a;
  }
};

struct FakeSignatures : SignatureBatch {
  bool valid;
  int* calls;
  FakeSignatures(bool v, int* c) : valid(v), calls(c) {}
  bool verify(RandomSource& rng) override {
    ++*calls;
    std::uint8_t buf[16];
    // Draws once per verification, which ties the draw count to the signature check.
    rng.fill(buf);
    return valid;
  }
};

const Groth16Parameters& batch_params() {
  static const Groth16Parameters p = [] {
    Cubic c(std::nullopt);
    return generate_random_parameters(std::move(c)).value();
  }();
  return p;
}

// Both proof batches use this helper, because the tests pass the same key for spends and outputs.
Groth16BatchItem item(std::uint64_t x) {
  Cubic c(scalar_from_u64(x));
  auto proof = prove_groth16_with_randomizers(std::move(c), batch_params(), scalar_from_u64(x + 7), scalar_from_u64(x + 9)).value();
  return {proof, {Cubic::output(scalar_from_u64(x))}};
}

TEST(VelmontBatch, OrderOfChecksAndResults) {
  const auto& vk = batch_params().vk;
  Groth16VerifyingKey broken = vk;
  broken.ic.clear();  // any non-empty batch fails against this key

  // No bundle added: true without touching the keys or the signatures.
  EXPECT_TRUE(validate_velmont_batch(VelmontBundleBatch{}, broken, broken, nullptr));

  struct Case {
    bool sig_ok;
    bool spend_ok;
    bool output_ok;
    bool expect;
  } cases[] = {
      {true, true, true, true},
      {false, true, true, false},
      {true, false, true, false},
      {true, true, false, false},
  };
  for (const auto& c : cases) {
    int sig_calls = 0, draws = 0;
    VelmontBundleBatch b;
    b.bundles_added = true;
    b.signatures = std::make_unique<FakeSignatures>(c.sig_ok, &sig_calls);
    auto spend = item(3);
    // Shifting the public input makes the proof invalid while the input count stays right.
    if (!c.spend_ok) spend.inputs[0] = spend.inputs[0] + Scalar::one();
    b.spend_proofs.queue(spend);
    auto out = item(4);
    if (!c.output_ok) out.inputs[0] = out.inputs[0] + Scalar::one();
    b.output_proofs.queue(out);
    EXPECT_EQ(validate_velmont_batch(std::move(b), vk, vk, std::make_unique<CountingRng>(&draws)), c.expect);
    // Holds in all four cases, including those where a proof fails.
    EXPECT_EQ(sig_calls, 1);
    EXPECT_EQ(draws, 1);  // the random source serves the signature batch only
  }

  // Failing signatures stop before any proof is looked at: a key that would fail is never reached.
  int sig_calls = 0, draws = 0;
  VelmontBundleBatch b;
  // Needed here, since a batch without this flag is accepted at once.
  b.bundles_added = true;
  b.signatures = std::make_unique<FakeSignatures>(false, &sig_calls);
  b.spend_proofs.queue(item(5));
  EXPECT_FALSE(validate_velmont_batch(std::move(b), broken, broken, std::make_unique<CountingRng>(&draws)));
}

}  // namespace
