#pragma once
// The stateless checks of a block above the checkpoints: proof of work and difficulty, the Merkle root and
// duplicate transactions, the coinbase position, the subsidy and miner-fee rules, and the per-phase timing.
#include <chrono>
#include <string_view>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_chain/work/equihash.hpp"
#include "norla_consensus/error/block_error.hpp"
#include "platform/result.hpp"

namespace norla_consensus::checks {

using norla_chain::block::Block;
using norla_chain::block::Header;

// The header's expanded threshold, valid and within the network's proof-of-work limit.
[[nodiscard]] platform::Result<norla_chain::work::ExpandedDifficulty, BlockError> check_difficulty_threshold(
    const Header& header, const norla_chain::parameters::Network& network, norla_chain::block::Height height,
    const norla_chain::block::Hash& hash);
// The threshold check, then the hash read as a little-endian number must not exceed it.
[[nodiscard]] platform::Status<BlockError> check_difficulty(const Header& header,
                                                            const norla_chain::parameters::Network& network,
                                                            norla_chain::block::Height height,
                                                            const norla_chain::block::Hash& hash);
[[nodiscard]] platform::Status<norla_chain::work::EquihashError> check_equihash_solution(const Header& header);
// At most two hours ahead of the local clock.
[[nodiscard]] platform::Status<norla_chain::block::BlockTimeError> check_header_time(
    const Header& header, norla_chain::DateTime now, norla_chain::block::Height height,
    const norla_chain::block::Hash& hash);
// The root of the hashes against the header, then duplicates (only once the roots matched), then the branch
// ids of V5 and later transactions.
[[nodiscard]] platform::Status<BlockError> check_merkle_root(const norla_chain::parameters::Network& network,
                                                             const Block& block,
                                                             std::span<const norla_chain::transaction::Hash> hashes);
// The first transaction is the coinbase and no later one has a coinbase input.
[[nodiscard]] platform::Result<norla_chain::transaction::SharedTransaction, BlockError> check_coinbase_position(
    const Block& block);
// The subsidy and funding-stream rules; answers the change of the deferred pool.
[[nodiscard]] platform::Result<norla_chain::parameters::Amount, BlockError> check_block_subsidy_rules(
    const Block& block, const norla_chain::parameters::Network& network, norla_chain::parameters::Amount expected_subsidy);
[[nodiscard]] platform::Status<BlockError> check_block_miner_fees(
    const norla_chain::transaction::Transaction& coinbase, norla_chain::block::Height height,
    norla_chain::Amount<norla_chain::NonNegative> fees, norla_chain::Amount<norla_chain::NonNegative> expected_subsidy,
    norla_chain::Amount<norla_chain::NonNegative> expected_deferred, const norla_chain::parameters::Network& network);

// Phases of a block's verification: "block_checks", "transaction_verification", "state_commit".
// Records the time since `start` under the phase and restarts `start`.
void record_phase(std::string_view phase, std::chrono::steady_clock::time_point& start);

// The state's commit error becomes Commit; any other state failure StateService with the block hash.
VerifyBlockError verify_block_error_from_state(BoxError error, const norla_chain::block::Hash& hash);

}  // namespace norla_consensus::checks
