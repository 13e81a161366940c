#pragma once
// A block that has passed semantic verification, on its way to the state, and the memory estimate the
// state's queues weigh it by.
#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/transparent/utxo.hpp"

namespace norla_state {

struct SemanticallyVerifiedBlock {
  std::shared_ptr<const norla_chain::block::Block> block;
  norla_chain::block::Hash hash;
  norla_chain::block::Height height;
  // One entry per transparent output the block creates.
  norla_chain::transparent::BlockOutputMap new_outputs;
  // The block's transaction ids in block order, shared by every record built from this one.
  std::shared_ptr<const std::vector<norla_chain::transaction::Hash>> transaction_hashes =
      std::make_shared<const std::vector<norla_chain::transaction::Hash>>();
  // When the block verifier started on the block, on the monotonic clock the chain order compares;
  // empty for blocks the node built itself or loaded.
  std::optional<std::chrono::steady_clock::time_point> received_time;
};

// Bytes per element the estimate charges.
inline constexpr std::uint64_t ESTIMATE_TRANSACTION_REF = 8;
inline constexpr std::uint64_t ESTIMATE_TRANSACTION_HASH = 32;
inline constexpr std::uint64_t ESTIMATE_OUTPUT_MAP_SLOT = 88;
inline constexpr std::uint64_t ESTIMATE_TRANSACTION_BODY = 2760;
inline constexpr std::uint64_t ESTIMATE_TRANSPARENT_INPUT = 64;
inline constexpr std::uint64_t ESTIMATE_TRANSPARENT_OUTPUT = 32;

// Serialized size, plus the reserved slots of the transaction list and of the output map, the hashes, the
// lock scripts and a fixed charge per transaction and transparent input and output. Depends only on the
// contents and the containers' capacities, never on the allocator.
std::uint64_t memory_usage_estimate(const SemanticallyVerifiedBlock& block);

// The output map's slots: its entries plus those it accepts before it must grow.
std::uint64_t output_map_slots(const norla_chain::transparent::BlockOutputMap& map);

}  // namespace norla_state
