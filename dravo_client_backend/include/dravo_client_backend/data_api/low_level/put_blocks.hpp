#pragma once
// Storing runs of scanned blocks, and the write steps it shares with the store of decrypted
// transactions. The caller opens one write transaction around each call and commits only on success.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravo_client_backend/data_api/low_level/low_level_wallet_write.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

// The chain just below the first block of a run.
struct PriorChainState {
  BlockHeight height = 0;
  PoolFrontier<VelmontNode> velmont;
  PoolFrontier<TesmaraNode> tesmara;
  PoolFrontier<TesmaraNode> harvenel;
  // No block lies below the run: it starts at block 0 over empty trees, and `height` is not read. A state at
  // height 0 is the state after block 0, so it cannot stand for this.
  bool before_genesis = false;

  static PriorChainState genesis_prior() {
    PriorChainState s;
    s.before_genesis = true;
    return s;
  }
  // The height of the state, none before genesis.
  std::optional<BlockHeight> known_height() const {
    return before_genesis ? std::nullopt : std::optional<BlockHeight>(height);
  }
  BlockHeight first_block_height() const {
    if (before_genesis) return 0;
    return height == UINT32_MAX ? height : height + 1;
  }
};

struct GapAddressError {
  enum class Kind : std::uint8_t { AccountNotFound, AddressGeneration, Store };
  Kind kind = Kind::Store;
  StoreError error;  // AddressGeneration and Store
  std::string message() const;
};

struct PutBlocksError {
  enum class Kind : std::uint8_t { NonSequentialBlocks, Storage, ShardTree, ShardTreeForBlockRange, GapAddresses };
  Kind kind = Kind::Storage;
  BlockHeight prev_height = 0;  // NonSequentialBlocks
  BlockHeight block_height = 0;
  StoreError storage;                // Storage
  ShieldedPool pool = ShieldedPool::Velmont;  // ShardTreeForBlockRange
  BlockHeight range_start = 0;       // ShardTreeForBlockRange: [start, end)
  BlockHeight range_end = 0;
  TreeError tree;                    // ShardTree, ShardTreeForBlockRange
  GapAddressError gap;               // GapAddresses
  std::string message() const;
  std::string debug_string() const;
};

// Stores the blocks, extends the three trees and marks the range scanned. An empty run writes nothing.
[[nodiscard]] platform::Status<PutBlocksError> put_blocks(LowLevelWalletWrite& store, const GapLimits& gap_limits,
                                                          const PriorChainState& prior,
                                                          std::vector<dravo_client_backend::scanning::ScannedBlock> blocks,
                                                          const std::optional<AnchorRetentionPolicy>& policy);

// Advances the account's transparent gap addresses of one scope (0 external, 1 internal, 2 ephemeral).
[[nodiscard]] platform::Status<GapAddressError> generate_gap_addresses(LowLevelWalletWrite& store,
                                                                       const GapLimits& gap_limits,
                                                                       const AccountUuid& account,
                                                                       std::uint32_t transparent_scope,
                                                                       const dravo_keys::ReceiverRequirements& request);

// True when a spend of a wallet note was newly recorded.
[[nodiscard]] StoreResult<bool> mark_tesmara_note_spent(LowLevelWalletWrite& store, std::int64_t tx_ref,
                                                        const Bytes32& nf);
[[nodiscard]] StoreResult<bool> mark_harvenel_note_spent(LowLevelWalletWrite& store, std::int64_t tx_ref,
                                                         const Bytes32& nf);

// P2PKH required, Tesmara and Velmont allowed: what both write paths ask of gap addresses.
dravo_keys::ReceiverRequirements gap_address_request();

}  // namespace dravo_client_backend::data_api::ll::wallet
