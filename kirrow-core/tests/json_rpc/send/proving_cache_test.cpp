#include "kirrow_core/json_rpc/proving_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "dravo_proofs/prover.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "bls12_381/g1.hpp"
#include "groth16/params.hpp"
#include "vird2_proofs/action_verifier.hpp"
#include "vird2_gadgets/action/circuit.hpp"
#include "vird2_proofs/keygen.hpp"
#include "platform/channel/notifier.hpp"

namespace kirrow_core::json_rpc::proving {
namespace proving_cache_test {

TEST(ProvingCache, CircuitGenerationOfEachBranch) {
  struct Case {
    std::uint32_t branch;
    std::optional<std::uint8_t> generation;
  };
  for (const auto& c : {Case{0xC2D6D0B4, 0}, Case{0xC8E71055, 0}, Case{0x4DEC4DF0, 0}, Case{0x5437F330, 1},
                        Case{0x37A5165B, 2}, Case{0x77190AD9, 2}, Case{0x76B809BB, std::nullopt},
                        Case{0xF919A198, std::nullopt}, Case{0, std::nullopt},
                        Case{0xFFFFFFFF, std::nullopt}}) {
    EXPECT_EQ(circuit_generation_for_branch(c.branch), c.generation) << std::hex << c.branch;
    EXPECT_EQ(tesmara_revision_for_branch(c.branch), c.generation) << std::hex << c.branch;
  }
}

// Two jobs hold both permits; a third caller waits until one of them ends.
TEST(ProvingCache, AtMostTwoJobsRunAndTheThirdWaitsItsTurn) {
  ASSERT_EQ(available_proving_permits(), kProvingPermits);
  std::promise<void> go_first, go_second;
  auto first_gate = go_first.get_future().share();
  auto second_gate = go_second.get_future().share();
  std::promise<void> first_started, second_started;
  auto first = spawn_proving_job(acquire_proving_permit(), "one", [&, first_gate] {
    first_started.set_value();
    first_gate.wait();
    return 1;
  });
  auto second = spawn_proving_job(acquire_proving_permit(), "two", [&, second_gate] {
    second_started.set_value();
    second_gate.wait();
    return 2;
  });
  first_started.get_future().wait();
  second_started.get_future().wait();
  EXPECT_EQ(available_proving_permits(), 0u);

  std::atomic<bool> third_ran{false};
  auto third = std::async(std::launch::async, [&] {
    return run_proving_job("three", [&] {
      third_ran = true;
      return 3;
    });
  });
  // The third cannot have run: both permits are still held by jobs that wait on their gates.
  EXPECT_FALSE(third_ran.load());
  go_first.set_value();
  EXPECT_EQ(first.get().value(), 1);
  auto third_result = third.get();
  ASSERT_TRUE(third_result.ok());
  EXPECT_EQ(third_result.value(), 3);
  EXPECT_TRUE(third_ran.load());
  go_second.set_value();
  EXPECT_EQ(second.get().value(), 2);
  // Taking both permits back proves every job has released its own.
  auto a = acquire_proving_permit();
  auto b = acquire_proving_permit();
  EXPECT_EQ(available_proving_permits(), 0u);
}

// A caller that stops waiting leaves the permit with the job until the job has finished.
TEST(ProvingCache, DroppedCallerLeavesThePermitWithItsJob) {
  std::promise<void> go;
  auto gate = go.get_future().share();
  std::promise<void> started;
  {
    auto abandoned = spawn_proving_job(acquire_proving_permit(), "abandoned", [&, gate] {
      started.set_value();
      gate.wait();
      return 0;
    });
    started.get_future().wait();
  }  // the caller gives up here
  EXPECT_EQ(available_proving_permits(), kProvingPermits - 1);
  go.set_value();
  // Blocks until the job has ended and released its permit.
  auto a = acquire_proving_permit();
  auto b = acquire_proving_permit();
  EXPECT_TRUE(a.held() && b.held());
}

TEST(ProvingCache, PanicInsideAJobIsItsFailureAndFreesThePermit) {
  auto result = run_proving_job("pcdt_prove", []() -> int { platform::panic("prover broke"); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().task, "pcdt_prove");
  EXPECT_EQ(result.error().message, "prover broke");
  EXPECT_EQ(available_proving_permits(), kProvingPermits);
}

TEST(ProvingCache, PermitMovesAndReleasesOnce) {
  auto p = acquire_proving_permit();
  ProvingPermit moved = std::move(p);
  EXPECT_FALSE(p.held());
  EXPECT_TRUE(moved.held());
  EXPECT_EQ(available_proving_permits(), kProvingPermits - 1);
  moved.release();
  moved.release();
  EXPECT_EQ(available_proving_permits(), kProvingPermits);
}

TEST(ProvingCache, ConcurrentFirstUsersShareOneActionVerifyingKey) {
  std::vector<std::future<const vird2_proofs::ActionVerifyingKey*>> users;
  for (int i = 0; i < 3; ++i)
    users.push_back(std::async(std::launch::async, [] { return &action_verifying_key(1); }));
  const auto* key = users[0].get();
  for (std::size_t i = 1; i < users.size(); ++i) EXPECT_EQ(users[i].get(), key);
  EXPECT_EQ(&tesmara_verifying_key(1), key);
  EXPECT_EQ(&action_proving_key(1), &action_proving_key(1));
  // Built by a key generation of its own, it is the proving key's verifying side all the same.
  EXPECT_EQ(key->circuit_version, action_proving_key(1).circuit_version);
  EXPECT_EQ(vird2_proofs::pinned_text(vird2_proofs::pinned_view(key->vk)),
            vird2_proofs::pinned_text(vird2_proofs::pinned_view(action_proving_key(1).vk)));
}

// The committed parameter files are compiled in, so the prover loads; the verifying keys come from it.
TEST(ProvingCache, VelmontKeysComeFromTheCachedProver) {
  auto keys = velmont_verifying_keys();
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  auto prover = velmont_parameters();
  ASSERT_TRUE(prover.ok());
  EXPECT_EQ(velmont_parameters().value(), prover.value());
  const auto& params = prover.value()->parameters();
  EXPECT_EQ(bls12_381::g1_to_compressed(keys.value()->first.alpha_g1),
            bls12_381::g1_to_compressed(params.spend.params.vk.alpha_g1));
  EXPECT_EQ(bls12_381::g1_to_compressed(keys.value()->second.delta_g1),
            bls12_381::g1_to_compressed(params.output.params.vk.delta_g1));
  EXPECT_EQ(keys.value()->first.ic.size(), params.spend.params.vk.ic.size());
}

TEST(ProvingCache, WarmupWithoutATipLogsAndGoesOn) {
  const TipReader unreachable = []() -> platform::Result<std::uint32_t, ProvingError> {
    return platform::err(ProvingError(proving_error::TipUnreadable{"connection refused"}));
  };
  EXPECT_EQ(proving_cache_warmup(unreachable, dravo_protocol::WalletNetwork::main()), WarmupOutcome::NoTip);
  EXPECT_EQ(available_proving_permits(), kProvingPermits);
  // The same through the node client of a node that is not there.
  auto client = kirrow_chain::ValidatorRpcClient::create("127.0.0.1:1", std::nullopt, std::nullopt, std::nullopt);
  client.timeout = std::chrono::milliseconds(2000);
  const auto node = node_tip_reader(std::make_shared<const kirrow_chain::ValidatorRpcClient>(std::move(client)));
  EXPECT_EQ(proving_cache_warmup(node, dravo_protocol::WalletNetwork::main()), WarmupOutcome::NoTip);
}

TEST(ProvingCache, WarmupBuildsTheKeysOfTheNextBlocksBranch) {
  dravo_protocol::WalletNetwork::RegtestHeights heights{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6_1); ++i) heights[i] = 1;
  const TipReader tip = []() -> platform::Result<std::uint32_t, ProvingError> { return 10u; };
  EXPECT_EQ(proving_cache_warmup(tip, dravo_protocol::WalletNetwork::regtest(heights)), WarmupOutcome::Warmed);
  EXPECT_EQ(available_proving_permits(), kProvingPermits);
}

// The spawned warm-up reads the tip at once, lets the reader go, and only then waits at its gate: a stop
// while it waits ends it without building; an opened gate lets it go on.
TEST(ProvingCache, SpawnedWarmupWaitsAtItsGateWithTheReaderLetGo) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "gate opened" : "stopped at the gate");
    auto node_state = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = node_state;
    std::atomic<int> tip_reads{0};
    // No tip: an opened gate ends the warm-up at once, without key builds.
    TipReader tip = [node_state, &tip_reads]() -> platform::Result<std::uint32_t, ProvingError> {
      ++tip_reads;
      return platform::err(ProvingError(proving_error::TipUnreadable{"no node"}));
    };
    node_state.reset();
    platform::channel::Notifier opened;
    std::promise<void> entered;
    std::promise<bool> passed;
    std::jthread warmup = spawn_proving_cache_warmup(
        std::move(tip), dravo_protocol::WalletNetwork::main(), [&](const std::stop_token& st) {
          entered.set_value();
          const bool go = opened.wait(0, st);
          passed.set_value(go);
          return go;
        });
    entered.get_future().wait();
    EXPECT_EQ(tip_reads.load(), 1);
    EXPECT_TRUE(watched.expired());
    if (open) {
      opened.notify();
    } else {
      warmup.request_stop();
    }
    EXPECT_EQ(passed.get_future().get(), open);
    warmup.join();
    EXPECT_EQ(tip_reads.load(), 1);
    EXPECT_EQ(available_proving_permits(), kProvingPermits);
  }
}

}  // namespace proving_cache_test
}  // namespace kirrow_core::json_rpc::proving
