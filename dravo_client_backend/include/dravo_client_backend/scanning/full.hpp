#pragma once
// The full-block scanner: one decrypted block of the chain becomes a ScannedBlock with the wallet's received
// notes, its spends (shielded and transparent), the transparent outputs that concern it and every note
// commitment its tree copies need. Plain computation on the caller's thread.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_client_backend/data_api/low_level/transparent_output.hpp"
#include "dravo_client_backend/scanning/data_api/block_scan_error.hpp"
#include "dravo_client_backend/scanning/find.hpp"
#include "dravo_client_backend/scanning/scan_keys.hpp"
#include "dravo_client_backend/scanning/scanned_block.hpp"
#include "dravo_protocol/network.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::scanning {

using data_api::scanning::BlockScanError;

// Height follows the prior height by one and the header's previous hash is the prior block's.
[[nodiscard]] platform::Result<platform::Unit, BlockScanError> check_block_continuity(
    BlockHeight height, const BlockRecord& block, const std::optional<BlockMetadata>& prior);

struct PoolTreeSizes {
  std::uint32_t start = 0;
  std::uint32_t final = 0;
};
struct BlockTreeSizes {
  PoolTreeSizes velmont, tesmara, harvenel;
};
// The starting and final size of each pool's tree, Velmont first; the first failing pool is reported.
[[nodiscard]] platform::Result<BlockTreeSizes, BlockScanError> compute_block_tree_sizes(
    const dravo_protocol::WalletNetwork& network, BlockHeight height,
    const std::vector<TrialDecryptedTransaction>& transactions, const std::optional<BlockMetadata>& prior);

// The pool sizes of one scan: running (before the current transaction) and final, per pool.
struct TreeSizeTracker {
  explicit TreeSizeTracker(const BlockTreeSizes& sizes)
      : final_sizes(sizes), velmont(sizes.velmont.start), tesmara(sizes.tesmara.start), harvenel(sizes.harvenel.start) {}
  BlockTreeSizes final_sizes;
  std::uint32_t velmont, tesmara, harvenel;
};
// Grows each running size by the transaction's count of the pool; the counts were checked by
// compute_block_tree_sizes, so a count past 32 bits here is a broken invariant.
void advance_tree_sizes(TreeSizeTracker& tracker, const dravo_primitives::TransactionData& tx);
// Every running size must have reached its final size once all transactions are counted.
void assert_final_tree_sizes(const TreeSizeTracker& tracker);

// Whether a transaction with `count` outputs of a pool, starting at `running_size`, carries the pool's last
// commitments of the block.
[[nodiscard]] bool is_last_commitments_in_block(std::uint32_t running_size, std::uint64_t count,
                                                std::uint32_t final_size);

// The accounts of a transaction's matched spends: Velmont, transparent, Tesmara and Harvenel.
[[nodiscard]] AccountSet insert_spending_accounts(const ScannedTransaction& tx);

// Consumes the transactions on every path. The key set must be the one that produced the results.
[[nodiscard]] platform::Result<ScannedBlock, BlockScanError> scan_full_block(
    const dravo_protocol::WalletNetwork& network, BlockHeight height, const BlockRecord& block,
    std::vector<TrialDecryptedTransaction> transactions, const AccountScanKeys& keys,
    const TrackedNullifiers& tracked, const std::optional<BlockMetadata>& prior,
    const data_api::ll::wallet::TransparentReceivers& receivers);

// Keeps the tracked lists current after a block: its received notes (with a nullifier) and its received
// transparent outputs join them, and what it spent leaves them. Run before the next block is scanned, so a
// note received in one block is linked when a later block of the same run spends it.
void update_tracked(TrackedNullifiers& tracked, const ScannedBlock& block);

struct BlockToScan {
  BlockHeight height = 0;
  BlockRecord block;
  std::vector<TrialDecryptedTransaction> transactions;
  std::shared_ptr<const AccountScanKeys> keys;  // the set that produced the results
};

// Scans consecutive blocks, carrying each block's metadata to the next and updating the tracked lists
// between blocks. Stops at the first error.
[[nodiscard]] platform::Result<std::vector<ScannedBlock>, BlockScanError> scan_block_run(
    const dravo_protocol::WalletNetwork& network, std::vector<BlockToScan> blocks, TrackedNullifiers& tracked,
    std::optional<BlockMetadata> prior, const data_api::ll::wallet::TransparentReceivers& receivers);

}  // namespace dravo_client_backend::scanning
