#pragma once
// The scanned blocks: one row per block with its hash, time and per-pool note commitment tree sizes
// and counts. Reads of block metadata, the block upsert of the scanning write path, the block span of
// a subtree, and whether a pool's notes can be spent at an anchor height.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

using BlockHash = std::array<std::uint8_t, 32>;

struct BlockMetadata {
  std::uint32_t height = 0;
  BlockHash hash{};
  std::optional<std::uint32_t> velmont_tree_size;
  std::optional<std::uint32_t> tesmara_tree_size;
  std::optional<std::uint32_t> harvenel_tree_size;
  friend bool operator==(const BlockMetadata&, const BlockMetadata&) = default;
};

// The columns the metadata reads select, in order.
struct RawBlockRow {
  std::uint32_t height = 0;
  sql::Blob hash;
  std::optional<std::uint32_t> velmont_size;
  sql::Blob velmont_tree;
  std::optional<std::uint32_t> tesmara_size;
  std::optional<std::uint32_t> harvenel_size;
};

StoreResult<BlockMetadata> decode_block_metadata(const dravo_protocol::WalletNetwork& network, const RawBlockRow& row);

StoreResult<std::optional<BlockMetadata>> block_metadata(sql::Connection& conn,
                                                         const dravo_protocol::WalletNetwork& network,
                                                         std::uint32_t block_height);
// The highest stored block.
StoreResult<std::optional<BlockMetadata>> latest_block_metadata(sql::Connection& conn,
                                                                const dravo_protocol::WalletNetwork& network);
// The block at the fully scanned height.
StoreResult<std::optional<BlockMetadata>> block_fully_scanned(sql::Connection& conn,
                                                              const dravo_protocol::WalletNetwork& network);
StoreResult<std::optional<BlockHash>> block_hash_at_height(sql::Connection& conn, std::uint32_t height);

// What the scanner knows of one block it stores.
struct BlockRow {
  std::uint32_t height = 0;
  BlockHash hash{};
  std::uint32_t block_time = 0;
  std::uint32_t velmont_commitment_tree_size = 0;
  std::uint32_t velmont_output_count = 0;
  std::uint32_t tesmara_commitment_tree_size = 0;
  std::uint32_t tesmara_action_count = 0;
  std::uint32_t harvenel_commitment_tree_size = 0;
  std::uint32_t harvenel_action_count = 0;
};
// Writes the block row (BlockConflict for another hash at its height) and links the transactions
// already recorded as mined at its height.
StoreResult<platform::Unit> upsert_block(sql::Connection& conn, const BlockRow& block);

struct SubtreeBlockRange {
  bool found = false;
  std::uint32_t start = 0;
  std::optional<std::uint32_t> end;  // exclusive
  friend bool operator==(const SubtreeBlockRange&, const SubtreeBlockRange&) = default;
};
// The blocks over which the subtree (index, level) of the pool's tree was filled.
StoreResult<SubtreeBlockRange> subtree_block_range(sql::Connection& conn, ShieldedPool pool,
                                                   std::uint64_t subtree_index, std::uint8_t subtree_level);

// True when no unscanned range of the shards the anchor depends on starts at or below it.
StoreResult<bool> is_any_spendable(sql::Connection& conn, std::uint32_t anchor_height, ShieldedPool pool);

// --- steps of the scan-progress computation over a caller's statement ---

// Reference values of the estimate: the upper height c with its value f, the lower height d with its
// value e, and the scanned-priority code.
struct TreeSizeReference {
  std::uint32_t upper_height = 0;
  std::optional<std::uint64_t> upper_value;
  std::optional<std::uint64_t> lower_value;
  std::uint32_t lower_height = 0;
  std::int64_t scanned_priority = 10;
};
// The statement's value at `start_height`, else f at c, else interpolated between (d, e) and (c, f).
StoreResult<std::optional<std::uint64_t>> scanned_tree_size_estimate(sql::Statement& statement,
                                                                     const TreeSizeReference& ref,
                                                                     std::uint32_t start_height);
// The statement's sum from the reference's lower height to `end_height`.
StoreResult<std::optional<std::uint64_t>> range_output_sum(sql::Statement& statement, const TreeSizeReference& ref,
                                                           std::uint32_t end_height);

}  // namespace dravo_client_sqlite::wallet
