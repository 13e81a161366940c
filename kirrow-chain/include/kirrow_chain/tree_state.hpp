#pragma once
// The note commitment tree states of the three shielded pools after a block, read from the node's state
// at a height of a pinned view. An absent tree is empty only at a final height where the pool was not yet
// active; anywhere else it is an error that expires the view or reports the node as unable to serve.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "incrementalmerkletree/frontier.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "tesmara/tree.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace kirrow_chain {

// The wallet's Velmont tree node with its canonical encoding (a Ternak base-field element).
struct VelmontTreeNode {
  velmont_crypto::Node node;
  static constexpr std::string_view kEncodingError = "Non-canonical encoding of Ternak base field value.";
  static VelmontTreeNode empty_leaf() { return {velmont_crypto::Node::empty_leaf()}; }
  static VelmontTreeNode combine(incrementalmerkletree::Level level, const VelmontTreeNode& l, const VelmontTreeNode& r) {
    return {velmont_crypto::Node::combine(level, l.node, r.node)};
  }
  static VelmontTreeNode empty_root(incrementalmerkletree::Level level) {
    return {velmont_crypto::Node::empty_root(level)};
  }
  static std::optional<VelmontTreeNode> from_bytes(const std::array<std::uint8_t, 32>& b);
  std::array<std::uint8_t, 32> to_bytes() const { return node.repr; }
  friend bool operator==(const VelmontTreeNode&, const VelmontTreeNode&) = default;
};

// The wallet's Tesmara (and Harvenel) tree node: a canonical Moravi base-field element.
struct TesmaraTreeNode {
  tesmara::MerkleHashTesmara hash;
  static constexpr std::string_view kEncodingError = "Non-canonical encoding of Moravi base field value.";
  static TesmaraTreeNode empty_leaf() { return {tesmara::MerkleHashTesmara::empty_leaf()}; }
  static TesmaraTreeNode combine(incrementalmerkletree::Level level, const TesmaraTreeNode& l, const TesmaraTreeNode& r) {
    return {tesmara::MerkleHashTesmara::combine(level, l.hash, r.hash)};
  }
  static TesmaraTreeNode empty_root(incrementalmerkletree::Level level) {
    return {tesmara::MerkleHashTesmara::empty_root(level)};
  }
  static std::optional<TesmaraTreeNode> from_bytes(const std::array<std::uint8_t, 32>& b);
  std::array<std::uint8_t, 32> to_bytes() const { return hash.to_bytes(); }
  friend bool operator==(const TesmaraTreeNode& a, const TesmaraTreeNode& b) { return a.hash == b.hash; }
};

inline constexpr std::uint8_t kTreeDepth = 32;

struct TreeState {
  Hash32 block_hash{};
  std::uint32_t height = 0;
  incrementalmerkletree::Frontier<VelmontTreeNode, kTreeDepth> velmont;
  incrementalmerkletree::Frontier<TesmaraTreeNode, kTreeDepth> tesmara;
  incrementalmerkletree::Frontier<TesmaraTreeNode, kTreeDepth> harvenel;
};

enum class TreePool : std::uint8_t { Velmont, Tesmara, Harvenel };
// "Velmont", "Tesmara", "Harvenel".
std::string_view tree_pool_name(TreePool pool);

// True when the pool cannot hold notes at `height`: its upgrade has no activation on the network, or
// activates above `height`.
bool pool_inactive_at(const dravo_protocol::WalletNetwork& network, TreePool pool, std::uint32_t height);

// The error for a pool tree the node did not report: at a final height (`finalized`) the node cannot
// serve it (SourceUnavailable); above the finality boundary the pinned branch went away (ViewExpired).
ChainError tree_state_missing_error(bool finalized, TreePool pool, std::uint32_t height);

// For the RPC methods that record an account birthday: -32603 with "No treestate available at height {h}"
// above the view's tip, or "Failed to get treestate at height {h}: {chain error}".
[[nodiscard]] platform::Result<TreeState, platform::jsonrpc::ErrorObject> tree_state_at_height(const ChainView& view,
                                                                                              std::uint32_t height);

}  // namespace kirrow_chain
