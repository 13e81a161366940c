/*
 * Tests the Vird2 verifier and its batching service with a fake backend, so no proofs are needed
 * and the anchor's first byte decides validity. An item first meets the cross-address rule for its
 * circuit number, which can refuse it at once; otherwise it waits for a flush, by time or by
 * weight, and the backend's verdict. The backend is process-wide, so each test installs the one it
 * relies on before verifying.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "checks_fixture.hpp"
#include "norla_consensus/primitives/vird2.hpp"
#include "platform/metrics.hpp"

namespace norla_consensus::primitives::vird2 {
namespace {

using namespace std::chrono_literals;
namespace tx = norla_chain::transaction;

// A stand-in for the pool library: a bundle is valid unless its anchor starts with 0xff.
struct FakeBackend : Backend {
  mutable std::atomic<int> batches{0};
  bool validate(std::span<const Item> items, std::uint8_t) const override {
    ++batches;
    for (const auto& it : items)
      if (it.bundle->anchor()[0] == 0xff) return false;
    return true;
  }
};

// An invalid item differs from a valid one only in its anchor: first byte 0xff against all zeros.
Item item_of(std::size_t actions, tx::Flags flags, bool valid = true) {
  auto b = checks::testing::action_bundle(tx::ActionPool::Harvenel, actions, flags);
  tx::Bytes32 anchor{};
  if (!valid) anchor[0] = 0xff;
  Item it;
  it.bundle = std::make_shared<const tx::ActionBundle>(b.with_anchor(anchor));
  return it;
}

// The third flag permits cross-address payments; kRestricted clears only that one.
const tx::Flags kCross{true, true, true};
const tx::Flags kRestricted{true, true, false};

TEST(PrimitivesVird2, CrossAddressRestrictionNeedsCircuitTwo) {
  install_backend(std::make_shared<FakeBackend>());
  struct Case {
    std::uint8_t circuit;
    tx::Flags flags;
    bool refused;
  };
  // Only a restricted bundle under circuit 0 or 1 is refused; circuit 2 takes both kinds.
  const Case cases[] = {{0, kRestricted, true}, {1, kRestricted, true}, {2, kRestricted, false},
                        {0, kCross, false},     {1, kCross, false},     {2, kCross, false}};
  for (const auto& c : cases) {
    Verifier v(c.circuit);
    auto f = v.item(item_of(1, c.flags));
    // A refusal makes the future ready on return from item(), while an accepted item stays pending
    // until the flush below.
    EXPECT_EQ(f.is_ready(), c.refused) << int(c.circuit);
    if (c.refused) {
      ASSERT_FALSE(f.get().ok());
      EXPECT_EQ(f.get().error()->message(), std::string("could not validate vird2 proof: ") + kCrossAddressRefusal);
      // Through the fallback the refusal ends as Vird2VerificationFailed.
      auto single = VerifySingle{c.circuit}(item_of(1, c.flags));
      ASSERT_FALSE(single.get().ok());
      EXPECT_EQ(batch_control::downcast<TransactionError>(single.get().error())->kind,
                TransactionError::Kind::Vird2VerificationFailed);
    } else {
      (void)v.flush();
      EXPECT_TRUE(f.get().ok());
    }
  }
}

TEST(PrimitivesVird2, InvalidBundleInABatchFailsAloneThroughTheService) {
  install_backend(std::make_shared<FakeBackend>());
  auto clock = std::make_shared<platform::ManualClock>();
  Service service = make_service(2, batch_control::BatchSettings{}, clock);
  const auto verified0 = platform::metrics::counter_value("proofs.vird2.verified").value_or(0);
  std::vector<batch_control::Future<Answer>> answers;
  // Item 2 alone is invalid, yet it shares a batch with the others, so they pass only if the
  // fallback checks each item by itself.
  for (int i = 0; i < 4; ++i) answers.push_back(service.oneshot(item_of(2, kCross, i != 2)));
  clock->advance(0ms);
  clock->advance(5ms);
  for (int i = 0; i < 4; ++i) {
    const auto& a = answers[static_cast<std::size_t>(i)].get();
    if (i == 2) {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(batch_control::downcast<TransactionError>(a.error())->kind,
                TransactionError::Kind::Vird2VerificationFailed);
    } else {
      EXPECT_TRUE(a.ok()) << i;
    }
  }
  // Heavy items flush by weight (their action counts) without any clock movement.
  auto heavy = service.oneshot(item_of(64, kCross));
  // The clock stands still from here on, so this get() returns only because 64 actions reach the
  // weight limit.
  EXPECT_TRUE(heavy.get().ok());
  // The heavy item alone guarantees growth by one; the bound leaves open what the mixed batch
  // adds.
  EXPECT_GE(platform::metrics::counter_value("proofs.vird2.verified").value_or(0), verified0 + 1);
}

TEST(PrimitivesVird2, WithoutABackendNothingValidates) {
  install_backend(nullptr);
  // kCross passes the cross-address rule for every circuit, so the refusal can come only from the
  // absent backend.
  auto r = verifier("vird2_nu6_3_onward").oneshot(item_of(1, kCross));
  ASSERT_FALSE(r.get().ok());
  EXPECT_EQ(batch_control::downcast<TransactionError>(r.get().error())->kind,
            TransactionError::Kind::Vird2VerificationFailed);
  EXPECT_EQ(circuit_version_of("vird2_pre_nu6_2"), 0);
  EXPECT_EQ(circuit_version_of("vird2_nu6_2"), 1);
  // An unknown name gives no number and does not fall back to some circuit.
  EXPECT_EQ(circuit_version_of("other"), std::nullopt);
  // Puts a working backend back, so the process is not left without one.
  install_backend(std::make_shared<FakeBackend>());
}

}  // namespace
}  // namespace norla_consensus::primitives::vird2
