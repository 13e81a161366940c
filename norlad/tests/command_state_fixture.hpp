#pragma once
// On-disk states for the command suites: a temporary directory per test (the shared one) and the main network's state
// database, empty or holding the genesis block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace command_state_test {

// A suite's directories carry its `prefix` in their names.
using platform::test_support::TempDir;

// Creates the main network's state database under `cache`, with the genesis block when asked.
inline void make_state(const std::filesystem::path& cache, bool with_genesis) {
  namespace fs = norla_state::service::finalized_state;
  norla_state::Config config;
  config.cache_dir = cache;
  auto opened = fs::FinalizedState::open(config, norla_chain::parameters::Network::mainnet(), false);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  if (!with_genesis) return;
  auto block = norla_chain::block::brelm_genesis_block();
  norla_state::SemanticallyVerifiedBlock s;
  s.block = block;
  s.hash = block->hash();
  s.height = norla_chain::block::Height(0);
  std::vector<norla_chain::transaction::Hash> hashes;
  for (const auto& t : block->transactions) hashes.push_back(t->hash());
  s.new_outputs = norla_chain::transparent::ordered_utxos_at(0, block->transactions, hashes);
  s.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes));
  auto r = opened.value().commit_finalized_block(norla_state::CheckpointVerifiedBlock{std::move(s)}, std::nullopt,
                                                 "commit checkpoint-verified request");
  ASSERT_TRUE(r.ok()) << r.error().message;
}

}  // namespace command_state_test
