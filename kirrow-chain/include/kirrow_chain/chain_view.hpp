#pragma once
// The wallet's pinned view of the node's best chain. A view takes the node's tip at pin time and answers
// every height-based question along that chain: heights deep enough below the pinned tip (at or below the
// finality floor) come from the node's current best chain; the others are resolved by walking back from
// the pinned tip through previous-block hashes, and cached, so that all answers of one view describe one
// chain even while the node reorganises. When the pinned branch is gone an operation reports
// `ViewExpired` and the caller pins a new view.
//
// Copies of a view share its hash cache; its lock is held for one lookup or insertion only, never while a
// request to the node is outstanding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dravo_primitives/block.hpp"
#include "dravo_protocol/network.hpp"
#include "kirrow_chain/chain_error.hpp"
#include "kirrow_chain/conversions.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_chain/validator_rpc.hpp"

namespace kirrow_chain {

using Hash32 = std::array<std::uint8_t, 32>;  // in the order hashes are computed (the display reverses it)

inline constexpr std::uint32_t FINALITY_DEPTH = 1000;

struct BlockId {
  std::uint32_t height = 0;
  Hash32 hash{};
  friend bool operator==(const BlockId&, const BlockId&) = default;
};

struct MinedTransaction {
  std::vector<std::uint8_t> bytes;
  std::uint32_t height = 0;
  std::uint32_t block_time = 0;  // seconds since the Unix epoch
};

struct SideChainTransaction {
  std::vector<std::uint8_t> bytes;
  Hash32 block_hash{};
};

// What the chain backend holds and hands to every view: the node's read service, the wallet's network
// parameters and the node's JSON-RPC client settings.
struct ChainBackend {
  ReadStateHandle read_state;
  dravo_protocol::WalletNetwork network;
  std::optional<ValidatorRpcClient> rpc;
  bool pinned_brelm_chain() const { return network.kind() == dravo_protocol::WalletNetwork::Kind::Brelm; }
};

struct TreeState;

class ChainView {
 public:
  // "the chain state has no tip yet" (SourceUnavailable) on an empty state.
  [[nodiscard]] static ChainResult<ChainView> pin(const ChainBackend& backend);

  BlockId tip() const { return tip_; }
  // Tip height minus FINALITY_DEPTH, or 0 below that.
  std::uint32_t finality_floor() const { return floor_; }
  const ChainBackend& backend() const { return backend_; }
  const dravo_protocol::WalletNetwork& network() const { return backend_.network; }

  // The node's tip now (none on an empty state).
  [[nodiscard]] ChainResult<std::optional<BlockId>> current_tip() const;
  // None above the pinned tip, without a request.
  [[nodiscard]] ChainResult<std::optional<Hash32>> block_hash_at(std::uint32_t height) const;
  // The block's consensus bytes from any chain the node holds.
  [[nodiscard]] ChainResult<std::optional<std::vector<std::uint8_t>>> any_chain_block(const Hash32& hash) const;
  [[nodiscard]] ChainResult<std::optional<dravo_primitives::ParsedBlockHeader>> block_header(const Hash32& hash) const;
  [[nodiscard]] ChainResult<std::optional<dravo_primitives::ParsedBlock>> block_at(std::uint32_t height) const;
  // Mined in the node's best chain.
  [[nodiscard]] ChainResult<std::optional<MinedTransaction>> transaction(const Hash32& txid) const;
  // Only a transaction the node holds in a side chain (a best-chain one is none).
  [[nodiscard]] ChainResult<std::optional<SideChainTransaction>> any_chain_transaction(const Hash32& txid) const;
  // The first locator hash (in the given order) on the node's best chain, with its height.
  [[nodiscard]] ChainResult<std::optional<BlockId>> find_fork_point(const std::vector<Hash32>& locator) const;
  // The note commitment tree states after the block at `height` (none above the pinned tip).
  [[nodiscard]] ChainResult<std::optional<TreeState>> tree_state_at(std::uint32_t height) const;

  // Read requests this view and its copies have sent, and heights cached (for tests and benchmarks).
  std::size_t requests_sent() const;
  std::size_t cached_heights() const;

  struct Shared;

 private:
  ChainView(ChainBackend backend, BlockId tip);
  ChainBackend backend_;
  BlockId tip_;
  std::uint32_t floor_ = 0;
  std::shared_ptr<Shared> shared_;
  friend struct ViewAccess;
};

}  // namespace kirrow_chain
